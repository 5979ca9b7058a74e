#pragma once

#include "server/state.h"

#include <QJsonObject>
#include <QString>

#include <functional>

// Private messages: one global ascending sequence, every message stored with the boxes its sender
// sealed. Section "messages": seq (ServerState::orderedKey) -> row; section "messageIds":
// "<from>:<id>" -> seq. A row is {seq, from, to, id, key (the sender's account key), senderKey (the sending device),
// created, box | boxes, disappears?, blob?, withdrawn?}. An index by account, kept beside the
// section, lets a page cost what it returns.
namespace Messages {

// Files a new row (all but "seq") under the next sequence number; returns the stored row.
QJsonObject add(ServerState& state, QJsonObject row);
// The row with this seq; empty when there is none.
QJsonObject find(ServerState& state, qint64 seq);
// The seq of the message `from` sent with this id; 0 when there is none.
qint64 findSent(ServerState& state, const QString& from, const QString& id);
// Marks the row withdrawn; false when there is no such row.
bool markWithdrawn(ServerState& state, qint64 seq);
// Calls visit with the rows uid sent or received after seq `after`, in seq order, until it
// returns false.
void forAccount(ServerState& state, const QString& uid, qint64 after, const std::function<bool(const QJsonObject&)>& visit);
// The last sequence number handed out, private and group messages alike.
qint64 lastSeq(const ServerState& state);
int count(ServerState& state);
// Files the section of an older state file: {"rows": [rows], "ids": {...}}.
void adoptLegacy(ServerState& state, const QJsonObject& legacy);

} // namespace Messages
