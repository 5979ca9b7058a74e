#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// What the text archive keeps of a message, shared by the sending side (archive copies) and the
// reading side (restore and grants between the account's devices).
namespace CloudText {

// The archived members of a plain text record ("text", "quoteFrom", "quoteId", "mentions",
// "disappears", "epoch"), or {} for attachments, relayed media, reactions, withdrawn rows and
// texts that are empty, not text or above 8192 UTF-8 bytes.
QJsonObject textFields(const QJsonObject& message);

// The conversation as `owner` files the message: the group id, else the peer seen from `owner`.
QString scopeFor(const QJsonObject& message, const QString& owner, bool group);

// The first eight members of an archive payload ("purpose" .. "body").
QJsonObject payload(const QString& serverId, const QString& owner, bool group, const QJsonObject& message);

// Standard Base64 ("+" and "/") of the value's text, or empty when it is not valid Base64.
QByteArray decode(const QJsonValue& value);

}
