#pragma once

#include "server/state.h"

#include <QString>

// Share tickets: the one current ticket of each account that its friend link carries. A ticket
// is the owner's uid, ".", and 32 random lower-case hex digits (45 characters); the server keeps
// only its SHA-256. State section "shares": {"owners": {digest: uid}, "current": {uid: digest}}.
namespace ShareTickets {

inline constexpr int kTicketChars = 45;

// A new ticket for uid; the one before stops resolving.
QString rotate(ServerState& state, const QString& uid);
// The uid whose current ticket this is; empty for an unknown or replaced ticket.
QString owner(ServerState& state, const QString& ticket);
// Account deletion: uid's ticket goes.
void forget(ServerState& state, const QString& uid);

} // namespace ShareTickets
