/*
 * Takes in sealed group messages and hands stored ones back from a cursor onwards. A send passes
 * through checks of shape, membership, re-sending, epoch, recipients, policy and rate, in that
 * order, and the row is appended only after the last of them; the order decides which refusal a
 * client sees. checkBoxes() compares the recipients with the members and their active devices at
 * that moment. A sync turns rows into envelopes for the caller's reader and gathers them in a
 * page.
 */
#include "server/accountrecords.h"
#include "server/archive.h"
#include "server/blobs.h"
#include "server/boxes.h"
#include "server/devicerows.h"
#include "server/groupmessages.h"
#include "server/groupstate.h"
#include "server/ops.h"
#include "server/wire.h"

#include <QSet>

using namespace Wire;

// "group_send" and "group_sync". A group message is refused unless it is sealed for exactly the
// group's members as they stand now: every member device gets its box, none is left out, and a
// removed member gets nothing. None of the refusals is "unauthorized": they are about the
// message, not the session, and must not sign the sender out.

namespace {

// The wait is at least one second, so a client is not told to try again at once.
QJsonObject retryLater(const QString& code, qint64 seconds)
{
    QJsonObject reply = Reply::error(code);
    reply.insert(QStringLiteral("retryAfter"), qMax<qint64>(1, seconds));
    return reply;
}

// Empty when the boxes fit the members; otherwise the refusal's code.
QString checkBoxes(ServerState& state, const QJsonValue& value, const QStringList& members)
{
    if (!Boxes::wellFormed(value))
        return kInvalidInput;
    const QJsonObject boxes = value.toObject();
    bool perAccount = false, perDevice = false;
    // The conditional picks the flag to set: a string is one box for the whole account, anything
    // else is read as an object keyed by device. Both flags set means the two forms are mixed.
    for (auto it = boxes.begin(); it != boxes.end(); ++it)
        (it.value().isString() ? perAccount : perDevice) = true;
    const QString mismatch = QStringLiteral("recipients_mismatch");
    const QStringList named = boxes.keys();
    // Comparing sets ignores order and catches both directions. With members A, B and C, boxes for
    // A and B fail, and so do boxes for A, B, C and D. The sender is a member too and needs an
    // entry.
    if ((perAccount && perDevice) || QSet<QString>(members.begin(), members.end()) != QSet<QString>(named.begin(), named.end()))
        return mismatch;
    for (const QString& uid : members) {
        const QJsonObject account = AccountRecords::find(state, uid);
        const QJsonArray active = DeviceRows::activeKeys(DeviceRows::of(account));
        if (perAccount) {
            // One box per account reaches only the account's first device.
            if (active.size() != 1 || active.first() != account.value(QStringLiteral("key")))
                return mismatch;
            continue;
        }
        QSet<QString> keys;
        for (const QJsonValue& k : active)
            keys.insert(k.toString());
        const QStringList devices = boxes.value(uid).toObject().keys();
        // With active keys K1 and K2, boxes for K1 alone fail, and so do boxes for K1, K2 and K3.
        if (keys != QSet<QString>(devices.begin(), devices.end()))
            return mismatch;
    }
    return QString();
}

QJsonObject sendGroupMessage(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QString uid = caller.uid();
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonValue gid = request.value(QStringLiteral("gid"));
    const QJsonValue epoch = request.value(QStringLiteral("epoch"));
    const QJsonValue blob = request.value(QStringLiteral("blob"));
    const QJsonValue disappears = request.value(QStringLiteral("disappears"));
    const QJsonValue mentionAll = request.value(QStringLiteral("mentionAll"));
    const QJsonValue archive = request.value(QStringLiteral("textArchive"));
    // Optional fields may be absent but must have the right type when present. A JSON null is not
    // undefined, so it is refused.
    if (!isId(id) || !gid.isString() || !epoch.isDouble() || (!blob.isUndefined() && !blob.isString())
        || (!disappears.isUndefined() && !disappears.isDouble()) || (!mentionAll.isUndefined() && !mentionAll.isBool()))
        return Reply::error(kInvalidInput);

    // An unknown gid gives an empty group and thus an empty role, so it gets the same answer as a
    // group the caller is not in.
    const QJsonObject group = GroupState::group(state, gid.toString());
    const QString role = GroupState::roleOf(group, uid);
    if (role.isEmpty())
        return Reply::error(kNotMember);
    // A re-send after a lost reply gets the first answer again.
    const QJsonObject earlier = GroupMessages::find(state, uid, id.toString());
    // This comes before the epoch, policy and rate checks, so a retry still gets its answer if the
    // epoch has risen or the sender was muted in the meantime.
    if (!earlier.isEmpty() && earlier.value(QStringLiteral("gid")) == gid)
        return Reply::ok({{QStringLiteral("seq"), earlier.value(QStringLiteral("seq"))},
                          {QStringLiteral("created"), earlier.value(QStringLiteral("created"))}});
    // The lookup goes by sender and id, so an id already used in one group cannot be used by the
    // same sender in another.
    if (!earlier.isEmpty())
        return Reply::error(kInvalidInput);
    // A fractional number such as 4.5 becomes -1 here and matches no epoch counted up from 1.
    // Testing this before the boxes tells a client with an old member list that its epoch is
    // stale, not that its recipients are wrong.
    if (epoch.toInteger(-1) != group.value(QStringLiteral("epoch")).toInteger())
        return Reply::error(kStaleEpoch);
    const QStringList members = GroupState::memberUids(group);
    const QString boxProblem = checkBoxes(state, request.value(QStringLiteral("boxes")), members);
    if (!boxProblem.isEmpty())
        return Reply::error(boxProblem);
    if (!archive.isUndefined() && !Archive::validCopies(archive, members))
        return Reply::error(kInvalidInput);

    const QJsonObject policy = group.value(QStringLiteral("policy")).toObject();
    // Owner and admins are exempt from adminOnly and slow mode, but a mute holds for any role.
    const bool plain = role == GroupState::kMember;
    const qint64 now = state.nowSeconds();
    if (plain && policy.value(QStringLiteral("adminOnly")).toBool())
        return Reply::error(QStringLiteral("admin_only"));
    // A mute until 1000 blocks at 999 and no longer at 1000. A missing entry reads as 0, which is
    // long past.
    if (group.value(QStringLiteral("mutes")).toObject().value(uid).toInteger(0) > now)
        return Reply::error(QStringLiteral("muted"));
    if (blob.isString() && !GroupState::mayPutFiles(group, uid))
        return Reply::error(kFilesDisabled);
    qint64 blobExpires = 0;
    if (blob.isString()) {
        const QString refusal = Blobs::checkLink(state, uid, blob.toString(), true, gid.toString(), id.toString(), &blobExpires);
        if (!refusal.isEmpty())
            return Reply::error(refusal);
    }
    const qint64 slow = policy.value(QStringLiteral("slowSeconds")).toInteger(0);
    const qint64 last = GroupMessages::lastSent(state, gid.toString(), uid);
    // With slow at 30, last at 100 and now at 110, 10 seconds have passed and the wait is 20. A
    // negative last skips the check.
    if (plain && slow > 0 && last >= 0 && now - last < slow)
        return retryLater(QStringLiteral("slow_mode"), slow - (now - last));
    // No gid is passed, so the limit counts the sender's messages in all groups together. The + 1
    // makes the window include the current second: for a window of 60 at time 1000 it starts at
    // 941, and a first entry of 941 gives a wait of 1.
    const QList<qint64> recent = GroupMessages::sentSince(state, uid, now - GroupMessages::kRateWindowSeconds + 1);
    if (recent.size() >= GroupMessages::kRateLimit)
        return retryLater(kRateLimited, recent.first() + GroupMessages::kRateWindowSeconds - now);

    // The sender, both keys and the time come from the session and the server's clock, not from
    // the request.
    QJsonObject row{{QStringLiteral("gid"), gid},
                    {QStringLiteral("epoch"), epoch.toInteger()},
                    {QStringLiteral("from"), uid},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("key"), caller.account.value(QStringLiteral("key"))},
                    {QStringLiteral("senderKey"), caller.deviceKey()},
                    {QStringLiteral("created"), now},
                    {QStringLiteral("boxes"), request.value(QStringLiteral("boxes"))}};
    if (disappears.isDouble())
        row.insert(QStringLiteral("disappears"), disappears.toInteger());
    if (mentionAll.toBool())
        row.insert(QStringLiteral("mentionAll"), true);
    if (blob.isString()) {
        row.insert(QStringLiteral("blob"), blob);
        row.insert(QStringLiteral("blobExpires"), blobExpires);
    }
    // The row gets its seq from append(), so the result must replace the old row before the copies
    // are filed and the reply is built.
    row = GroupMessages::append(state, row);
    Archive::fileCopies(state, archive.toObject(), row);
    return Reply::ok({{QStringLiteral("seq"), row.value(QStringLiteral("seq"))}, {QStringLiteral("created"), now}});
}

QJsonObject syncGroupMessages(ServerState& state, Caller& caller, const QJsonObject& request)
{
    qint64 after = 0;
    if (!readCursor(request, "after", &after))
        return Reply::error(kInvalidInput);
    const Boxes::Reader reader = caller.reader();
    Page page(state);
    // An empty envelope returns true without touching the page, so a row with nothing for this
    // reader takes up no room in it.
    GroupMessages::forAccount(state, caller.uid(), after, [&](const QJsonObject& row) {
        const QJsonObject envelope = GroupMessages::delivered(row, reader);
        return envelope.isEmpty() || page.add(Blobs::markDeleted(state, envelope));
    });
    return Reply::ok({{QStringLiteral("messages"), page.items()}, {QStringLiteral("more"), page.more()}});
}

}

void registerGroupMessageOps(OpTable& table)
{
    table.add(QStringLiteral("group_send"), sendGroupMessage);
    table.add(QStringLiteral("group_sync"), syncGroupMessages);
}
