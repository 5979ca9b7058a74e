/*
 * Answers the share ticket and friend operations that registerFriendOps puts into the table. Each
 * handler checks the request, asks Contacts, ShareTickets or FriendLog, and returns a finished
 * reply, so a refusal leaves before anything is changed. Only friend_find and friend_activity
 * depend on the FriendLog switch. Accounts leave here as cards built from a fixed list of profile
 * members, or as the whole Contacts::profile in share_resolve.
 */
#include "server/accountrecords.h"
#include "server/contacts.h"
#include "server/friendlog.h"
#include "server/groupstate.h"
#include "server/ops.h"
#include "server/sharetickets.h"
#include "server/wire.h"

#include <QJsonArray>

using namespace Wire;

// Friend links, friend search, the friend activity, remarks and removal. The friendships
// themselves live in the contacts section (server/contacts.h), the log in server/friendlog.h.

namespace {

// Counted in QString units (UTF-16), so a character outside the basic plane, such as an emoji,
// takes two.
constexpr int kMaxRemarkChars = 128;

// What a row shows of the group a request was met in.
QJsonObject groupCard(ServerState& state, const QString& gid)
{
    // The name is read from the group as it is now, not from the log row, so a renamed group shows
    // its new name in old rows too.
    return {{QStringLiteral("gid"), gid},
            {QStringLiteral("name"), GroupState::group(state, gid).value(QStringLiteral("name")).toString()}};
}

QJsonObject unknownOperation()
{
    return Reply::error(kUnknownOperation);
}

QJsonObject shareRotate(ServerState& state, Caller& caller, const QJsonObject&)
{
    return Reply::ok({{QStringLiteral("ticket"), ShareTickets::rotate(state, caller.uid())}});
}

// The account a ticket member names; empty for an unknown or replaced ticket.
QJsonObject ticketOwner(ServerState& state, const QJsonValue& ticket)
{
    return ticket.isString() ? AccountRecords::find(state, ShareTickets::owner(state, ticket.toString())) : QJsonObject();
}

QJsonObject shareResolve(ServerState& state, Caller&, const QJsonObject& request)
{
    const QJsonValue ticket = request.value(QStringLiteral("ticket"));
    // A malformed ticket is invalid input, while a well-formed one that leads to no account is not
    // found.
    if (!ticket.isString())
        return Reply::error(kInvalidInput);
    const QJsonObject owner = ticketOwner(state, ticket);
    if (owner.isEmpty())
        return Reply::error(kNotFound);
    return Reply::ok(Contacts::profile(owner));
}

// What the caller is to `uid`, from the server's own lists. That `uid` blocked the caller is
// not revealed.
QString relationship(ServerState& state, const QString& caller, const QString& uid)
{
    // The first match wins, so the order matters: a caller who blocked uid sees "blocked" even if
    // a friendship or a request is also on record.
    if (uid == caller)
        return QStringLiteral("self");
    if (Contacts::blocks(state, caller, uid))
        return QStringLiteral("blocked");
    if (Contacts::areFriends(state, caller, uid))
        return QStringLiteral("friend");
    if (Contacts::requested(state, caller, uid))
        return QStringLiteral("outgoing");
    // The same question with the accounts swapped: here uid is the one who asked.
    if (Contacts::requested(state, uid, caller))
        return QStringLiteral("incoming");
    return QStringLiteral("none");
}

QJsonObject friendFind(ServerState& state, Caller& caller, const QJsonObject& request)
{
    if (!FriendLog::enabled())
        return unknownOperation();
    const QJsonValue identity = request.value(QStringLiteral("identity"));
    const QJsonValue ticket = request.value(QStringLiteral("ticket"));
    // Exactly one of the two must be a string. Both given compares true with true and neither
    // compares false with false, and either case is refused.
    if (identity.isString() == ticket.isString())
        return Reply::error(kInvalidInput);
    const QJsonObject found = identity.isString() ? AccountRecords::find(state, Contacts::find(state, identity.toString()))
                                                  : ticketOwner(state, ticket);
    if (found.isEmpty())
        return Reply::error(kNotFound);
    const QJsonObject profile = Contacts::profile(found);
    QJsonObject card;
    // The account's key is not part of this card, though shownRow includes it for a log row's
    // peer.
    for (const char* name : {"uid", "username", "nickname", "publicUid", "avatarHash"})
        card.insert(QLatin1String(name), profile.value(QLatin1String(name)));
    // The uid comes from the account that was found, since the request holds only an identity or a
    // ticket.
    card.insert(QStringLiteral("relationship"), relationship(state, caller.uid(), profile.value(QStringLiteral("uid")).toString()));
    return Reply::ok(card);
}

// One row of the caller's log as its device reads it.
QJsonObject shownRow(ServerState& state, const Caller& caller, const QJsonObject& row)
{
    const QString peerUid = row.value(QStringLiteral("peer")).toString();
    // The row stores just the peer's uid; names and avatar are looked up on each read, so they are
    // current.
    const QJsonObject peerAccount = AccountRecords::find(state, peerUid);
    const QJsonObject profile = Contacts::profile(peerAccount);
    QJsonObject peer;
    for (const char* name : {"uid", "username", "nickname", "publicUid", "key", "avatarHash"})
        peer.insert(QLatin1String(name), profile.value(QLatin1String(name)));
    // The remark is the caller's own for this peer, which is why it is not taken from the profile.
    peer.insert(QStringLiteral("remark"), Contacts::remark(state, caller.uid(), peerUid));

    QJsonObject shown;
    for (const char* name : {"id", "direction", "status", "source", "created", "updated"})
        shown.insert(QLatin1String(name), row.value(QLatin1String(name)));
    shown.insert(QStringLiteral("peer"), peer);
    const QString gid = row.value(QStringLiteral("sourceGroup")).toString();
    if (!gid.isEmpty())
        shown.insert(QStringLiteral("sourceGroup"), groupCard(state, gid));
    // A row keeps only the peer and a direction, so sender and recipient are worked out again: for
    // "out" the caller is the sender and the peer the recipient, for "in" the reverse.
    const bool out = row.value(QStringLiteral("direction")).toString() == QLatin1String("out");
    const QJsonObject wire = Contacts::noteWire(state, row, out ? caller.uid() : peerUid, out ? peerUid : caller.uid(),
                                                caller.reader());
    // Without a note for this reader the member is left out, not sent empty.
    if (!wire.isEmpty())
        shown.insert(QStringLiteral("noteWire"), wire);
    return shown;
}

QJsonObject friendActivity(ServerState& state, Caller& caller, const QJsonObject& request)
{
    if (!FriendLog::enabled())
        return unknownOperation();
    qint64 after = 0;
    if (!readCursor(request, "after", &after))
        return Reply::error(kInvalidInput);
    const QJsonArray log = FriendLog::rows(state, caller.uid());
    Page page(state);
    qint64 next = after;
    // next is an index into the log. A row that does not fit breaks before the increment, so the
    // following page starts with it; a skipped row still moves next on. With 5 rows, after 0 and
    // no room for index 3, the reply has next 3 and more true. A cursor at or past the end gives
    // no rows and more false.
    for (; next < log.size(); ++next) {
        const QJsonObject row = log.at(next).toObject();
        // A log row of an account that is gone drops out, as contact rows do.
        if (AccountRecords::exists(state, row.value(QStringLiteral("peer")).toString())
            && !page.add(shownRow(state, caller, row)))
            break;
    }
    return Reply::ok({{QStringLiteral("revision"), FriendLog::revision(state, caller.uid())},
                      {QStringLiteral("rows"), page.items()},
                      {QStringLiteral("next"), next},
                      {QStringLiteral("more"), next < log.size()}});
}

// The request's "peer" as a friend of the caller; otherwise *refusal.
bool friendPeer(ServerState& state, const Caller& caller, const QJsonObject& request, QString* peer, QJsonObject* refusal)
{
    const QJsonValue value = request.value(QStringLiteral("peer"));
    // peer is written only on success and refusal only on failure, so callers may read just the
    // one that the result points to.
    if (!value.isString()) {
        *refusal = Reply::error(kInvalidInput);
        return false;
    }
    if (!Contacts::areFriends(state, caller.uid(), value.toString())) {
        *refusal = Reply::error(kNotFriends);
        return false;
    }
    *peer = value.toString();
    return true;
}

QJsonObject friendRemark(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject refusal;
    QString peer;
    const QJsonValue remark = request.value(QStringLiteral("remark"));
    // Checked before the friendship, so an overlong remark is invalid input whoever the peer is.
    // An empty remark passes.
    if (!remark.isString() || remark.toString().size() > kMaxRemarkChars)
        return Reply::error(kInvalidInput);
    if (!friendPeer(state, caller, request, &peer, &refusal))
        return refusal;
    Contacts::setRemark(state, caller.uid(), peer, remark.toString());
    return Reply::ok();
}

QJsonObject friendRemove(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject refusal;
    QString peer;
    if (!friendPeer(state, caller, request, &peer, &refusal))
        return refusal;
    Contacts::unfriend(state, caller.uid(), peer);
    // Raised after the removal and for both sides, because the peer's devices have to reload their
    // contacts as well.
    FriendLog::raise(state, {caller.uid(), peer});
    return Reply::ok();
}

}

void registerFriendOps(OpTable& table)
{
    table.add(QStringLiteral("share_rotate"), shareRotate);
    table.add(QStringLiteral("share_resolve"), shareResolve);
    table.add(QStringLiteral("friend_find"), friendFind);
    table.add(QStringLiteral("friend_activity"), friendActivity);
    table.add(QStringLiteral("friend_remark"), friendRemark);
    table.add(QStringLiteral("friend_remove"), friendRemove);
}
