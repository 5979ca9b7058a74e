#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QSysInfo>

// The device-key handshake's stateless parts, shared by sign-in and account deletion.
namespace Auth {

// The answer to a device challenge: standard Base64 (44 characters) of HMAC-SHA-256 over the
// challenge text's UTF-8 bytes, keyed by the raw X25519 shared secret of the 32-byte device key
// and the reply's "ephemeral" key. Empty when the reply or the key cannot yield one.
QByteArray prove(const QByteArray& deviceKey, const QJsonObject& challengeReply);

// What a device announces as its name: letters, numbers, blanks and . _ ( ) ' - only, white
// space simplified, at most 24 UTF-16 units; the host name stands in for a blank name and
// this build's platform name ("linux") for one with nothing left.
QString deviceName(const QString& given, const QString& hostName = QSysInfo::machineHostName());

}
