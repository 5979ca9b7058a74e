#pragma once

#include "server/state.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Accounts, the user-name index and the server's own identity. Sections:
//   "accounts"  uid -> account {uid, username, password (Argon2id string), key, recoveryKey,
//               created, devices: [device rows in the order they joined] (server/devicerows.h)}
//   "usernames" user name -> uid
//   "server"    {instanceId}
namespace AccountRecords {

// The server instance id: 32 lower-case hex digits, made once and kept with the state.
QString serverId(ServerState& state);

// The account with this uid, with its expired requests dropped; empty when there is none.
QJsonObject find(ServerState& state, const QString& uid);
bool exists(ServerState& state, const QString& uid);
// A new account: its row and its user name. False when the uid or the name is taken.
bool add(ServerState& state, const QJsonObject& account);
// Replaces an existing account's row (its user name stays what it was).
void put(ServerState& state, const QJsonObject& account);
void remove(ServerState& state, const QString& uid);
QStringList uids(ServerState& state);

// The uid a login identity names ("username:NAME", "@NAME", "uid:UID", or a bare uid or user name);
// empty when it names no account.
QString lookup(ServerState& state, const QString& identity);
QString newUid(ServerState& state);
// The error code that refuses this user name for a new account; empty when it may be used.
QString usernameProblem(ServerState& state, const QString& username);

} // namespace AccountRecords
