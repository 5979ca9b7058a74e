#pragma once

#include "server/boxes.h"
#include "server/state.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Group messages, in four sections:
//   "groupMessages"      seq (ServerState::orderedKey) -> row; a row is {seq, gid, epoch, from, id, key (the sender's account
//           key), senderKey (the sending device), created, boxes, disappears?, mentionAll?,
//           blob?, withdrawn?}, "boxes" {uid: box} (per account) or {uid: {device key: box}}
//   "groupMessageIds"    "<from>:<id>" -> seq, so a re-send gets its first answer
//   "groupMessageLast"   "<gid>:<uid>" -> seconds of that member's last message in the group, for slow mode
//   "groupMessageRecent" uid -> [seconds of the account's group messages in the rate window]
// Sequence numbers come from the one "messageSeq" counter the private messages use.
namespace GroupMessages {

// The account's group send rate: at most kRateLimit messages in any kRateWindowSeconds.
inline constexpr int kRateLimit = 30;
inline constexpr qint64 kRateWindowSeconds = 60;

// Stores a new row under a fresh seq (filled in) and notes its sender's send times; returns it.
QJsonObject append(ServerState& state, QJsonObject row);
// Seconds of uid's last message in gid, or -1.
qint64 lastSent(ServerState& state, const QString& gid, const QString& uid);
// The times of uid's group messages since `since`, oldest first.
QList<qint64> sentSince(ServerState& state, const QString& uid, qint64 since);
// The row of the sender's message with that id; empty when there is none.
QJsonObject find(ServerState& state, const QString& from, const QString& id);
// The rows with these seqs, by seq.
QHash<qint64, QJsonObject> rowsAt(ServerState& state, const QSet<qint64>& seqs);
// Marks the row withdrawn; false when there is none.
bool markWithdrawn(ServerState& state, const QString& from, const QString& id);
// The uids a row holds boxes for.
QStringList recipients(const QJsonObject& row);
// The row with this seq; empty when there is none.
QJsonObject at(ServerState& state, qint64 seq);
// Calls visit with the rows holding a box for uid after seq `after`, in seq order, until it
// returns false.
void forAccount(ServerState& state, const QString& uid, qint64 after, const std::function<bool(const QJsonObject&)>& visit);
// The rows holding a box for uid, in seq order.
QJsonArray rowsFor(ServerState& state, const QString& uid);
// The row as the asking device receives it, or {} when it holds no box for that device
// (Boxes::forReader). A withdrawn row goes out as a mark only, without its box.
QJsonObject delivered(const QJsonObject& row, const Boxes::Reader& reader);
// Files the section of an older state file: {"rows": [rows], "ids", "last", "recent"}.
void adoptLegacy(ServerState& state, const QJsonObject& legacy);

} // namespace GroupMessages
