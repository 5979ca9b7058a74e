#pragma once

#include "server/session.h"
#include "server/state.h"

#include <QString>

// Ending the sessions of an account, and who the caller of a signed-in op is.
namespace Sessions {

// Marks the sessions of uid (of its device `key` only, when key is not empty), but the one with
// exceptTokenHash, as ended with `code`: their next signed-in request gets that code and ends
// them (the op table).
void markEnded(ServerState& state, const QString& uid, const QString& key, const QString& code,
               const QString& exceptTokenHash = QString());
// Removes every session of uid at once.
void drop(ServerState& state, const QString& uid);

// The refusal of a session whose device is not active in its account: "unauthorized" (no such
// account or device) or "device_revoked"; empty when the device is active, with its account in
// *account.
QString activeDevice(ServerState& state, const Session& session, QJsonObject* account);

} // namespace Sessions
