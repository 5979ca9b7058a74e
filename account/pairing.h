#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The zendra:// links that carry a device into an account (the pairing link a new device shows,
// the offer link a trusted device hands over), and the field checks they and the sign-in share.
namespace PairingLink {

using Items = QList<QPair<QString, QString>>;

// Longer links are never read: a reader hands over whatever it scanned.
inline constexpr qsizetype kMaxLength = 1500;

// Server instance id of 32 and nonce of 64 lower-case hex digits, a uid of 1 to 12 digits and a
// key that decodes from standard Base64 to exactly 32 bytes.
bool validFields(const QString& serverId, const QString& nonce, const QString& key, const QString& uid);

// "zendra://<authority><path>" with these query items in this order, fully percent-encoded and
// every "+" written "%2B", so a key's "+" survives readers that take "+" for a blank.
QString write(const QString& authority, const Items& items, const QString& path = QString());

// The fully decoded query items of a link of at most kMaxLength characters that parses in strict
// mode with exactly this authority (case-sensitive), exactly this path and no fragment. False
// otherwise, `items` then unspecified.
bool read(const QString& link, const QString& authority, Items& items, const QString& path = QString());

// The value of the first item called `name`, or empty.
QString item(const Items& items, const QString& name);

}
