#pragma once

#include <QJsonObject>
#include <QString>

// Records that message withdrawal leaves in the account store, and the rule that tells which
// conversation a message record belongs to.
namespace History {

// True when the store's "withdrawn" marks hold the message `row` of `kind` ("private" or "group").
bool wasWithdrawn(const QJsonObject& store, const QString& kind, const QJsonObject& row);

// Sets the mark that wasWithdrawn tests; marks are never taken back.
void markWithdrawn(QJsonObject& store, const QString& kind, const QJsonObject& row);

// What stays of a withdrawn message: its identity, place and lifetime, an empty text and
// the withdrawn status; content, quote, attachment and delivery marks are dropped.
QJsonObject placeholder(const QJsonObject& row);

// The conversation id of a message record: the group id; for a private record the peer, which is
// "to" for the own messages (the own uid in the self-chat) and "from" for everyone else's.
QString scopeOf(bool group, const QJsonObject& row, const QString& ownUid);

}
