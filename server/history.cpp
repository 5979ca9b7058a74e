#include "server/accountstate.h"
#include "server/groupmessages.h"
#include "server/ops.h"

#include <QJsonArray>

using namespace AccountState;

// The text archive's copies read back, and history grants between an account's devices. The
// archive copies live in section "archive" ({"items": [...]} in seq order, written by "send").
// Grants live in section "grants": {"rows": [grant rows in the order they came]}, each row
// {grantSeq (the grant cursor's order), owner, group, target, grantor, seq, from, id, scope,
// created, expires, box}. The server only keeps and hands out boxes it cannot open; what a
// device grants is checked by the device it goes to.

namespace {

const QString kInvalidInput = QStringLiteral("invalid_input");
const QString kNotFound = QStringLiteral("not_found");

constexpr int kPageSize = 100;
// Box characters one history_sync page may carry, both lists together: well inside the 2 MB
// reply line.
constexpr qsizetype kPageBoxChars = 1500000;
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
    const int index = findDevice(devices, targetKey);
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

// The private or group messages of uid's account, in seq order.
QJsonArray messagesOf(ServerState& state, const QString& uid, bool group)
{
    if (group)
        return GroupMessages::rowsFor(state, uid);
    QJsonArray out;
    for (const QJsonValue& value : state.section(QStringLiteral("messages")).value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = value.toObject();
        if (row.value(QStringLiteral("from")).toString() == uid || row.value(QStringLiteral("to")).toString() == uid)
            out.append(row);
    }
    return out;
}

// The conversation as the owner sees it: the group, or the other party.
QString scopeOf(const QJsonObject& message, const QString& owner)
{
    if (message.contains(QStringLiteral("gid")))
        return message.value(QStringLiteral("gid")).toString();
    const QString from = message.value(QStringLiteral("from")).toString();
    return from == owner ? message.value(QStringLiteral("to")).toString() : from;
}

QJsonObject historySync(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    bool group = false;
    qint64 after = 0, grantAfter = 0;
    if (!readGroup(request, &group) || !readCursor(request, "after", &after)
        || !readCursor(request, "grantAfter", &grantAfter))
        return Reply::error(kInvalidInput);

    qsizetype budget = kPageBoxChars;
    QJsonArray items;
    qint64 next = after;
    bool more = false;
    for (const QJsonValue& value : state.section(QStringLiteral("archive")).value(QStringLiteral("items")).toArray()) {
        QJsonObject item = value.toObject();
        const qint64 seq = item.value(QStringLiteral("seq")).toInteger();
        if (seq <= after || item.value(QStringLiteral("owner")).toString() != session.uid
            || item.value(QStringLiteral("group")).toBool() != group)
            continue;
        const qsizetype chars = item.value(QStringLiteral("box")).toString().size();
        if (items.size() == kPageSize || (!items.isEmpty() && chars > budget)) {
            more = true;
            break;
        }
        budget -= chars;
        item.remove(QStringLiteral("owner"));
        item.remove(QStringLiteral("group"));
        items.append(item);
        next = qMax(next, seq);
    }

    QJsonArray grants;
    qint64 grantNext = grantAfter;
    bool grantMore = false;
    for (const QJsonValue& value : state.section(QStringLiteral("grants")).value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = value.toObject();
        const qint64 grantSeq = row.value(QStringLiteral("grantSeq")).toInteger();
        if (grantSeq <= grantAfter || row.value(QStringLiteral("owner")).toString() != session.uid
            || row.value(QStringLiteral("target")).toString() != session.deviceKey
            || row.value(QStringLiteral("group")).toBool() != group)
            continue;
        const qsizetype chars = row.value(QStringLiteral("box")).toString().size();
        if (grants.size() == kPageSize || (!(items.isEmpty() && grants.isEmpty()) && chars > budget)) {
            grantMore = true;
            break;
        }
        budget -= chars;
        QJsonObject grant{{QStringLiteral("kind"), QStringLiteral("grant")},
                          {QStringLiteral("key"), row.value(QStringLiteral("grantor"))}};
        for (const char* member : {"from", "id", "scope", "seq", "created", "expires", "box"})
            grant.insert(QLatin1String(member), row.value(QLatin1String(member)));
        grants.append(grant);
        grantNext = qMax(grantNext, grantSeq);
    }
    return Reply::ok({{QStringLiteral("items"), items},
                      {QStringLiteral("next"), next},
                      {QStringLiteral("more"), more},
                      {QStringLiteral("grants"), grants},
                      {QStringLiteral("grantNext"), grantNext},
                      {QStringLiteral("grantMore"), grantMore}});
}

// The messages of the caller's account that another of its devices lacks: sequenced after the
// caller's position for that device and no later than the device's "historyBefore".
QJsonObject historyNeeded(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    bool group = false;
    qint64 after = 0;
    if (!readGroup(request, &group) || !readCursor(request, "after", &after))
        return Reply::error(kInvalidInput);
    const qint64 before = targetBefore(self, session, text(request, "targetKey"), group);
    if (before < 0)
        return Reply::error(kNotFound);

    QJsonArray items;
    qint64 next = after;
    bool more = false;
    for (const QJsonValue& value : messagesOf(state, session.uid, group)) {
        const QJsonObject message = value.toObject();
        const qint64 seq = message.value(QStringLiteral("seq")).toInteger();
        if (seq <= after)
            continue;
        if (seq > before)
            break;
        if (items.size() == kPageSize) {
            more = true;
            break;
        }
        items.append(QJsonObject{{QStringLiteral("seq"), seq},
                                 {QStringLiteral("from"), message.value(QStringLiteral("from"))},
                                 {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                                 {QStringLiteral("scope"), scopeOf(message, session.uid)}});
        next = seq;
    }
    return Reply::ok({{QStringLiteral("items"), items}, {QStringLiteral("more"), more}, {QStringLiteral("next"), next}});
}

// Keeps one sealed grant for another device of the caller's account. What the target device is
// told about the message (sender, id, scope, time) comes from the server's own record of it.
QJsonObject historyGrant(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    bool group = false;
    qint64 seq = 0;
    const QJsonValue box = request.value(QStringLiteral("box"));
    if (!readGroup(request, &group) || !readCursor(request, "seq", &seq) || seq <= 0 || !isBox(box))
        return Reply::error(kInvalidInput);
    const QString target = text(request, "targetKey");
    const qint64 before = targetBefore(self, session, target, group);
    if (before < 0 || seq > before)
        return Reply::error(kNotFound);
    QJsonObject message;
    for (const QJsonValue& value : messagesOf(state, session.uid, group)) {
        if (value.toObject().value(QStringLiteral("seq")).toInteger() == seq) {
            message = value.toObject();
            break;
        }
    }
    if (message.isEmpty())
        return Reply::error(kNotFound);

    // The archive copy's lifetime, so a grant outlives nothing the archive would not keep.
    qint64 expires = message.contains(QStringLiteral("disappears"))
        ? message.value(QStringLiteral("disappears")).toInteger()
        : message.value(QStringLiteral("created")).toInteger() + kGrantSeconds;
    for (const QJsonValue& value : state.section(QStringLiteral("archive")).value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = value.toObject();
        if (item.value(QStringLiteral("seq")).toInteger() == seq && item.value(QStringLiteral("owner")).toString() == session.uid
            && item.value(QStringLiteral("group")).toBool() == group && item.contains(QStringLiteral("expires"))) {
            expires = item.value(QStringLiteral("expires")).toInteger();
            break;
        }
    }

    QJsonObject& section = state.section(QStringLiteral("grants"));
    QJsonArray rows = section.value(QStringLiteral("rows")).toArray();
    // A grant made again (its first reply lost) replaces the earlier one.
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        const QJsonObject row = rows.at(i).toObject();
        if (row.value(QStringLiteral("owner")).toString() == session.uid && row.value(QStringLiteral("target")).toString() == target
            && row.value(QStringLiteral("group")).toBool() == group && row.value(QStringLiteral("seq")).toInteger() == seq
            && row.value(QStringLiteral("grantor")).toString() == session.deviceKey)
            rows.removeAt(i);
    }
    rows.append(QJsonObject{{QStringLiteral("grantSeq"), state.next(QStringLiteral("grantSeq"))},
                            {QStringLiteral("owner"), session.uid},
                            {QStringLiteral("group"), group},
                            {QStringLiteral("target"), target},
                            {QStringLiteral("grantor"), session.deviceKey},
                            {QStringLiteral("seq"), seq},
                            {QStringLiteral("from"), message.value(QStringLiteral("from"))},
                            {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                            {QStringLiteral("scope"), scopeOf(message, session.uid)},
                            {QStringLiteral("created"), message.value(QStringLiteral("created"))},
                            {QStringLiteral("expires"), expires},
                            {QStringLiteral("box"), box}});
    section.insert(QStringLiteral("rows"), rows);
    state.markChanged();
    return Reply::ok();
}

}

void registerHistoryOps(OpTable& table)
{
    table.add(QStringLiteral("history_sync"), historySync);
    table.add(QStringLiteral("history_needed"), historyNeeded);
    table.add(QStringLiteral("history_grant"), historyGrant);
}
