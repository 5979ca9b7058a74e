/*
 * Issues, resolves and forgets share tickets through two maps that mirror each other: one finds
 * the uid by digest, the other the digest by uid. rotate() and forget() must change both together.
 */
#include "server/sharetickets.h"

#include "server/wire.h"

#include <QJsonObject>

namespace {

const QString kSection = QStringLiteral("shares");
const QString kOwners = QStringLiteral("owners");
const QString kCurrent = QStringLiteral("current");

// Returns a copy, empty when the part is absent; changes reach the state only through putPart().
QJsonObject part(ServerState& state, const QString& name)
{
    return state.section(kSection).value(name).toObject();
}

void putPart(ServerState& state, const QString& name, const QJsonObject& value)
{
    state.put(kSection, name, value);
}

}

namespace ShareTickets {

QString rotate(ServerState& state, const QString& uid)
{
    // Must run before the new digest is stored: the old one is found only through the current map,
    // and its owners entry would otherwise go on resolving.
    forget(state, uid);
    const QString ticket = uid + QLatin1Char('.') + Wire::randomHex(16);
    const QString digest = Wire::sha256Hex(ticket.toUtf8());
    QJsonObject owners = part(state, kOwners);
    owners.insert(digest, uid);
    putPart(state, kOwners, owners);
    QJsonObject current = part(state, kCurrent);
    current.insert(uid, digest);
    putPart(state, kCurrent, current);
    return ticket;
}

QString owner(ServerState& state, const QString& ticket)
{
    // Any other length is turned away before hashing.
    if (ticket.size() != kTicketChars)
        return {};
    return part(state, kOwners).value(Wire::sha256Hex(ticket.toUtf8())).toString();
}

void forget(ServerState& state, const QString& uid)
{
    QJsonObject current = part(state, kCurrent);
    const QString digest = current.value(uid).toString();
    if (digest.isEmpty())
        return;
    current.remove(uid);
    putPart(state, kCurrent, current);
    QJsonObject owners = part(state, kOwners);
    owners.remove(digest);
    putPart(state, kOwners, owners);
}

} // namespace ShareTickets
