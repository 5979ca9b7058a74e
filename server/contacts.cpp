#include "server/contacts.h"

#include "server/accountstate.h"
#include "server/ops.h"

#include <QJsonArray>

#include <algorithm>

using namespace AccountState;

namespace {

const QString kSection = QStringLiteral("contacts");
const QString kFriends = QStringLiteral("friends");
const QString kRequests = QStringLiteral("requests");
const QString kBlocked = QStringLiteral("blocked");
const QString kInvalidInput = QStringLiteral("invalid_input");
const QString kNotFound = QStringLiteral("not_found");
const QString kNoRequest = QStringLiteral("no_request");

constexpr int kMaxIncoming = 100;    // pending requests one account may hold
constexpr int kMaxIdChars = 64;
constexpr int kMaxSourceChars = 32;
constexpr int kMaxContextChars = 512;
constexpr int kMaxRemarkChars = 128;

// ---- the section: one record per uid, each a set of entries keyed by the other uid

QJsonObject entries(ServerState& state, const QString& uid, const QString& part)
{
    return state.section(kSection).value(uid).toObject().value(part).toObject();
}

void putEntries(ServerState& state, const QString& uid, const QString& part, const QJsonObject& list)
{
    QJsonObject& section = state.section(kSection);
    QJsonObject record = section.value(uid).toObject();
    if (list.isEmpty())
        record.remove(part);
    else
        record.insert(part, list);
    if (record.isEmpty())
        section.remove(uid);
    else
        section.insert(uid, record);
    state.markChanged();
}

void setEntry(ServerState& state, const QString& uid, const QString& part, const QString& peer, const QJsonObject& value)
{
    QJsonObject list = entries(state, uid, part);
    list.insert(peer, value);
    putEntries(state, uid, part, list);
}

bool removeEntry(ServerState& state, const QString& uid, const QString& part, const QString& peer)
{
    QJsonObject list = entries(state, uid, part);
    if (!list.contains(peer))
        return false;
    list.remove(peer);
    putEntries(state, uid, part, list);
    return true;
}

// The uids of a part, oldest first by `timeMember`, ties by uid.
QStringList byAge(const QJsonObject& list, const QString& timeMember)
{
    QList<std::pair<qint64, QString>> order;
    for (auto it = list.begin(); it != list.end(); ++it)
        order.append({it.value().toObject().value(timeMember).toInteger(), it.key()});
    std::sort(order.begin(), order.end());
    QStringList uids;
    for (const auto& entry : order)
        uids.append(entry.second);
    return uids;
}

// ---- what the caller sees of another account

QString textOr(const QJsonObject& object, const QString& member, const QString& fallback)
{
    const QJsonValue v = object.value(member);
    return v.isString() ? v.toString() : fallback;
}

QJsonObject profileOf(const QJsonObject& account)
{
    const QString uid = account.value(QStringLiteral("uid")).toString();
    return {{QStringLiteral("uid"), uid},
            {QStringLiteral("username"), account.value(QStringLiteral("username"))},
            {QStringLiteral("key"), account.value(QStringLiteral("key"))},
            {QStringLiteral("devices"), activeKeys(account.value(QStringLiteral("devices")).toArray())},
            {QStringLiteral("recoveryKey"), textOr(account, QStringLiteral("recoveryKey"), QString())},
            {QStringLiteral("nickname"), textOr(account, QStringLiteral("nickname"), QString())},
            {QStringLiteral("publicUid"), textOr(account, QStringLiteral("publicUid"), uid)},
            {QStringLiteral("avatarHash"), textOr(account, QStringLiteral("avatarHash"), QString())}};
}

QJsonObject contactRow(const QJsonObject& account, const QString& remark)
{
    QJsonObject row = profileOf(account);
    row.insert(QStringLiteral("remark"), remark);
    return row;
}

// The sealed note of a request as the reading device receives it: the box addressed to it.
// A note sealed per device that has no box for this device is not shown to it.
QJsonObject noteWire(const QJsonObject& request, const QJsonObject& sender, const QString& reader,
                     const QString& readerDevice)
{
    const QString id = request.value(QStringLiteral("noteId")).toString();
    if (id.isEmpty())
        return {};
    QJsonObject wire{{QStringLiteral("from"), sender.value(QStringLiteral("uid"))},
                     {QStringLiteral("to"), reader},
                     {QStringLiteral("id"), id},
                     {QStringLiteral("key"), sender.value(QStringLiteral("key"))},
                     {QStringLiteral("created"), request.value(QStringLiteral("created"))}};
    if (request.contains(QStringLiteral("box"))) {
        wire.insert(QStringLiteral("box"), request.value(QStringLiteral("box")));
        return wire;
    }
    const QJsonValue mine = request.value(QStringLiteral("boxes")).toObject().value(reader);
    if (mine.isString()) {
        wire.insert(QStringLiteral("box"), mine);
        return wire;
    }
    const QJsonValue box = mine.toObject().value(readerDevice);
    if (!box.isString())
        return {};
    wire.insert(QStringLiteral("box"), box);
    wire.insert(QStringLiteral("multi"), true);
    wire.insert(QStringLiteral("senderKey"), request.value(QStringLiteral("senderKey")));
    return wire;
}

// ---- request checks

bool isShortText(const QJsonValue& v, int maxChars)
{
    return v.isString() && v.toString().size() <= maxChars;
}

// The "peer" of a request as an existing account other than the caller; otherwise *refusal.
bool peerAccount(ServerState& state, const Session& session, const QJsonObject& request, QJsonObject* peer,
                 QJsonObject* refusal)
{
    const QJsonValue value = request.value(QStringLiteral("peer"));
    if (!value.isString()) {
        *refusal = Reply::error(kInvalidInput);
        return false;
    }
    if (value.toString() == session.uid) {
        *refusal = Reply::error(kInvalidInput);
        return false;
    }
    *peer = isUid(value.toString()) ? account(state, value.toString()) : QJsonObject();
    if (peer->isEmpty()) {
        *refusal = Reply::error(kNotFound);
        return false;
    }
    return true;
}

// A decision names the request by its sender and, when it knows it, by the request's id.
bool sameRequest(const QJsonObject& stored, const QJsonObject& request)
{
    const QJsonValue id = request.value(QStringLiteral("requestId"));
    return id.isUndefined() || id == stored.value(QStringLiteral("requestId"));
}

// ---- ops

QJsonObject contacts(ServerState& state, Session& session, const QJsonObject&)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    const QString uid = session.uid;
    const QJsonObject friends = entries(state, uid, kFriends);
    const QJsonObject requests = entries(state, uid, kRequests);
    const QJsonObject blocked = entries(state, uid, kBlocked);

    // Accounts that were deleted simply drop out of the lists.
    QJsonArray friendRows;
    for (const QString& peer : byAge(friends, QStringLiteral("since"))) {
        const QJsonObject acc = account(state, peer);
        if (!acc.isEmpty() && !blocked.contains(peer))
            friendRows.append(contactRow(acc, friends.value(peer).toObject().value(QStringLiteral("remark")).toString()));
    }
    QJsonArray requestRows;
    for (const QString& sender : byAge(requests, QStringLiteral("created"))) {
        const QJsonObject acc = account(state, sender);
        if (acc.isEmpty())
            continue;
        const QJsonObject request = requests.value(sender).toObject();
        QJsonObject row = contactRow(acc, QString());
        row.insert(QStringLiteral("requestId"), request.value(QStringLiteral("requestId")));
        row.insert(QStringLiteral("source"), request.value(QStringLiteral("source")));
        row.insert(QStringLiteral("created"), request.value(QStringLiteral("created")));
        const QJsonObject wire = noteWire(request, acc, uid, session.deviceKey);
        if (!wire.isEmpty())
            row.insert(QStringLiteral("noteWire"), wire);
        requestRows.append(row);
    }
    QJsonArray blockedRows;
    for (const QString& peer : byAge(blocked, QStringLiteral("since"))) {
        const QJsonObject acc = account(state, peer);
        if (!acc.isEmpty())
            blockedRows.append(contactRow(acc, QString()));
    }
    return Reply::ok({{kFriends, friendRows},
                      {kRequests, requestRows},
                      {kBlocked, blockedRows},
                      {QStringLiteral("selfAvatar"), textOr(self, QStringLiteral("avatarHash"), QString())}});
}

QJsonObject lookupAccount(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    const QJsonValue identity = request.value(QStringLiteral("identity"));
    if (!identity.isString())
        return Reply::error(kInvalidInput);
    const QJsonObject acc = account(state, lookup(state, identity.toString()));
    if (acc.isEmpty())
        return Reply::error(kNotFound);
    return Reply::ok(profileOf(acc));
}

QJsonObject friendRequest(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, peer, refusal;
    if (!callerAccount(state, session, &self, &refusal) || !peerAccount(state, session, request, &peer, &refusal))
        return refusal;
    const QString uid = session.uid;
    const QString target = peer.value(QStringLiteral("uid")).toString();

    const QJsonValue source = request.value(QStringLiteral("source"));
    const QJsonValue context = request.value(QStringLiteral("context"));
    const QJsonValue id = request.value(QStringLiteral("id"));
    const bool single = request.contains(QStringLiteral("box"));
    const bool perRecipient = request.contains(QStringLiteral("boxes"));
    if ((!source.isUndefined() && !isShortText(source, kMaxSourceChars))
        || (!context.isUndefined() && !isShortText(context, kMaxContextChars)))
        return Reply::error(kInvalidInput);
    // A note is sealed by the sender; the server only checks its shape and hands it on.
    if (single || perRecipient || !id.isUndefined()) {
        if (single == perRecipient || !isShortText(id, kMaxIdChars) || id.toString().isEmpty())
            return Reply::error(kInvalidInput);
        if (single ? !isBox(request.value(QStringLiteral("box")))
                   : !validBoxes(request.value(QStringLiteral("boxes")), uid, target))
            return Reply::error(kInvalidInput);
    }

    if (Contacts::blockedBetween(state, uid, target))
        return Reply::error(QStringLiteral("blocked"));
    if (Contacts::areFriends(state, uid, target))
        return Reply::ok({{QStringLiteral("status"), QStringLiteral("already_friends")}});
    const QJsonObject incoming = entries(state, target, kRequests);
    if (incoming.contains(uid))
        return Reply::ok({{QStringLiteral("status"), QStringLiteral("already_pending")}});
    if (incoming.size() >= kMaxIncoming)
        return Reply::error(QStringLiteral("request_limit"));

    QJsonObject stored{{QStringLiteral("requestId"), randomHex(16)},
                       {QStringLiteral("created"), state.nowSeconds()},
                       {QStringLiteral("source"), source.isString() ? source.toString() : QStringLiteral("search")},
                       {QStringLiteral("senderKey"), session.deviceKey}};
    if (context.isString())
        stored.insert(QStringLiteral("context"), context);
    if (!id.isUndefined()) {
        stored.insert(QStringLiteral("noteId"), id);
        if (single)
            stored.insert(QStringLiteral("box"), request.value(QStringLiteral("box")));
        else
            stored.insert(QStringLiteral("boxes"), request.value(QStringLiteral("boxes")));
    }
    setEntry(state, target, kRequests, uid, stored);
    return Reply::ok({{QStringLiteral("status"), QStringLiteral("sent")}});
}

QJsonObject accept(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, peer, refusal;
    if (!callerAccount(state, session, &self, &refusal) || !peerAccount(state, session, request, &peer, &refusal))
        return refusal;
    const QString uid = session.uid;
    const QString sender = peer.value(QStringLiteral("uid")).toString();
    const QJsonValue remark = request.value(QStringLiteral("remark"));
    if (!remark.isUndefined() && !isShortText(remark, kMaxRemarkChars))
        return Reply::error(kInvalidInput);
    const QJsonObject pending = entries(state, uid, kRequests).value(sender).toObject();
    if (pending.isEmpty() || !sameRequest(pending, request))
        return Reply::error(kNoRequest);
    if (Contacts::blockedBetween(state, uid, sender))
        return Reply::error(QStringLiteral("blocked"));

    const qint64 now = state.nowSeconds();
    setEntry(state, uid, kFriends, sender, {{QStringLiteral("since"), now}, {QStringLiteral("remark"), remark.toString()}});
    setEntry(state, sender, kFriends, uid, {{QStringLiteral("since"), now}, {QStringLiteral("remark"), QString()}});
    removeEntry(state, uid, kRequests, sender);
    removeEntry(state, sender, kRequests, uid); // a request the other way is answered too
    return Reply::ok();
}

QJsonObject reject(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, peer, refusal;
    if (!callerAccount(state, session, &self, &refusal) || !peerAccount(state, session, request, &peer, &refusal))
        return refusal;
    const QString sender = peer.value(QStringLiteral("uid")).toString();
    const QJsonObject pending = entries(state, session.uid, kRequests).value(sender).toObject();
    if (pending.isEmpty() || !sameRequest(pending, request))
        return Reply::error(kNoRequest);
    removeEntry(state, session.uid, kRequests, sender);
    return Reply::ok();
}

// Blocking keeps a friendship but hides it from the blocker while the block lasts; pending
// requests between the two go.
QJsonObject block(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, peer, refusal;
    if (!callerAccount(state, session, &self, &refusal) || !peerAccount(state, session, request, &peer, &refusal))
        return refusal;
    const QString uid = session.uid;
    const QString target = peer.value(QStringLiteral("uid")).toString();
    if (!entries(state, uid, kBlocked).contains(target))
        setEntry(state, uid, kBlocked, target, {{QStringLiteral("since"), state.nowSeconds()}});
    removeEntry(state, uid, kRequests, target);
    removeEntry(state, target, kRequests, uid);
    return Reply::ok();
}

QJsonObject unblock(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    const QJsonValue peer = request.value(QStringLiteral("peer"));
    if (!peer.isString())
        return Reply::error(kInvalidInput);
    removeEntry(state, session.uid, kBlocked, peer.toString());
    return Reply::ok();
}

}

namespace Contacts {

bool blocks(ServerState& state, const QString& uid, const QString& peer)
{
    return entries(state, uid, kBlocked).contains(peer);
}

bool blockedBetween(ServerState& state, const QString& a, const QString& b)
{
    return blocks(state, a, b) || blocks(state, b, a);
}

bool areFriends(ServerState& state, const QString& a, const QString& b)
{
    return entries(state, a, kFriends).contains(b);
}

void forget(ServerState& state, const QString& uid)
{
    QJsonObject& section = state.section(kSection);
    section.remove(uid);
    for (const QString& other : section.keys())
        for (const QString& part : {kFriends, kRequests, kBlocked})
            removeEntry(state, other, part, uid);
    state.markChanged();
}

} // namespace Contacts

void registerContactOps(OpTable& table)
{
    table.add(QStringLiteral("contacts"), contacts);
    table.add(QStringLiteral("lookup"), lookupAccount);
    table.add(QStringLiteral("request"), friendRequest);
    table.add(QStringLiteral("accept"), accept);
    table.add(QStringLiteral("reject"), reject);
    table.add(QStringLiteral("block"), block);
    table.add(QStringLiteral("unblock"), unblock);
}
