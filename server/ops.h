#pragma once

#include "server/session.h"
#include "server/state.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>

// One server operation: the caller's session (anonymous for public ops), the parsed request.
// Returns the reply object; it must carry a boolean "ok".
using OpFunction = std::function<QJsonObject(ServerState&, Session&, const QJsonObject& request)>;

enum class OpAccess {
    SignedIn, // the table answers "unauthorized" unless the request's "token" names a live session
    Public,   // runs for anyone; the session is the caller's when a valid token came, else anonymous
};

class OpTable {
public:
    struct Entry {
        OpFunction run;
        OpAccess access = OpAccess::SignedIn;
    };
    // A later add() of the same name replaces the earlier one (tests stand in their own ops).
    void add(const QString& name, OpFunction run, OpAccess access = OpAccess::SignedIn);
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

void registerAllOps(OpTable& table);
