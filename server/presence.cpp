#include "server/presence.h"

#include <QHash>

namespace {

using LastRequests = QHash<QString, qint64>; // uid -> ms since the epoch

LastRequests& lastRequests(ServerState& state)
{
    return state.derived<LastRequests>(QStringLiteral("presence"));
}

}

namespace Presence {

void touch(ServerState& state, const QString& uid)
{
    if (!uid.isEmpty())
        lastRequests(state).insert(uid, state.nowMs());
}

bool online(ServerState& state, const QString& uid)
{
    const qint64 last = lastRequests(state).value(uid, 0);
    if (last == 0 || state.nowMs() - last > kOnlineMs)
        return false;
    // Signing out ends the sessions; that is offline at once, not a minute later.
    for (const auto& session : state.sessions())
        if (session->uid == uid && !session->extra.contains(QStringLiteral("ended")))
            return true;
    return false;
}

qint64 lastSeen(ServerState& state, const QString& uid)
{
    return lastRequests(state).value(uid, 0) / 1000;
}

} // namespace Presence
