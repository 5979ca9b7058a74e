#include "server/tickets.h"

#include "server/wire.h"

namespace Tickets {
namespace {
const QString kTickets = QStringLiteral("tickets");

void purge(ServerState& state)
{
    QJsonObject& tickets = state.section(kTickets);
    const qint64 now = state.nowSeconds();
    for (auto it = tickets.begin(); it != tickets.end();) {
        if (it.value().toObject().value(QStringLiteral("expires")).toInteger() <= now) {
            it = tickets.erase(it);
            state.markChanged();
        } else {
            ++it;
        }
    }
}
}

QString issue(ServerState& state, const QString& uid)
{
    purge(state);
    const QString ticket = Wire::randomHex(32);
    state.section(kTickets).insert(ServerState::tokenHash(ticket),
                                   QJsonObject{{QStringLiteral("uid"), uid},
                                               {QStringLiteral("stage"), QStringLiteral("login")},
                                               {QStringLiteral("expires"), state.nowSeconds() + kTicketSeconds}});
    state.markChanged();
    return ticket;
}

QJsonObject find(ServerState& state, const QJsonValue& text, QString* hash)
{
    if (!text.isString() || text.toString().isEmpty())
        return {};
    *hash = ServerState::tokenHash(text.toString());
    const QJsonObject t = state.section(kTickets).value(*hash).toObject();
    if (t.isEmpty() || t.value(QStringLiteral("expires")).toInteger() <= state.nowSeconds())
        return {};
    return t;
}

void put(ServerState& state, const QString& hash, const QJsonObject& ticket)
{
    state.section(kTickets).insert(hash, ticket);
    state.markChanged();
}

void drop(ServerState& state, const QString& hash)
{
    if (state.section(kTickets).contains(hash)) {
        state.section(kTickets).remove(hash);
        state.markChanged();
    }
}

void dropAll(ServerState& state, const QString& uid, const QString& stage)
{
    QJsonObject& tickets = state.section(kTickets);
    for (auto it = tickets.begin(); it != tickets.end();) {
        const QJsonObject t = it.value().toObject();
        if (t.value(QStringLiteral("uid")).toString() == uid
            && (stage.isEmpty() || t.value(QStringLiteral("stage")).toString() == stage)) {
            it = tickets.erase(it);
            state.markChanged();
        } else {
            ++it;
        }
    }
}

void setStatus(ServerState& state, const QString& hash, const QString& status)
{
    if (hash.isEmpty())
        return;
    QJsonObject& tickets = state.section(kTickets);
    QJsonObject t = tickets.value(hash).toObject();
    if (t.isEmpty())
        return;
    t.insert(QStringLiteral("pairStatus"), status);
    tickets.insert(hash, t);
    state.markChanged();
}

} // namespace Tickets
