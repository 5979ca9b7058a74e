/*
 * Ends an account's sessions either by marking them, so that the next request learns why, or by
 * removing them outright, and resolves a session's device to its account.
 */
#include "server/sessions.h"

#include "server/accountrecords.h"
#include "server/devicerows.h"
#include "server/wire.h"

namespace Sessions {

void markEnded(ServerState& state, const QString& uid, const QString& key, const QString& code,
               const QString& exceptTokenHash)
{
    for (const std::shared_ptr<Session>& s : state.sessions()) {
        // A session already marked keeps its first code, so a later call cannot change the reason
        // its client is given.
        if (s->uid != uid || (!key.isEmpty() && s->deviceKey != key) || s->tokenHash == exceptTokenHash
            || s->extra.contains(QStringLiteral("ended")))
            continue;
        s->extra.insert(QStringLiteral("ended"), code);
    }
}

void drop(ServerState& state, const QString& uid)
{
    state.endSessions([&uid](const Session& s) { return s.uid == uid; });
}

QString activeDevice(ServerState& state, const Session& session, QJsonObject* account)
{
    const QJsonObject acc = AccountRecords::find(state, session.uid);
    const QString status = DeviceRows::status(acc, session.deviceKey);
    // *account is written only for an active device; on a refusal the caller's object stays
    // untouched.
    if (status == DeviceRows::kActive) {
        *account = acc;
        return {};
    }
    return status == DeviceRows::kRevoked ? Wire::kDeviceRevoked : Wire::kUnauthorized;
}

} // namespace Sessions
