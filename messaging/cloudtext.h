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

// What a restore page did with one archive item or grant, in the order it checks them.
enum class Restore {
    Filed,             // restored into the history
    Incomplete,        // no seq, sender, id or scope
    Blocked,           // from (or, private, with) a blocked account
    Redacted,          // the server's stand-in for a withdrawn copy
    Present,           // the history holds the message already
    Withdrawn,         // the withdrawal log names it
    Expired,           // the archived copy ran out (or has no end)
    OtherRecoveryKey,  // an archive copy sealed to another recovery key
    NoArchiveKey,      // an archive copy while this session holds no archive key
    AuthorUnavailable, // a grant from a device that is not an active one of this account
    OtherKind,         // neither an archive copy nor a grant
    DecryptionFailed,  // the box does not open
    BindingRejected,   // opened, but made for another server, account, kind, message or key
    Held,              // bound, waiting for its device to be trusted
    TextRejected,      // bound and trusted, but no plain text
    Disappeared,       // a disappearing message whose time has passed
};

// The event-log line of a reason worth one; empty for the others.
QString logLine(Restore reason);

}
