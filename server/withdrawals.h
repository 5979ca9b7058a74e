#pragma once

#include "server/state.h"

#include <QJsonArray>
#include <QString>

// Each account's withdrawal log, section "withdrawals" (server/withdrawals.cpp).
namespace Withdrawals {

// Appends an event {kind, seq, from, id} to uid's log, seq one past its last.
void append(ServerState& state, const QString& uid, const QString& kind, const QString& from, const QString& id);
// uid's events in ascending seq.
QJsonArray log(ServerState& state, const QString& uid);

}
