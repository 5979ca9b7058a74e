#include "server/accountstate.h"
#include "server/groupmessages.h"
#include "server/groupstate.h"
#include "server/ops.h"

#include <QSet>

using namespace AccountState;

// "group_send" and "group_sync". A group message is refused unless it is sealed for exactly the
// group's members as they stand now: every member device gets its box, none is left out, and a
// removed member gets nothing. None of the refusals is "unauthorized": they are about the
// message, not the session, and must not sign the sender out.

namespace {

const QString kInvalidInput = QStringLiteral("invalid_input");
constexpr int kMaxIdChars = 64;
constexpr int kMaxArchiveBoxChars = 16384;
constexpr qint64 kArchiveSeconds = 315360000; // ten years, for copies of messages that do not disappear

QJsonObject retryLater(const QString& code, qint64 seconds)
{
    QJsonObject reply = Reply::error(code);
    reply.insert(QStringLiteral("retryAfter"), qMax<qint64>(1, seconds));
    return reply;
}

// Empty when the boxes fit the members; otherwise the refusal's code.
QString checkBoxes(ServerState& state, const QJsonValue& value, const QStringList& members)
{
    const QJsonObject boxes = value.toObject();
    if (!value.isObject() || boxes.isEmpty())
        return kInvalidInput;
    bool perAccount = false, perDevice = false;
    for (auto it = boxes.begin(); it != boxes.end(); ++it) {
        if (it.value().isString()) {
            if (!isBox(it.value()))
                return kInvalidInput;
            perAccount = true;
        } else if (it.value().isObject()) {
            const QJsonObject devices = it.value().toObject();
            for (auto d = devices.begin(); d != devices.end(); ++d)
                if (!isBox(d.value()))
                    return kInvalidInput;
            perDevice = true;
        } else {
            return kInvalidInput;
        }
    }
    const QString mismatch = QStringLiteral("recipients_mismatch");
    const QStringList named = boxes.keys();
    if ((perAccount && perDevice) || QSet<QString>(members.begin(), members.end()) != QSet<QString>(named.begin(), named.end()))
        return mismatch;
    for (const QString& uid : members) {
        const QJsonObject account = AccountState::account(state, uid);
        const QJsonArray active = activeKeys(account.value(QStringLiteral("devices")).toArray());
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
        if (keys != QSet<QString>(devices.begin(), devices.end()))
            return mismatch;
    }
    return QString();
}

// "textArchive": at most one copy per current member, each {"key", "box"}.
bool validArchive(const QJsonValue& value, const QStringList& members)
{
    if (!value.isObject())
        return false;
    const QJsonObject copies = value.toObject();
    for (auto it = copies.begin(); it != copies.end(); ++it) {
        const QJsonObject copy = it.value().toObject();
        const QJsonValue key = copy.value(QStringLiteral("key"));
        const QJsonValue box = copy.value(QStringLiteral("box"));
        if (!members.contains(it.key()) || !it.value().isObject() || !key.isString() || key.toString().isEmpty()
            || !box.isString() || box.toString().isEmpty() || box.toString().size() > kMaxArchiveBoxChars)
            return false;
    }
    return true;
}

// Each owner's copy is filed under the group, as every member sees the conversation.
void storeArchive(ServerState& state, const QJsonObject& copies, const QJsonObject& row)
{
    if (copies.isEmpty())
        return;
    QJsonObject& section = state.section(QStringLiteral("archive"));
    QJsonArray items = section.value(QStringLiteral("items")).toArray();
    const qint64 created = row.value(QStringLiteral("created")).toInteger();
    const QJsonValue disappears = row.value(QStringLiteral("disappears"));
    for (auto it = copies.begin(); it != copies.end(); ++it) {
        const QJsonObject copy = it.value().toObject();
        items.append(QJsonObject{
            {QStringLiteral("owner"), it.key()},
            {QStringLiteral("group"), true},
            {QStringLiteral("kind"), QStringLiteral("archive")},
            {QStringLiteral("key"), copy.value(QStringLiteral("key"))},
            {QStringLiteral("box"), copy.value(QStringLiteral("box"))},
            {QStringLiteral("from"), row.value(QStringLiteral("from"))},
            {QStringLiteral("id"), row.value(QStringLiteral("id"))},
            {QStringLiteral("scope"), row.value(QStringLiteral("gid"))},
            {QStringLiteral("seq"), row.value(QStringLiteral("seq"))},
            {QStringLiteral("created"), created},
            {QStringLiteral("expires"), disappears.isDouble() ? disappears.toInteger() : created + kArchiveSeconds},
            {QStringLiteral("senderKey"), row.value(QStringLiteral("senderKey"))},
        });
    }
    section.insert(QStringLiteral("items"), items);
}

QJsonObject sendGroupMessage(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    const QString uid = session.uid;
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonValue gid = request.value(QStringLiteral("gid"));
    const QJsonValue epoch = request.value(QStringLiteral("epoch"));
    const QJsonValue blob = request.value(QStringLiteral("blob"));
    const QJsonValue disappears = request.value(QStringLiteral("disappears"));
    const QJsonValue mentionAll = request.value(QStringLiteral("mentionAll"));
    const QJsonValue archive = request.value(QStringLiteral("textArchive"));
    if (!id.isString() || id.toString().isEmpty() || id.toString().size() > kMaxIdChars || !gid.isString()
        || !epoch.isDouble() || (!blob.isUndefined() && !blob.isString())
        || (!disappears.isUndefined() && !disappears.isDouble())
        || (!mentionAll.isUndefined() && !mentionAll.isBool()))
        return Reply::error(kInvalidInput);

    const QJsonObject group = GroupState::group(state, gid.toString());
    const QString role = GroupState::roleOf(group, uid);
    if (role.isEmpty())
        return Reply::error(QStringLiteral("not_member"));
    // A re-send after a lost reply gets the first answer again.
    const QJsonObject earlier = GroupMessages::find(state, uid, id.toString());
    if (!earlier.isEmpty() && earlier.value(QStringLiteral("gid")) == gid)
        return Reply::ok({{QStringLiteral("seq"), earlier.value(QStringLiteral("seq"))},
                          {QStringLiteral("created"), earlier.value(QStringLiteral("created"))}});
    if (!earlier.isEmpty())
        return Reply::error(kInvalidInput);
    if (epoch.toInteger(-1) != group.value(QStringLiteral("epoch")).toInteger())
        return Reply::error(QStringLiteral("stale_epoch"));
    const QStringList members = GroupState::memberUids(group);
    const QString boxProblem = checkBoxes(state, request.value(QStringLiteral("boxes")), members);
    if (!boxProblem.isEmpty())
        return Reply::error(boxProblem);
    if (!archive.isUndefined() && !validArchive(archive, members))
        return Reply::error(kInvalidInput);

    const QJsonObject policy = group.value(QStringLiteral("policy")).toObject();
    const bool plain = role == GroupState::kMember;
    const qint64 now = state.nowSeconds();
    if (plain && policy.value(QStringLiteral("adminOnly")).toBool())
        return Reply::error(QStringLiteral("admin_only"));
    if (group.value(QStringLiteral("mutes")).toObject().value(uid).toInteger(0) > now)
        return Reply::error(QStringLiteral("muted"));
    if (plain && blob.isString() && !policy.value(QStringLiteral("memberFiles")).toBool())
        return Reply::error(QStringLiteral("files_disabled"));
    const qint64 slow = policy.value(QStringLiteral("slowSeconds")).toInteger(0);
    const qint64 last = GroupMessages::lastSent(state, gid.toString(), uid);
    if (plain && slow > 0 && last >= 0 && now - last < slow)
        return retryLater(QStringLiteral("slow_mode"), slow - (now - last));
    const QList<qint64> recent = GroupMessages::sentSince(state, uid, now - GroupMessages::kRateWindowSeconds + 1);
    if (recent.size() >= GroupMessages::kRateLimit)
        return retryLater(QStringLiteral("rate_limited"), recent.first() + GroupMessages::kRateWindowSeconds - now);

    QJsonObject row{{QStringLiteral("gid"), gid},
                    {QStringLiteral("epoch"), epoch.toInteger()},
                    {QStringLiteral("from"), uid},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("key"), self.value(QStringLiteral("key"))},
                    {QStringLiteral("senderKey"), session.deviceKey},
                    {QStringLiteral("created"), now},
                    {QStringLiteral("boxes"), request.value(QStringLiteral("boxes"))}};
    if (disappears.isDouble())
        row.insert(QStringLiteral("disappears"), disappears.toInteger());
    if (mentionAll.toBool())
        row.insert(QStringLiteral("mentionAll"), true);
    if (blob.isString())
        row.insert(QStringLiteral("blob"), blob);
    row = GroupMessages::append(state, row);
    storeArchive(state, archive.toObject(), row);
    state.markChanged();
    return Reply::ok({{QStringLiteral("seq"), row.value(QStringLiteral("seq"))}, {QStringLiteral("created"), now}});
}

QJsonObject syncGroupMessages(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    qint64 after = 0;
    if (!readCursor(request, "after", &after))
        return Reply::error(kInvalidInput);
    QJsonArray page;
    bool more = false;
    for (const QJsonValue& value : GroupMessages::rowsFor(state, session.uid)) {
        const QJsonObject row = value.toObject();
        if (row.value(QStringLiteral("seq")).toInteger() <= after)
            continue;
        const QJsonObject envelope = GroupMessages::delivered(state, row, session.uid, session.deviceKey);
        if (envelope.isEmpty())
            continue;
        if (page.size() >= GroupMessages::pageSize()) {
            more = true;
            break;
        }
        page.append(envelope);
    }
    return Reply::ok({{QStringLiteral("messages"), page}, {QStringLiteral("more"), more}});
}

}

void registerGroupMessageOps(OpTable& table)
{
    table.add(QStringLiteral("group_send"), sendGroupMessage);
    table.add(QStringLiteral("group_sync"), syncGroupMessages);
}
