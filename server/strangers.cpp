/*
 * Keeps first contact between strangers in the server state and answers the ops that send, list,
 * accept and reject it. Every op reads a recipient's list through the local waiting(), so expired
 * requests are gone before anything is decided, and a changed list is written back whole. peerOf
 * and pendingRequest do the shared checks and fill a refusal, which the op returns as its reply.
 * Accepting hands over to Contacts for the friendship and to Messages for the log.
 */
#include "server/strangers.h"

#include "server/accountrecords.h"
#include "server/boxes.h"
#include "server/contacts.h"
#include "server/devicerows.h"
#include "server/messagelog.h"
#include "server/ops.h"
#include "server/wire.h"

#include <QJsonArray>

#include <algorithm>

using namespace Wire;

// Message requests from accounts that are not friends: one waiting request per sender and
// recipient, sealed by the sender and never opened here. Section "strangers": recipient uid ->
// {sender uid -> {id, created, expires, senderKey, box | boxes}}. Accepting makes the two friends
// and files the request as the first private message between them.

namespace {

const QString kSection = QStringLiteral("strangers");

constexpr int kMaxRequestBoxChars = 32768; // a single box, as the client limits it
constexpr int kMaxWaiting = 100;           // requests one account may hold
// 604800 seconds. A request made at second 1000 expires at 605800: it is still listed at 605799
// and dropped from 605800 on, since waiting() takes expires <= now as over.
constexpr qint64 kLifetimeSeconds = 7 * 24 * 3600;

// The recipient's waiting requests, the expired ones dropped (and the drop saved).
QJsonObject waiting(ServerState& state, const QString& recipient)
{
    QJsonObject list = state.section(kSection).value(recipient).toObject();
    const qint64 now = state.nowSeconds();
    bool dropped = false;
    // keys() returns a copy, so removing from the list does not disturb the loop. A row without a
    // numeric "expires" reads as 0 and goes as well.
    for (const QString& sender : list.keys()) {
        if (list.value(sender).toObject().value(QStringLiteral("expires")).toInteger() <= now) {
            list.remove(sender);
            dropped = true;
        }
    }
    // Writes only when something has expired, so an ordinary read leaves the state untouched.
    if (dropped) {
        if (list.isEmpty())
            state.drop(kSection, recipient);
        else
            state.put(kSection, recipient, list);
    }
    return list;
}

// Replaces the recipient's whole list. An empty one removes the row instead, so an account without
// requests takes no entry in the section.
void putWaiting(ServerState& state, const QString& recipient, const QJsonObject& list)
{
    if (list.isEmpty())
        state.drop(kSection, recipient);
    else
        state.put(kSection, recipient, list);
}

// Reads the list afresh instead of taking one from the op: lists are copies, and writing back an
// older one would restore requests removed since. Does nothing when the sender has no request, so
// strangerAccept can call it for the opposite direction unchecked.
void dropRequest(ServerState& state, const QString& recipient, const QString& sender)
{
    QJsonObject list = waiting(state, recipient);
    if (list.contains(sender)) {
        list.remove(sender);
        putWaiting(state, recipient, list);
    }
}

// "peer" as an existing account other than the caller; otherwise *refusal.
bool peerOf(ServerState& state, const Session& session, const QJsonObject& request, QJsonObject* peer,
            QJsonObject* refusal)
{
    const QString uid = text(request, "peer");
    if (uid.isEmpty() || uid == session.uid) {
        *refusal = Reply::error(kInvalidInput);
        return false;
    }
    *peer = isUid(uid) ? AccountRecords::find(state, uid) : QJsonObject();
    // A malformed uid is not looked up and ends here too, with the same answer as a well-formed
    // one that has no account.
    if (peer->isEmpty()) {
        *refusal = Reply::error(kNotFound);
        return false;
    }
    return true;
}

// The accepted request becomes the first private message between the two, as "send" would file it.
void fileMessage(ServerState& state, const QString& sender, const QString& recipient, const QJsonObject& senderAccount,
                 const QJsonObject& stored)
{
    // The sender may already have a message under this id; the existing row stands, as adding
    // another would store the message twice.
    if (Messages::findSent(state, sender, stored.value(QStringLiteral("id")).toString()) > 0)
        return;
    // "created" is the moment of acceptance, not of the request, which can be days older. "key" is
    // the sender's account key as it is now, while "senderKey" is the device key kept since the
    // request was sent.
    QJsonObject row{{QStringLiteral("from"), sender},
                    {QStringLiteral("to"), recipient},
                    {QStringLiteral("id"), stored.value(QStringLiteral("id"))},
                    {QStringLiteral("key"), senderAccount.value(QStringLiteral("key"))},
                    {QStringLiteral("senderKey"), stored.value(QStringLiteral("senderKey"))},
                    {QStringLiteral("created"), state.nowSeconds()}};
    // Copies whichever form the request holds and leaves the other member out instead of writing
    // it as null.
    for (const char* member : {"box", "boxes"})
        if (stored.contains(QLatin1String(member)))
            row.insert(QLatin1String(member), stored.value(QLatin1String(member)));
    Messages::add(state, row);
}

// ---- ops

QJsonObject strangerSend(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject peer, refusal;
    const QJsonValue id = request.value(QStringLiteral("id"));
    if (!id.isString() || id.toString().isEmpty() || id.toString().size() > kMaxIdChars || !Boxes::carriesOne(request))
        return Reply::error(kInvalidInput);
    if (!peerOf(state, caller.session, request, &peer, &refusal))
        return refusal;
    const QString uid = caller.uid();
    const QString target = peer.value(QStringLiteral("uid")).toString();
    // Checked before blocks and friendship, so unusable boxes get the same answer whatever the two
    // accounts are to each other.
    const QJsonObject sealed = Boxes::sealedOf(request, uid, target, kMaxRequestBoxChars);
    if (sealed.isEmpty())
        return Reply::error(kInvalidInput);

    if (Contacts::blockedBetween(state, uid, target))
        return Reply::error(kBlocked);
    if (Contacts::areFriends(state, uid, target))
        return Reply::error(kAlreadyFriends);
    QJsonObject list = waiting(state, target);
    // Looked up before the limit below, so a re-send gets its answer even when the list is full.
    // The reply repeats the stored expiry: sending again does not extend it.
    if (list.contains(uid)) {
        const QJsonObject stored = list.value(uid).toObject();
        // A re-send after a lost reply finds its own request; another one has to wait.
        if (stored.value(QStringLiteral("id")) == id)
            return Reply::ok({{QStringLiteral("expires"), stored.value(QStringLiteral("expires"))}});
        return Reply::error(kAlreadyPending);
    }
    // Expired rows are already gone, so only live requests count: with 99 waiting the next one is
    // filed, with 100 it is refused. The list is keyed by sender, so one account takes at most one
    // place.
    if (list.size() >= kMaxWaiting)
        return Reply::error(QStringLiteral("inbox_full"));

    const qint64 now = state.nowSeconds();
    QJsonObject stored{{QStringLiteral("id"), id},
                       {QStringLiteral("created"), now},
                       {QStringLiteral("expires"), now + kLifetimeSeconds},
                       {QStringLiteral("senderKey"), caller.deviceKey()}};
    for (auto it = sealed.begin(); it != sealed.end(); ++it)
        stored.insert(it.key(), it.value());
    list.insert(uid, stored);
    putWaiting(state, target, list);
    return Reply::ok({{QStringLiteral("expires"), stored.value(QStringLiteral("expires"))}});
}

// Lists the caller's requests, oldest first. Rows skipped on the way are only left out of the
// reply: they stay stored and count towards the limit until they expire or are dropped.
QJsonObject strangerInbox(ServerState& state, Caller& caller, const QJsonObject&)
{
    const QString uid = caller.uid();
    const QJsonObject list = waiting(state, uid);

    // The list is keyed by uid, so the order of arrival has to be rebuilt. Pairs compare by time
    // first, and the uid settles requests of the same second, so repeated calls give the same
    // order.
    QList<std::pair<qint64, QString>> order;
    for (auto it = list.begin(); it != list.end(); ++it)
        order.append({it.value().toObject().value(QStringLiteral("created")).toInteger(), it.key()});
    std::sort(order.begin(), order.end());

    QJsonArray rows;
    for (const auto& [created, sender] : order) {
        const QJsonObject acc = AccountRecords::find(state, sender);
        // Deleted senders drop out; a blocked one's request stays hidden while the block lasts.
        if (acc.isEmpty() || Contacts::blocks(state, uid, sender))
            continue;
        const QJsonObject stored = list.value(sender).toObject();
        QJsonObject row = Boxes::forReader(stored, sender, uid, stored.value(QStringLiteral("senderKey")).toString(),
                                           caller.reader());
        if (row.isEmpty())
            continue;
        // Name, key and devices come from the account as it is now; the id and the times are those
        // of the stored request.
        row.insert(QStringLiteral("uid"), sender);
        row.insert(QStringLiteral("username"), acc.value(QStringLiteral("username")));
        row.insert(QStringLiteral("key"), acc.value(QStringLiteral("key")));
        row.insert(QStringLiteral("devices"), DeviceRows::activeKeys(acc.value(QStringLiteral("devices")).toArray()));
        row.insert(QStringLiteral("id"), stored.value(QStringLiteral("id")));
        row.insert(QStringLiteral("created"), created);
        row.insert(QStringLiteral("expires"), stored.value(QStringLiteral("expires")));
        rows.append(row);
    }
    return Reply::ok({{QStringLiteral("requests"), rows}});
}

// The caller's waiting request from "peer" with the given "id"; otherwise *refusal.
bool pendingRequest(ServerState& state, const Session& session, const QJsonObject& request, QJsonObject* sender,
                    QJsonObject* stored, QJsonObject* refusal)
{
    if (!peerOf(state, session, request, sender, refusal))
        return false;
    if (!request.value(QStringLiteral("id")).isString()) {
        *refusal = Reply::error(kInvalidInput);
        return false;
    }
    *stored = waiting(state, session.uid).value(sender->value(QStringLiteral("uid")).toString()).toObject();
    // The id must match as well: an earlier request may have expired and a new one from the same
    // sender taken its place, and an answer meant for the old one must not settle the new.
    if (stored->isEmpty() || stored->value(QStringLiteral("id")) != request.value(QStringLiteral("id"))) {
        *refusal = Reply::error(kNoRequest);
        return false;
    }
    return true;
}

QJsonObject strangerAccept(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject sender, stored, refusal;
    if (!pendingRequest(state, caller.session, request, &sender, &stored, &refusal))
        return refusal;
    const QString uid = caller.uid();
    const QString from = sender.value(QStringLiteral("uid")).toString();
    // Either side may have set a block after the request was filed. The request stays stored in
    // that case.
    if (Contacts::blockedBetween(state, uid, from))
        return Reply::error(kBlocked);
    Contacts::befriend(state, uid, from);
    fileMessage(state, from, uid, sender, stored);
    dropRequest(state, uid, from);
    dropRequest(state, from, uid); // one the other way is answered too
    return Reply::ok();
}

// Only removes the request. No block is set, so the sender's place is free and a new request can
// follow.
QJsonObject strangerReject(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject sender, stored, refusal;
    if (!pendingRequest(state, caller.session, request, &sender, &stored, &refusal))
        return refusal;
    dropRequest(state, caller.uid(), sender.value(QStringLiteral("uid")).toString());
    return Reply::ok();
}

}

QJsonObject StrangerRequests::waiting(ServerState& state, const QString& recipient)
{
    // The leading :: picks the function above; unqualified, the name would mean this one and
    // recurse without end.
    return ::waiting(state, recipient);
}

void registerStrangerOps(OpTable& table)
{
    table.add(QStringLiteral("stranger_send"), strangerSend);
    table.add(QStringLiteral("stranger_inbox"), strangerInbox);
    table.add(QStringLiteral("stranger_accept"), strangerAccept);
    table.add(QStringLiteral("stranger_reject"), strangerReject);
}
