/*
 * Keeps friendships, pending requests and blocks between accounts, and answers the client ops that
 * list and change them. Each uid has one record in a section of the server state. A friendship is
 * written on both sides, a block on the blocker's side, and a pending request on the recipient's
 * side under the sender's uid. Ops check the request and the relationship first, then change the
 * record through small read-modify-write helpers, and report requests and decisions to FriendLog
 * after the change. The Contacts functions give other server code the same state, and several ops
 * are built on them.
 */
#include "server/contacts.h"

#include "server/accountrecords.h"
#include "server/boxes.h"
#include "server/devicerows.h"
#include "server/friendlog.h"
#include "server/groupstate.h"
#include "server/ops.h"
#include "server/sharetickets.h"
#include "server/wire.h"

#include <QJsonArray>

#include <algorithm>

using namespace Wire;

namespace {

const QString kSection = QStringLiteral("contacts");
// These three names are both the parts of a stored record and the members of the contacts reply,
// so changing one changes saved data and the protocol together.
const QString kFriends = QStringLiteral("friends");
const QString kRequests = QStringLiteral("requests");
const QString kBlockList = QStringLiteral("blocked");

const QString kInvalidSource = QStringLiteral("invalid_source");

constexpr int kMaxIncoming = 100;    // pending requests one account may hold
// Text lengths are compared with QString::size and so count UTF-16 units: an emoji outside the
// basic plane takes two.
constexpr int kMaxSourceChars = 32;
constexpr int kMaxContextChars = 512;
constexpr int kMaxRemarkChars = 128;

// ---- the section: one record per uid, each a set of entries keyed by the other uid

QJsonObject entries(ServerState& state, const QString& uid, const QString& part)
{
    // A missing uid or part reads as an empty object, so callers need no existence check. The
    // result is a copy, and changes to it reach the state through putEntries.
    return state.section(kSection).value(uid).toObject().value(part).toObject();
}

// Keeps the rule that no empty part and no empty record is stored. When an account with one friend
// and nothing else loses that friend, its whole record is dropped, which is what makes
// Contacts::knows turn false.
void putEntries(ServerState& state, const QString& uid, const QString& part, const QJsonObject& list)
{
    // The record is read again so that the other parts are written back unchanged.
    QJsonObject record = state.section(kSection).value(uid).toObject();
    if (list.isEmpty())
        record.remove(part);
    else
        record.insert(part, list);
    if (record.isEmpty())
        state.drop(kSection, uid);
    else
        state.put(kSection, uid, record);
}

// Replaces any entry already held for the peer, including its time. Callers that must keep the
// first time check for an entry beforehand.
void setEntry(ServerState& state, const QString& uid, const QString& part, const QString& peer, const QJsonObject& value)
{
    QJsonObject list = entries(state, uid, part);
    list.insert(peer, value);
    putEntries(state, uid, part, list);
}

// Returns false and writes nothing when there is no such entry, so cleanup code can call it
// without checking first.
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
    // Pairs compare by time and then by uid. With c at 40 and both b and a at 50, the order is c,
    // a, b. An entry without the time member counts as 0 and comes first.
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
    // The fallback replaces a missing or non-string member; a stored empty string is returned as
    // it is.
    const QJsonValue v = object.value(member);
    return v.isString() ? v.toString() : fallback;
}

// Picks the members of an account that others may see, by name, so anything else in the account
// record stays out of lookup replies and contact rows. An account without a publicUid shows its
// uid in that place.
QJsonObject profileOf(const QJsonObject& account)
{
    const QString uid = account.value(QStringLiteral("uid")).toString();
    return {{QStringLiteral("uid"), uid},
            {QStringLiteral("username"), account.value(QStringLiteral("username"))},
            {QStringLiteral("key"), account.value(QStringLiteral("key"))},
            {QStringLiteral("devices"), DeviceRows::activeKeys(account.value(QStringLiteral("devices")).toArray())},
            {QStringLiteral("recoveryKey"), textOr(account, QStringLiteral("recoveryKey"), QString())},
            {QStringLiteral("nickname"), textOr(account, QStringLiteral("nickname"), QString())},
            {QStringLiteral("publicUid"), textOr(account, QStringLiteral("publicUid"), uid)},
            {QStringLiteral("avatarHash"), textOr(account, QStringLiteral("avatarHash"), QString())}};
}

// The remark is passed in because it belongs to the caller's friendship entry and not to the
// account. Request and blocked rows pass an empty one.
QJsonObject contactRow(const QJsonObject& account, const QString& remark)
{
    QJsonObject row = profileOf(account);
    row.insert(QStringLiteral("remark"), remark);
    return row;
}

// The sealed note of a request from `sender` to `to` as the reading device receives it; {}
// without a note or without a box for that device.
QJsonObject wireFor(const QJsonObject& request, const QJsonObject& sender, const QString& to, const Boxes::Reader& reader)
{
    // friendRequest stores noteId together with the sealed note, so an empty id means there is
    // nothing to deliver.
    const QString id = request.value(QStringLiteral("noteId")).toString();
    if (id.isEmpty())
        return {};
    const QString from = sender.value(QStringLiteral("uid")).toString();
    // senderKey was fixed when the request was stored, as the key of the device that sent it. The
    // key inserted below comes from the sender's account record at the time of reading, so the two
    // can differ.
    QJsonObject wire = Boxes::forReader(request, from, to, request.value(QStringLiteral("senderKey")).toString(), reader);
    if (wire.isEmpty())
        return {};
    wire.insert(QStringLiteral("from"), from);
    wire.insert(QStringLiteral("to"), to);
    wire.insert(QStringLiteral("id"), id);
    wire.insert(QStringLiteral("key"), sender.value(QStringLiteral("key")));
    wire.insert(QStringLiteral("created"), request.value(QStringLiteral("created")));
    return wire;
}

// For the contacts list the reader is also the recipient. Contacts::noteWire names the recipient
// separately.
QJsonObject noteWire(const QJsonObject& request, const QJsonObject& sender, const Boxes::Reader& reader)
{
    return wireFor(request, sender, reader.uid, reader);
}

// ---- request checks

bool isShortText(const QJsonValue& v, int maxChars)
{
    // The limit is inclusive and an empty string passes. An undefined value fails, so optional
    // members are tested with isUndefined before this.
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
    // Refusing the caller's own uid here keeps the ops that use this check from writing an account
    // into its own lists.
    if (value.toString() == session.uid) {
        *refusal = Reply::error(kInvalidInput);
        return false;
    }
    *peer = isUid(value.toString()) ? AccountRecords::find(state, value.toString()) : QJsonObject();
    // A malformed uid and an unknown account get the same answer.
    if (peer->isEmpty()) {
        *refusal = Reply::error(kNotFound);
        return false;
    }
    return true;
}

// A decision names the request by its sender and, when it knows it, by the request's id.
bool sameRequest(const QJsonObject& stored, const QJsonObject& request)
{
    // The id guards against a late decision. If a request is rejected and the sender asks again,
    // the new one has another requestId, and a decision still carrying the old id does not match.
    // A null id is not undefined, so it is compared and fails.
    const QJsonValue id = request.value(QStringLiteral("requestId"));
    return id.isUndefined() || id == stored.value(QStringLiteral("requestId"));
}

// ---- ops

QJsonObject contacts(ServerState& state, Caller& caller, const QJsonObject&)
{
    const QString uid = caller.uid();
    const QJsonObject friends = entries(state, uid, kFriends);
    const QJsonObject requests = entries(state, uid, kRequests);
    const QJsonObject blocked = entries(state, uid, kBlockList);

    // Accounts that were deleted simply drop out of the lists.
    QJsonArray friendRows;
    for (const QString& peer : byAge(friends, QStringLiteral("since"))) {
        const QJsonObject acc = AccountRecords::find(state, peer);
        // The caller's own blocks are the ones consulted here: a friend who has blocked the caller
        // is still listed. A skipped entry stays stored, so it returns after an unblock with its
        // old remark and place in the order.
        if (!acc.isEmpty() && !blocked.contains(peer))
            friendRows.append(contactRow(acc, friends.value(peer).toObject().value(QStringLiteral("remark")).toString()));
    }
    QJsonArray requestRows;
    for (const QString& sender : byAge(requests, QStringLiteral("created"))) {
        const QJsonObject acc = AccountRecords::find(state, sender);
        if (acc.isEmpty())
            continue;
        const QJsonObject request = requests.value(sender).toObject();
        QJsonObject row = contactRow(acc, QString());
        row.insert(QStringLiteral("requestId"), request.value(QStringLiteral("requestId")));
        row.insert(QStringLiteral("source"), request.value(QStringLiteral("source")));
        row.insert(QStringLiteral("created"), request.value(QStringLiteral("created")));
        // A request whose note has no box for this device is still listed, without noteWire.
        const QJsonObject wire = noteWire(request, acc, caller.reader());
        if (!wire.isEmpty())
            row.insert(QStringLiteral("noteWire"), wire);
        requestRows.append(row);
    }
    QJsonArray blockedRows;
    for (const QString& peer : byAge(blocked, QStringLiteral("since"))) {
        const QJsonObject acc = AccountRecords::find(state, peer);
        if (!acc.isEmpty())
            blockedRows.append(contactRow(acc, QString()));
    }
    QJsonObject reply{{kFriends, friendRows},
                      {kRequests, requestRows},
                      {kBlockList, blockedRows},
                      {QStringLiteral("selfAvatar"), textOr(caller.account, QStringLiteral("avatarHash"), QString())}};
    if (FriendLog::enabled())
        reply.insert(QStringLiteral("friendRevision"), FriendLog::revision(state, uid));
    return Reply::ok(reply);
}

// Contacts::find gives an empty uid both for an unknown identity and for an account that is not
// discoverable, so the caller cannot tell the two apart from the reply.
QJsonObject lookupAccount(ServerState& state, Caller&, const QJsonObject& request)
{
    const QJsonValue identity = request.value(QStringLiteral("identity"));
    if (!identity.isString())
        return Reply::error(kInvalidInput);
    const QJsonObject acc = AccountRecords::find(state, Contacts::find(state, identity.toString()));
    if (acc.isEmpty())
        return Reply::error(kNotFound);
    return Reply::ok(profileOf(acc));
}

// Shape, source and relationship are checked in that order, and no request is stored until all of
// them pass. The entry goes into the target's record under the caller's uid, where the target's
// contacts, accept and reject look for it.
QJsonObject friendRequest(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject peer, refusal;
    if (!peerAccount(state, caller.session, request, &peer, &refusal))
        return refusal;
    const QString uid = caller.uid();
    const QString target = peer.value(QStringLiteral("uid")).toString();

    const QJsonValue source = request.value(QStringLiteral("source"));
    const QJsonValue context = request.value(QStringLiteral("context"));
    const QJsonValue id = request.value(QStringLiteral("id"));
    const bool sealedNote = request.contains(QStringLiteral("box")) || request.contains(QStringLiteral("boxes"));
    const QJsonValue activity = request.value(QStringLiteral("activity"));
    if ((!source.isUndefined() && !isShortText(source, kMaxSourceChars))
        || (!context.isUndefined() && !isShortText(context, kMaxContextChars))
        || (!activity.isUndefined() && !activity.isBool()))
        return Reply::error(kInvalidInput);
    // A note is sealed by the sender; the server only checks its shape and hands it on.
    QJsonObject sealed;
    // A note and its id go together. A box without an id is refused because an undefined id fails
    // isShortText. An empty id is refused too, since wireFor would take it to mean no note.
    if (sealedNote || !id.isUndefined()) {
        sealed = Boxes::sealedOf(request, uid, target);
        if (sealed.isEmpty() || !isShortText(id, kMaxIdChars) || id.toString().isEmpty())
            return Reply::error(kInvalidInput);
    }

    // A link's ticket must be the peer's current one and a group one both belong to: a source
    // shown to the peer is one the server has seen.
    const QString sourceName = source.toString();
    // A request without a source gives an empty name here, matches neither branch and is stored
    // below as "search".
    if (sourceName == QLatin1String("share") || sourceName == QLatin1String("nearby")) {
        if (ShareTickets::owner(state, context.toString()) != target)
            return Reply::error(kInvalidSource);
    } else if (sourceName == QLatin1String("group")) {
        const QJsonObject group = GroupState::group(state, context.toString());
        // An empty role stands for not being a member, so both accounts must have one in the
        // group.
        if (group.isEmpty() || GroupState::roleOf(group, uid).isEmpty() || GroupState::roleOf(group, target).isEmpty())
            return Reply::error(kInvalidSource);
    }

    // Blocks must be tested before friendship. Blocking leaves the friend entries in place, so in
    // the other order a blocked friend would be told already_friends.
    if (Contacts::blockedBetween(state, uid, target))
        return Reply::error(kBlocked);
    if (Contacts::areFriends(state, uid, target))
        return Reply::ok({{QStringLiteral("status"), QStringLiteral("already_friends")}});
    // This looks at requests waiting with the target. If two accounts ask each other, both
    // requests stay pending until one side accepts, which settles the pair.
    const QJsonObject incoming = entries(state, target, kRequests);
    // Asking again changes nothing: the first requestId, time and note stay as they were.
    if (incoming.contains(uid))
        return Reply::ok({{QStringLiteral("status"), QStringLiteral("already_pending")}});
    // The size is tested before the insert, so a target with 99 pending requests takes one more
    // and then refuses the next new sender. A sender already among the 100 was answered above.
    if (incoming.size() >= kMaxIncoming)
        return Reply::error(QStringLiteral("request_limit"));

    // requestId is the server's own and new for each stored request; the id sent by the client is
    // kept apart as noteId.
    QJsonObject stored{{QStringLiteral("requestId"), randomHex(16)},
                       {QStringLiteral("created"), state.nowSeconds()},
                       {QStringLiteral("source"), source.isString() ? source.toString() : QStringLiteral("search")},
                       {QStringLiteral("senderKey"), caller.deviceKey()}};
    if (context.isString())
        stored.insert(QStringLiteral("context"), context);
    if (!id.isUndefined()) {
        stored.insert(QStringLiteral("noteId"), id);
        // The sealed members lie flat beside the request's own, because wireFor hands the whole
        // entry to Boxes::forReader.
        for (auto it = sealed.begin(); it != sealed.end(); ++it)
            stored.insert(it.key(), it.value());
    }
    setEntry(state, target, kRequests, uid, stored);

    // The log gets its own form of the request: requestId becomes id, and the context is left out,
    // so a share ticket does not reach the log. For a group request the context returns as
    // sourceGroup.
    QJsonObject logged = stored;
    logged.remove(QStringLiteral("context"));
    logged.insert(QStringLiteral("id"), logged.take(QStringLiteral("requestId")));
    if (sourceName == QLatin1String("group"))
        logged.insert(QStringLiteral("sourceGroup"), context);
    FriendLog::recordRequest(state, uid, target, logged);
    QJsonObject reply{{QStringLiteral("status"), QStringLiteral("sent")}};
    // The requestId goes back to the sender when the request has activity set to true; a missing
    // activity counts as false.
    if (activity.toBool())
        reply.insert(QStringLiteral("requestId"), stored.value(QStringLiteral("requestId")));
    return Reply::ok(reply);
}

QJsonObject accept(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject peer, refusal;
    if (!peerAccount(state, caller.session, request, &peer, &refusal))
        return refusal;
    const QString uid = caller.uid();
    const QString sender = peer.value(QStringLiteral("uid")).toString();
    const QJsonValue remark = request.value(QStringLiteral("remark"));
    if (!remark.isUndefined() && !isShortText(remark, kMaxRemarkChars))
        return Reply::error(kInvalidInput);
    // The pending request lies in the caller's own record, so an account can accept only what was
    // sent to it.
    const QJsonObject pending = entries(state, uid, kRequests).value(sender).toObject();
    if (pending.isEmpty() || !sameRequest(pending, request))
        return Reply::error(kNoRequest);
    if (Contacts::blockedBetween(state, uid, sender))
        return Reply::error(kBlocked);

    // A request in the other direction must be read before befriend, which removes both. Read
    // afterwards it would be empty, and its acceptance would not be logged.
    const QJsonObject reverse = entries(state, sender, kRequests).value(uid).toObject();
    // The remark goes to the accepting side; the sender's new entry starts with an empty one. A
    // missing remark becomes empty as well.
    Contacts::befriend(state, uid, sender, remark.toString());
    FriendLog::decide(state, sender, uid, pending.value(QStringLiteral("requestId")).toString(), QStringLiteral("accepted"));
    // The crossing request was sent by the caller, so the two uids change places compared with the
    // call above.
    if (!reverse.isEmpty())
        FriendLog::decide(state, uid, sender, reverse.value(QStringLiteral("requestId")).toString(), QStringLiteral("accepted"));
    return Reply::ok();
}

QJsonObject reject(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject peer, refusal;
    if (!peerAccount(state, caller.session, request, &peer, &refusal))
        return refusal;
    const QString sender = peer.value(QStringLiteral("uid")).toString();
    const QJsonObject pending = entries(state, caller.uid(), kRequests).value(sender).toObject();
    if (pending.isEmpty() || !sameRequest(pending, request))
        return Reply::error(kNoRequest);
    // Nothing about the refusal stays in the contacts section, so the sender can ask again and
    // gets a new requestId. A request the caller sent the other way is left pending.
    removeEntry(state, caller.uid(), kRequests, sender);
    FriendLog::decide(state, sender, caller.uid(), pending.value(QStringLiteral("requestId")).toString(), QStringLiteral("ignored"));
    return Reply::ok();
}

// Blocking keeps a friendship but hides it from the blocker while the block lasts; pending
// requests between the two go.
QJsonObject block(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject peer, refusal;
    if (!peerAccount(state, caller.session, request, &peer, &refusal))
        return refusal;
    const QString uid = caller.uid();
    const QString target = peer.value(QStringLiteral("uid")).toString();
    // The qualified name is needed to reach the shared function, since plain block here is this
    // op.
    Contacts::block(state, uid, target);
    return Reply::ok();
}

// The peer is not looked up as an account, so an entry can be lifted whether or not the account
// still exists. Unblocking someone who was not blocked also succeeds. Requests removed by the
// block do not come back.
QJsonObject unblock(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QJsonValue peer = request.value(QStringLiteral("peer"));
    if (!peer.isString())
        return Reply::error(kInvalidInput);
    removeEntry(state, caller.uid(), kBlockList, peer.toString());
    return Reply::ok();
}

}

namespace Contacts {

// One direction only: whether uid has blocked peer. Use blockedBetween where a block from either
// side must count.
bool blocks(ServerState& state, const QString& uid, const QString& peer)
{
    return entries(state, uid, kBlockList).contains(peer);
}

bool blockedBetween(ServerState& state, const QString& a, const QString& b)
{
    return blocks(state, a, b) || blocks(state, b, a);
}

bool areFriends(ServerState& state, const QString& a, const QString& b)
{
    // One side is enough to read, because befriend and unfriend write both.
    return entries(state, a, kFriends).contains(b);
}

// Fills in whichever side is missing and leaves an existing entry alone, so its time and remark
// survive a repeated call. If a already lists b since 100 and b does not list a, only b gets a new
// entry. The clock is read once so that two new entries share the same time.
void befriend(ServerState& state, const QString& a, const QString& b, const QString& remark)
{
    const qint64 now = state.nowSeconds();
    if (!entries(state, a, kFriends).contains(b))
        setEntry(state, a, kFriends, b, {{QStringLiteral("since"), now}, {QStringLiteral("remark"), remark}});
    if (!entries(state, b, kFriends).contains(a))
        setEntry(state, b, kFriends, a, {{QStringLiteral("since"), now}, {QStringLiteral("remark"), QString()}});
    removeEntry(state, a, kRequests, b);
    removeEntry(state, b, kRequests, a); // a request the other way is answered too
}

bool setRemark(ServerState& state, const QString& uid, const QString& peer, const QString& remark)
{
    // The entry is copied and changed rather than built anew, which keeps its since and so its
    // place in the list. Without a friendship nothing is written.
    QJsonObject entry = entries(state, uid, kFriends).value(peer).toObject();
    if (entry.isEmpty())
        return false;
    entry.insert(QStringLiteral("remark"), remark);
    setEntry(state, uid, kFriends, peer, entry);
    return true;
}

void block(ServerState& state, const QString& uid, const QString& peer)
{
    // Blocking again keeps the first time, so the order of the blocked list does not change.
    if (!entries(state, uid, kBlockList).contains(peer))
        setEntry(state, uid, kBlockList, peer, {{QStringLiteral("since"), state.nowSeconds()}});
    removeEntry(state, uid, kRequests, peer);
    removeEntry(state, peer, kRequests, uid);
}

QString find(ServerState& state, const QString& identity)
{
    const QString uid = AccountRecords::lookup(state, identity);
    // Whoever knows the exact uid, with or without the "uid:" prefix, finds the account even if it
    // is not discoverable. Other identities are subject to that setting.
    const bool byUid = identity.startsWith(QLatin1String("uid:")) || isUid(identity);
    if (uid.isEmpty() || byUid)
        return uid;
    // An account that does not have the setting counts as discoverable.
    return AccountRecords::find(state, uid).value(QStringLiteral("discoverable")).toBool(true) ? uid : QString();
}

QJsonObject profile(const QJsonObject& account)
{
    return profileOf(account);
}

bool requested(ServerState& state, const QString& from, const QString& to)
{
    // Requests are kept with the recipient, so the lookup goes through to and not from.
    return entries(state, to, kRequests).contains(from);
}

// An empty result means either no friendship or a friendship without a remark.
QString remark(ServerState& state, const QString& uid, const QString& peer)
{
    return entries(state, uid, kFriends).value(peer).toObject().value(QStringLiteral("remark")).toString();
}

void unfriend(ServerState& state, const QString& a, const QString& b)
{
    removeEntry(state, a, kFriends, b);
    removeEntry(state, b, kFriends, a);
}

// For a caller that holds the note itself: it is passed in and not read from the contacts section.
// The result is empty once the sender's account is gone.
QJsonObject noteWire(ServerState& state, const QJsonObject& note, const QString& from, const QString& to,
                     const Boxes::Reader& reader)
{
    const QJsonObject sender = AccountRecords::find(state, from);
    if (sender.isEmpty())
        return {};
    return wireFor(note, sender, to, reader);
}

// True while uid has at least one entry of its own. Being listed in someone else's record does not
// count.
bool knows(ServerState& state, const QString& uid)
{
    return state.section(kSection).contains(uid);
}

void forget(ServerState& state, const QString& uid)
{
    state.drop(kSection, uid);
    // The uid may appear in anyone's lists, so every remaining record is searched. keys() returns
    // a separate list, which lets removeEntry drop records that become empty during the loop.
    for (const QString& other : state.section(kSection).keys())
        for (const QString& part : {kFriends, kRequests, kBlockList})
            removeEntry(state, other, part, uid);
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
