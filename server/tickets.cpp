/*
 * Issues login tickets and finds them again by digest. issue() hands out the text once, find()
 * turns a presented text back into its digest, and put(), drop() and setStatus() work with that
 * digest. Expired rows can linger until the next issue() purges them, so find() checks the time
 * itself.
 */
#include "server/tickets.h"

#include "server/wire.h"

namespace Tickets {
namespace {
const QString kTickets = QStringLiteral("tickets");

void purge(ServerState& state)
{
    const QJsonObject tickets = state.section(kTickets);
    const qint64 now = state.nowSeconds();
    // Walks its own copy of the section, so dropping rows from the state does not disturb the
    // loop.
    for (auto it = tickets.begin(); it != tickets.end(); ++it)
        if (it.value().toObject().value(QStringLiteral("expires")).toInteger() <= now)
            state.drop(kTickets, it.key());
}
}

QString issue(ServerState& state, const QString& uid)
{
    purge(state);
    const QString ticket = Wire::randomHex(32);
    state.put(kTickets, ServerState::tokenHash(ticket),
              QJsonObject{{QStringLiteral("uid"), uid},
                          {QStringLiteral("stage"), QStringLiteral("login")},
                          {QStringLiteral("expires"), state.nowSeconds() + kTicketSeconds}});
    return ticket;
}

QJsonObject find(ServerState& state, const QJsonValue& text, QString* hash)
{
    if (!text.isString() || text.toString().isEmpty())
        return {};
    *hash = ServerState::tokenHash(text.toString());
    // *hash is already set here, even if the ticket proves unknown or expired; only the returned
    // object tells whether it is live.
    const QJsonObject t = state.section(kTickets).value(*hash).toObject();
    if (t.isEmpty() || t.value(QStringLiteral("expires")).toInteger() <= state.nowSeconds())
        return {};
    return t;
}

void put(ServerState& state, const QString& hash, const QJsonObject& ticket)
{
    state.put(kTickets, hash, ticket);
}

void drop(ServerState& state, const QString& hash)
{
    state.drop(kTickets, hash);
}

void dropAll(ServerState& state, const QString& uid, const QString& stage)
{
    const QJsonObject tickets = state.section(kTickets);
    for (auto it = tickets.begin(); it != tickets.end(); ++it) {
        const QJsonObject t = it.value().toObject();
        if (t.value(QStringLiteral("uid")).toString() == uid
            && (stage.isEmpty() || t.value(QStringLiteral("stage")).toString() == stage))
            state.drop(kTickets, it.key());
    }
}

void setStatus(ServerState& state, const QString& hash, const QString& status)
{
    if (hash.isEmpty())
        return;
    QJsonObject t = state.section(kTickets).value(hash).toObject();
    // A ticket that is gone stays gone: writing here would create a row with a status but no uid
    // or expiry.
    if (t.isEmpty())
        return;
    t.insert(QStringLiteral("pairStatus"), status);
    state.put(kTickets, hash, t);
}

} // namespace Tickets
