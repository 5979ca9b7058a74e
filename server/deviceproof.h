#pragma once

#include "server/state.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// A device proves it holds the secret of its key by answering a challenge on its sign-in ticket.
namespace DeviceProof {

// Starts a challenge for the device key on the ticket: returns {ephemeral, challenge} and keeps
// only the digest of the expected proof; empty when the key is unusable.
QJsonObject challenge(ServerState& state, const QString& ticketHash, QJsonObject& ticket, const QByteArray& deviceKey);
// Checks a proof of the ticket's outstanding challenge, which it uses up either way. True with
// the device key the challenge was made for.
bool check(ServerState& state, const QString& ticketHash, QJsonObject& ticket, const QJsonValue& challenge,
           const QJsonValue& proof, QString* deviceKey);

} // namespace DeviceProof
