#include "server/withdrawals.h"

#include "server/archive.h"
#include "server/groupmessages.h"
#include "server/groupstate.h"
#include "server/messagelog.h"
#include "server/ops.h"
#include "server/wire.h"

#include <QJsonArray>

using namespace Wire;

// Withdrawal requests and each account's withdrawal log. Section "withdrawals": uid -> [events in
// ascending "seq"], an event {kind, seq (the position in that account's log), from, id}. Every
// participant of a withdrawn message gets the event, so each of its devices learns it in order,
// also for messages it never fetched.

namespace {

const QString kSection = QStringLiteral("withdrawals");
constexpr qint64 kWithdrawSeconds = 120;

// The answer when the row needs no more work or is too old to withdraw; empty when it may go.
QJsonObject alreadyOrLate(ServerState& state, const QJsonObject& row)
{
    // A second request (another device, a lost reply) finds the work done.
    if (row.value(QStringLiteral("withdrawn")).toBool())
        return Reply::ok();
    if (state.nowSeconds() - row.value(QStringLiteral("created")).toInteger() > kWithdrawSeconds)
        return Reply::error(QStringLiteral("withdraw_expired"));
    return {};
}

// The request names no group: the sender's id finds the message. Everyone who holds it, and
// everyone in the group now, gets the event.
QJsonObject withdrawGroupMessage(ServerState& state, const QString& uid, const QString& id)
{
    const QJsonObject row = GroupMessages::find(state, uid, id);
    if (row.isEmpty())
        return Reply::error(kNotFound);
    if (const QJsonObject refusal = alreadyOrLate(state, row); !refusal.isEmpty())
        return refusal;
    GroupMessages::markWithdrawn(state, uid, id);
    QStringList told = GroupMessages::recipients(row);
    for (const QString& member :
         GroupState::memberUids(GroupState::group(state, row.value(QStringLiteral("gid")).toString())))
        if (!told.contains(member))
            told.append(member);
    for (const QString& member : told)
        Withdrawals::append(state, member, QStringLiteral("group"), uid, id);
    Archive::redact(state, true, uid, id);
    return Reply::ok();
}

QJsonObject withdrawMessage(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QString kind = text(request, "kind");
    const QJsonValue id = request.value(QStringLiteral("id"));
    if ((kind != QLatin1String("private") && kind != QLatin1String("group")) || !isId(id))
        return Reply::error(kInvalidInput);
    const QString uid = caller.uid();
    if (kind == QLatin1String("group"))
        return withdrawGroupMessage(state, uid, id.toString());

    const qint64 seq = Messages::findSent(state, uid, id.toString());
    const QJsonObject row = seq > 0 ? Messages::find(state, seq) : QJsonObject();
    if (row.isEmpty() || row.value(QStringLiteral("from")).toString() != uid)
        return Reply::error(kNotFound);
    if (const QJsonObject refusal = alreadyOrLate(state, row); !refusal.isEmpty())
        return refusal;

    Messages::markWithdrawn(state, seq);
    const QString to = row.value(QStringLiteral("to")).toString();
    Withdrawals::append(state, uid, kind, uid, id.toString());
    if (to != uid)
        Withdrawals::append(state, to, kind, uid, id.toString());
    Archive::redact(state, false, uid, id.toString());
    return Reply::ok();
}

QJsonObject recalls(ServerState& state, Caller& caller, const QJsonObject& request)
{
    qint64 after = 0;
    if (!readCursor(request, "after", &after))
        return Reply::error(kInvalidInput);
    Page page(state);
    for (const QJsonValue& event : Withdrawals::log(state, caller.uid()))
        if (event.toObject().value(QStringLiteral("seq")).toInteger() > after && !page.add(event))
            break;
    return Reply::ok({{QStringLiteral("events"), page.items()}, {QStringLiteral("more"), page.more()}});
}

}

void Withdrawals::append(ServerState& state, const QString& uid, const QString& kind, const QString& from, const QString& id)
{
    QJsonArray log = state.section(kSection).value(uid).toArray();
    const qint64 seq = log.isEmpty() ? 1 : log.last().toObject().value(QStringLiteral("seq")).toInteger() + 1;
    log.append(QJsonObject{{QStringLiteral("kind"), kind},
                           {QStringLiteral("seq"), seq},
                           {QStringLiteral("from"), from},
                           {QStringLiteral("id"), id}});
    state.put(kSection, uid, log);
}

QJsonArray Withdrawals::log(ServerState& state, const QString& uid)
{
    return state.section(kSection).value(uid).toArray();
}

void registerWithdrawalOps(OpTable& table)
{
    table.add(QStringLiteral("withdraw"), withdrawMessage);
    table.add(QStringLiteral("recalls"), recalls);
}
