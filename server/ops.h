#pragma once

#include "server/boxes.h"
#include "server/session.h"
#include "server/state.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>

// One server operation: the caller's session (anonymous for public ops), the parsed request.
// Returns the reply object; it must carry a boolean "ok".
using OpFunction = std::function<QJsonObject(ServerState&, Session&, const QJsonObject& request)>;

// The caller of an op that needs an active device: its session and its account, as the table
// found them before the op runs.
struct Caller {
    Session& session;
    QJsonObject account; // a copy: an op that edits it saves it with AccountRecords::put

    const QString& uid() const { return session.uid; }
    const QString& deviceKey() const { return session.deviceKey; }
    Boxes::Reader reader() const
    {
        return {session.uid, session.deviceKey, account.value(QStringLiteral("key")).toString()};
    }
};
using CallerOpFunction = std::function<QJsonObject(ServerState&, Caller&, const QJsonObject& request)>;

enum class OpAccess {
    ActiveDevice, // as SignedIn, and the session's device must be active in its account: otherwise
                  // "unauthorized" (no such account or device) or "device_revoked"
    SignedIn,     // the table answers "unauthorized" unless the request's "token" names a live session
    Public,       // runs for anyone; the session is the caller's when a valid token came, else anonymous
};

class OpTable {
public:
    struct Entry {
        OpFunction run;
        OpAccess access = OpAccess::SignedIn;
    };
    // A later add() of the same name replaces the earlier one (tests stand in their own ops).
    void add(const QString& name, OpFunction run, OpAccess access = OpAccess::SignedIn);
    // An op of an active device (OpAccess::ActiveDevice).
    void add(const QString& name, CallerOpFunction run);
    void remove(const QString& name) { m_ops.remove(name); }
    const Entry* find(const QString& name) const;
    bool contains(const QString& name) const { return m_ops.contains(name); }

private:
    QHash<QString, Entry> m_ops;
};

namespace Reply {
inline QJsonObject ok(QJsonObject members = {})
{
    members.insert(QStringLiteral("ok"), true);
    return members;
}
inline QJsonObject error(const QString& code)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}};
}
// Not a reply: the op waits for password work (Passwords::hashed, matches) and is run again from
// the start once that is done, so what it did before returning this must be safe to do twice.
inline QJsonObject later()
{
    return {{QStringLiteral("later"), true}};
}
inline bool isLater(const QJsonObject& reply)
{
    return reply.size() == 1 && reply.value(QStringLiteral("later")) == QJsonValue(true);
}
}

// Each file of ops fills the table from one function; registerAllOps calls them all. Add yours to
// both lists. (An explicit list, because a static library drops self-registering objects.)
void registerCoreOps(OpTable& table); // server/core.cpp
void registerAccountOps(OpTable& table); // server/accounts.cpp
void registerDeviceOps(OpTable& table); // server/devices.cpp
void registerRecoveryOps(OpTable& table); // server/recovery.cpp
void registerPairingOps(OpTable& table); // server/pairing.cpp
void registerContactOps(OpTable& table); // server/contacts.cpp
void registerMessageOps(OpTable& table); // server/messages.cpp
void registerWithdrawalOps(OpTable& table); // server/withdrawals.cpp
void registerHistoryOps(OpTable& table); // server/history.cpp
void registerSignalOps(OpTable& table); // server/signals.cpp
void registerStrangerOps(OpTable& table); // server/strangers.cpp
void registerGroupOps(OpTable& table); // server/groups.cpp
void registerGroupMessageOps(OpTable& table); // server/groupsend.cpp
void registerGroupAdminOps(OpTable& table); // server/groupadmin.cpp
void registerAvatarOps(OpTable& table); // server/avatars.cpp
void registerFriendOps(OpTable& table); // server/friends.cpp
void registerPushOps(OpTable& table); // server/push.cpp
void registerProfileOps(OpTable& table); // server/profiles.cpp
void registerBlobOps(OpTable& table); // server/blobs.cpp
void registerRelayOps(OpTable& table); // server/relay.cpp
void registerModerationOps(OpTable& table); // server/moderation.cpp

void registerAllOps(OpTable& table);
