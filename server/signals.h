#pragma once

#include "server/state.h"

#include <QJsonObject>

// Typing indicators (in memory only) and delivery and read receipts (section "receipts").
namespace Signals {
// Files the section of an older state file: {"typing": {...}, "receipts": {...}}; typing goes.
void adoptLegacy(ServerState& state, const QJsonObject& legacy);
}
