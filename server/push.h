#pragma once

#include "server/state.h"

#include <QString>

// Push registrations, one per device of an account (section "push": uid -> device key -> the
// registration and its settings). The server never pushes; it keeps what a push service would need.
namespace Push {
// The longest push token accepted, in characters (APNs and FCM tokens are far shorter).
constexpr qsizetype kMaxTokenLength = 4096;
// The longest muted list accepted: a client with more asks for no pushes at all instead.
constexpr qsizetype kMaxMutedEntries = 1024;

QJsonObject registration(ServerState& state, const QString& uid, const QString& deviceKey);
void forgetDevice(ServerState& state, const QString& uid, const QString& deviceKey);
void forget(ServerState& state, const QString& uid);
}
