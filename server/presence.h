#pragma once

#include "server/state.h"

#include <QString>

// When each account last made a signed-in request. Kept in memory only: writing the state file
// on every request would cost more than presence is worth, so a restarted server knows nobody's
// last-seen time until they come back.
namespace Presence {

// How recent a request must be for its account to count as online; the client polls every 2 s.
inline constexpr qint64 kOnlineMs = 60000;

// A signed-in request of uid arrived now.
void touch(ServerState& state, const QString& uid);
// A live session of uid made a request within kOnlineMs.
bool online(ServerState& state, const QString& uid);
// The time of uid's last request in seconds since the epoch; 0 when unknown.
qint64 lastSeen(ServerState& state, const QString& uid);

} // namespace Presence
