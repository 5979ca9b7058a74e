#pragma once

#include "server/state.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The friend activity: every friend request an account sent or received, with what became of
// it, and a friend revision per account that rises with every change a client should reload
// for. Two sections:
//   "friendRevisions" uid -> revision (absent: 0)
//   "friendLog"       uid -> [row] in the order the requests were made
// A row is {id (the request id), peer (the other uid), direction ("in", "out"), status
// ("pending", "accepted", "ignored"), source, sourceGroup? (gid), created, updated, senderKey},
// and with a note the sealed note as the sender sent it (noteId, box | boxes).
namespace FriendLog {

// The server option: off, "contacts" carries no friend revision and the activity ops are
// unknown. Process-wide; on unless zendra-server --friend-activity off (or a test) says so.
void setEnabled(bool on);
bool enabled();

qint64 revision(ServerState& state, const QString& uid);
// Raises the friend revision of each account named.
void raise(ServerState& state, const QStringList& uids);

// A new request from `from` to `to`, in both logs; both revisions rise. `request` holds the
// row's own members (id, source, sourceGroup?, created, senderKey, the note's).
void recordRequest(ServerState& state, const QString& from, const QString& to, const QJsonObject& request);
// The pending request `requestId` from `from` to `to` is now `status`, in both logs; both
// revisions rise. Nothing happens to a request that is not pending.
void decide(ServerState& state, const QString& from, const QString& to, const QString& requestId, const QString& status);

// uid's rows, oldest first; a row's position in it is the activity's paging cursor.
QJsonArray rows(ServerState& state, const QString& uid);

// Account deletion: uid's log and revision go, and its rows in the others' logs.
void forget(ServerState& state, const QString& uid);
// Files the section of an older state file: {"rows": {...}, "revisions": {...}}.
void adoptLegacy(ServerState& state, const QJsonObject& legacy);

} // namespace FriendLog
