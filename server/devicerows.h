#pragma once

#include "server/state.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The device rows of an account object: {key, status ("active", "pending", "revoked"), created,
// platform, deviceName, historyBefore?}, and while pending {pairingVersion, requestId,
// pairingDigest, expires, confirmed, offerDigest?, ticket}. Pairing nonces, offers and proofs are
// kept only as SHA-256 digests.
namespace DeviceRows {

inline const QString kActive = QStringLiteral("active");
inline const QString kPending = QStringLiteral("pending");
inline const QString kRevoked = QStringLiteral("revoked");

inline constexpr int kMaxActiveDevices = 8;
inline constexpr int kMaxPendingDevices = 8;
inline constexpr qint64 kRequestSeconds = 600; // a pending device's request, and its ticket

QJsonArray of(const QJsonObject& account);
int find(const QJsonArray& devices, const QString& key);
// The row's status, empty when the account has no row for the key.
QString status(const QJsonObject& account, const QString& key);
int activeCount(const QJsonArray& devices);
QJsonArray activeKeys(const QJsonArray& devices);
// The pending row of a version 2 request with this id and key, or -1.
int findRequest(const QJsonArray& devices, const QString& requestId, const QString& key);
// Replaces row `index` of the account object (the caller saves the account).
void replace(QJsonObject& account, int index, const QJsonObject& row);
// Makes a pending row active; an error code ("device_limit") when it may not be. Tells the
// request's ticket "approved" and saves the account.
QString activate(ServerState& state, QJsonObject& account, int index);
// Takes a pending row out of the list and tells its ticket `status` (also "revoked", which keeps
// the row as revoked). Saves the account.
void endRequest(ServerState& state, QJsonObject& account, int index, const QString& status);
// Sets how far back the device lacks history: the last seq of private ("direct") and of group
// messages sealed before it joined. Saves the account; false when uid has no such device.
bool setHistoryBefore(ServerState& state, const QString& uid, const QString& key, qint64 direct, qint64 group);
// What device_list shows of a row: no ticket or offer digest, the request id only for version 2.
QJsonObject listed(const QJsonObject& account, const QJsonObject& row);

} // namespace DeviceRows
