#pragma once

#include "server/state.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Avatar requests and deliveries waiting for a device. The server never sees an image: it
// passes sealed boxes and knows hashes. State section "avatars":
//   "requests"   "uid/deviceKey" of an answering device -> [{kind, scope, hash, to, targetKey,
//                expires, handed}]
//   "deliveries" "uid/deviceKey" of a receiving device -> [{kind, scope, hash, from, fromKey, box,
//                expires}]
// Both expire; a device's lists are capped, the oldest entry going first.
namespace AvatarQueue {

inline constexpr qint64 kRequestSeconds = 120;
inline constexpr qint64 kDeliverySeconds = 600;
inline constexpr int kMaxPerDevice = 64;

// Queues the request for the device; a request already waiting there is handed out again.
void want(ServerState& state, const QString& uid, const QString& deviceKey, const QJsonObject& request);
// True when the device was handed (or still waits for) this request; it is then used up.
bool answer(ServerState& state, const QString& uid, const QString& deviceKey, const QJsonObject& request);
// Queues a delivery for the device, replacing one of the same avatar version from the same sender.
void deliver(ServerState& state, const QString& uid, const QString& deviceKey, const QJsonObject& delivery);
// What the device has not been handed yet: deliveries are taken out, requests stay until
// answered or expired.
QJsonArray takeDeliveries(ServerState& state, const QString& uid, const QString& deviceKey);
QJsonArray takeRequests(ServerState& state, const QString& uid, const QString& deviceKey);

} // namespace AvatarQueue
