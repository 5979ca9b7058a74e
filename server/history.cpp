#include "server/archive.h"
#include "server/boxes.h"
#include "server/devicerows.h"
#include "server/groupmessages.h"
#include "server/messagelog.h"
#include "server/ops.h"
#include "server/wire.h"

#include <QJsonArray>

using namespace Wire;

// The text archive's copies read back (server/archive.h), and history grants between an
// account's devices. Grants live in section "grants": {"rows": [grant rows in the order they came]}, each row
// {grantSeq (the grant cursor's order), owner, group, target, grantor, seq, from, id, scope,
// created, expires, box}. The server only keeps and hands out boxes it cannot open; what a
// device grants is checked by the device it goes to.

namespace {

const QString kGrants = QStringLiteral("grants");

// A grant for a message without an archive copy lives as long as such a copy would have.
constexpr qint64 kGrantSeconds = 315360000;

bool readGroup(const QJsonObject& request, bool* group)
{
    const QJsonValue value = request.value(QStringLiteral("group"));
    *group = value.toBool();
    return value.isUndefined() || value.isBool();
}

// The history position of another active device of the caller's account, or -1 when targetKey
// names no such device. A device that was there from the start lacks nothing (0).
qint64 targetBefore(const QJsonObject& account, const Session& session, const QString& targetKey, bool group)
{
    if (targetKey.isEmpty() || targetKey == session.deviceKey)
        return -1;
    const QJsonArray devices = account.value(QStringLiteral("devices")).toArray();
    const int index = DeviceRows::find(devices, targetKey);
    if (index < 0)
        return -1;
    const QJsonObject row = devices.at(index).toObject();
    if (row.value(QStringLiteral("status")).toString() != QLatin1String("active"))
        return -1;
    return row.value(QStringLiteral("historyBefore"))
        .toObject()
        .value(group ? QStringLiteral("group") : QStringLiteral("direct"))
        .toInteger(0);
}

// The caller's private or group messages after seq `after`, in seq order, until visit returns
// false.
void forMessages(ServerState& state, const QString& uid, bool group, qint64 after,
                 const std::function<bool(const QJsonObject&)>& visit)
{
    if (group)
        GroupMessages::forAccount(state, uid, after, visit);
    else
        Messages::forAccount(state, uid, after, visit);
}

// The caller's private or group message with this seq; empty when the caller holds none.
QJsonObject messageOf(ServerState& state, const QString& uid, bool group, qint64 seq)
{
    if (group) {
        const QJsonObject row = GroupMessages::at(state, seq);
        return GroupMessages::recipients(row).contains(uid) ? row : QJsonObject();
    }
    const QJsonObject row = Messages::find(state, seq);
    return row.value(QStringLiteral("from")).toString() == uid || row.value(QStringLiteral("to")).toString() == uid
        ? row
        : QJsonObject();
}

// The conversation as the owner sees it: the group, or the other party.
QString scopeOf(const QJsonObject& message, const QString& owner)
{
    if (message.contains(QStringLiteral("gid")))
        return message.value(QStringLiteral("gid")).toString();
    const QString from = message.value(QStringLiteral("from")).toString();
    return from == owner ? message.value(QStringLiteral("to")).toString() : from;
}

QJsonObject historySync(ServerState& state, Caller& caller, const QJsonObject& request)
{
    bool group = false;
    qint64 after = 0, grantAfter = 0;
    if (!readGroup(request, &group) || !readCursor(request, "after", &after)
        || !readCursor(request, "grantAfter", &grantAfter))
        return Reply::error(kInvalidInput);

    // Items and grants share one reply line.
    Page::Budget budget = Page::budget(state);
    Page items(state, &budget);
    const qint64 next = Archive::page(state, caller.uid(), group, after, items);

    Page grants(state, &budget);
    qint64 grantNext = grantAfter;
    for (const QJsonValue& value : state.section(kGrants).value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = value.toObject();
        const qint64 grantSeq = row.value(QStringLiteral("grantSeq")).toInteger();
        if (grantSeq <= grantAfter || row.value(QStringLiteral("owner")).toString() != caller.uid()
            || row.value(QStringLiteral("target")).toString() != caller.deviceKey()
            || row.value(QStringLiteral("group")).toBool() != group)
            continue;
        QJsonObject grant{{QStringLiteral("kind"), QStringLiteral("grant")},
                          {QStringLiteral("key"), row.value(QStringLiteral("grantor"))}};
        for (const char* member : {"from", "id", "scope", "seq", "created", "expires", "box"})
            grant.insert(QLatin1String(member), row.value(QLatin1String(member)));
        if (!grants.add(grant))
            break;
        grantNext = qMax(grantNext, grantSeq);
    }
    return Reply::ok({{QStringLiteral("items"), items.items()},
                      {QStringLiteral("next"), next},
                      {QStringLiteral("more"), items.more()},
                      {QStringLiteral("grants"), grants.items()},
                      {QStringLiteral("grantNext"), grantNext},
                      {QStringLiteral("grantMore"), grants.more()}});
}

// The messages of the caller's account that another of its devices lacks: sequenced after the
// caller's position for that device and no later than the device's "historyBefore".
QJsonObject historyNeeded(ServerState& state, Caller& caller, const QJsonObject& request)
{
    bool group = false;
    qint64 after = 0;
    if (!readGroup(request, &group) || !readCursor(request, "after", &after))
        return Reply::error(kInvalidInput);
    const qint64 before = targetBefore(caller.account, caller.session, text(request, "targetKey"), group);
    if (before < 0)
        return Reply::error(kNotFound);

    Page items(state);
    qint64 next = after;
    forMessages(state, caller.uid(), group, after, [&](const QJsonObject& message) {
        const qint64 seq = message.value(QStringLiteral("seq")).toInteger();
        if (seq > before
            || !items.add(QJsonObject{{QStringLiteral("seq"), seq},
                                      {QStringLiteral("from"), message.value(QStringLiteral("from"))},
                                      {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                                      {QStringLiteral("scope"), scopeOf(message, caller.uid())}}))
            return false;
        next = seq;
        return true;
    });
    return Reply::ok({{QStringLiteral("items"), items.items()}, {QStringLiteral("more"), items.more()}, {QStringLiteral("next"), next}});
}

// Keeps one sealed grant for another device of the caller's account. What the target device is
// told about the message (sender, id, scope, time) comes from the server's own record of it.
QJsonObject historyGrant(ServerState& state, Caller& caller, const QJsonObject& request)
{
    bool group = false;
    qint64 seq = 0;
    const QJsonValue box = request.value(QStringLiteral("box"));
    if (!readGroup(request, &group) || !readCursor(request, "seq", &seq) || seq <= 0 || !Boxes::isBox(box))
        return Reply::error(kInvalidInput);
    const QString target = text(request, "targetKey");
    const qint64 before = targetBefore(caller.account, caller.session, target, group);
    if (before < 0 || seq > before)
        return Reply::error(kNotFound);
    const QJsonObject message = messageOf(state, caller.uid(), group, seq);
    if (message.isEmpty())
        return Reply::error(kNotFound);

    // The archive copy's lifetime, so a grant outlives nothing the archive would not keep.
    qint64 expires = message.contains(QStringLiteral("disappears"))
        ? message.value(QStringLiteral("disappears")).toInteger()
        : message.value(QStringLiteral("created")).toInteger() + kGrantSeconds;
    Archive::expiresOf(state, caller.uid(), group, seq, &expires);

    QJsonArray rows = state.section(kGrants).value(QStringLiteral("rows")).toArray();
    // A grant made again (its first reply lost) replaces the earlier one.
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        const QJsonObject row = rows.at(i).toObject();
        if (row.value(QStringLiteral("owner")).toString() == caller.uid() && row.value(QStringLiteral("target")).toString() == target
            && row.value(QStringLiteral("group")).toBool() == group && row.value(QStringLiteral("seq")).toInteger() == seq
            && row.value(QStringLiteral("grantor")).toString() == caller.deviceKey())
            rows.removeAt(i);
    }
    rows.append(QJsonObject{{QStringLiteral("grantSeq"), state.next(QStringLiteral("grantSeq"))},
                            {QStringLiteral("owner"), caller.uid()},
                            {QStringLiteral("group"), group},
                            {QStringLiteral("target"), target},
                            {QStringLiteral("grantor"), caller.deviceKey()},
                            {QStringLiteral("seq"), seq},
                            {QStringLiteral("from"), message.value(QStringLiteral("from"))},
                            {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                            {QStringLiteral("scope"), scopeOf(message, caller.uid())},
                            {QStringLiteral("created"), message.value(QStringLiteral("created"))},
                            {QStringLiteral("expires"), expires},
                            {QStringLiteral("box"), box}});
    state.put(kGrants, QStringLiteral("rows"), rows);
    return Reply::ok();
}

}

void registerHistoryOps(OpTable& table)
{
    table.add(QStringLiteral("history_sync"), historySync);
    table.add(QStringLiteral("history_needed"), historyNeeded);
    table.add(QStringLiteral("history_grant"), historyGrant);
}
