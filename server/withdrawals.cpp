#include "server/accountstate.h"
#include "server/groupmessages.h"
#include "server/groupstate.h"
#include "server/ops.h"

#include <QJsonArray>

using namespace AccountState;

// Withdrawal requests and each account's withdrawal log. Section "withdrawals": uid -> [events in
// ascending "seq"], an event {kind, seq (the position in that account's log), from, id}. Every
// participant of a withdrawn message gets the event, so each of its devices learns it in order,
// also for messages it never fetched.

namespace {

const QString kInvalidInput = QStringLiteral("invalid_input");
constexpr qint64 kWithdrawSeconds = 120;
constexpr int kMaxIdChars = 64;
constexpr int kPageSize = 100;

void appendEvent(ServerState& state, const QString& uid, const QString& kind, const QString& from, const QString& id)
{
    QJsonObject& section = state.section(QStringLiteral("withdrawals"));
    QJsonArray log = section.value(uid).toArray();
    const qint64 seq = log.isEmpty() ? 1 : log.last().toObject().value(QStringLiteral("seq")).toInteger() + 1;
    log.append(QJsonObject{{QStringLiteral("kind"), kind},
                           {QStringLiteral("seq"), seq},
                           {QStringLiteral("from"), from},
                           {QStringLiteral("id"), id}});
    section.insert(uid, log);
}

// The cloud copies go with the message: the items stay (their owners' cursors rely on them) but
// hold nothing to open any more.
void redactArchive(ServerState& state, bool group, const QString& from, const QString& id)
{
    QJsonObject& section = state.section(QStringLiteral("archive"));
    QJsonArray items = section.value(QStringLiteral("items")).toArray();
    bool touched = false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        QJsonObject item = items.at(i).toObject();
        if (item.value(QStringLiteral("group")).toBool() != group
            || item.value(QStringLiteral("from")).toString() != from
            || item.value(QStringLiteral("id")).toString() != id)
            continue;
        item.insert(QStringLiteral("kind"), QStringLiteral("redacted"));
        item.remove(QStringLiteral("box"));
        items.replace(i, item);
        touched = true;
    }
    if (touched)
        section.insert(QStringLiteral("items"), items);
}

// The request names no group: the sender's id finds the message. Everyone who holds it, and
// everyone in the group now, gets the event.
QJsonObject withdrawGroupMessage(ServerState& state, const QString& uid, const QString& id)
{
    const QJsonObject row = GroupMessages::find(state, uid, id);
    if (row.isEmpty())
        return Reply::error(QStringLiteral("not_found"));
    if (row.value(QStringLiteral("withdrawn")).toBool())
        return Reply::ok();
    if (state.nowSeconds() - row.value(QStringLiteral("created")).toInteger() > kWithdrawSeconds)
        return Reply::error(QStringLiteral("withdraw_expired"));
    GroupMessages::markWithdrawn(state, uid, id);
    QStringList told = GroupMessages::recipients(row);
    for (const QString& member :
         GroupState::memberUids(GroupState::group(state, row.value(QStringLiteral("gid")).toString())))
        if (!told.contains(member))
            told.append(member);
    for (const QString& member : told)
        appendEvent(state, member, QStringLiteral("group"), uid, id);
    redactArchive(state, true, uid, id);
    state.markChanged();
    return Reply::ok();
}

QJsonObject withdrawMessage(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    const QString kind = text(request, "kind");
    const QJsonValue id = request.value(QStringLiteral("id"));
    if ((kind != QLatin1String("private") && kind != QLatin1String("group")) || !id.isString()
        || id.toString().isEmpty() || id.toString().size() > kMaxIdChars)
        return Reply::error(kInvalidInput);
    const QString uid = session.uid;
    if (kind == QLatin1String("group"))
        return withdrawGroupMessage(state, uid, id.toString());

    QJsonObject& messages = state.section(QStringLiteral("messages"));
    const qint64 seq = messages.value(QStringLiteral("ids")).toObject().value(uid + u':' + id.toString()).toInteger();
    QJsonArray rows = messages.value(QStringLiteral("rows")).toArray();
    qsizetype index = -1;
    for (qsizetype i = 0; seq > 0 && i < rows.size(); ++i) {
        const QJsonObject row = rows.at(i).toObject();
        if (row.value(QStringLiteral("seq")).toInteger() == seq && row.value(QStringLiteral("from")).toString() == uid) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return Reply::error(QStringLiteral("not_found"));
    QJsonObject row = rows.at(index).toObject();
    // A second request (another device, a lost reply) finds the work done.
    if (row.value(QStringLiteral("withdrawn")).toBool())
        return Reply::ok();
    if (state.nowSeconds() - row.value(QStringLiteral("created")).toInteger() > kWithdrawSeconds)
        return Reply::error(QStringLiteral("withdraw_expired"));

    row.insert(QStringLiteral("withdrawn"), true);
    rows.replace(index, row);
    messages.insert(QStringLiteral("rows"), rows);
    const QString to = row.value(QStringLiteral("to")).toString();
    appendEvent(state, uid, kind, uid, id.toString());
    if (to != uid)
        appendEvent(state, to, kind, uid, id.toString());
    redactArchive(state, false, uid, id.toString());
    state.markChanged();
    return Reply::ok();
}

QJsonObject recalls(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    qint64 after = 0;
    if (!readCursor(request, "after", &after))
        return Reply::error(kInvalidInput);
    QJsonArray page;
    bool more = false;
    for (const QJsonValue& event : state.section(QStringLiteral("withdrawals")).value(session.uid).toArray()) {
        if (event.toObject().value(QStringLiteral("seq")).toInteger() <= after)
            continue;
        if (page.size() == kPageSize) {
            more = true;
            break;
        }
        page.append(event);
    }
    return Reply::ok({{QStringLiteral("events"), page}, {QStringLiteral("more"), more}});
}

}

void registerWithdrawalOps(OpTable& table)
{
    table.add(QStringLiteral("withdraw"), withdrawMessage);
    table.add(QStringLiteral("recalls"), recalls);
}
