#pragma once

#include <QByteArray>
#include <QString>

// The built-in default chat server. Its certificate text ships empty: the system trust store then
// applies to the default host, as to any other without a configured CA file.
namespace Endpoint {
inline constexpr quint16 kDefaultPort = 8443;
inline QString defaultHost() { return QStringLiteral("chat.zendra.example"); }
inline QByteArray builtInCertificates() { return {}; }
// Where signed releases are fetched from.
inline QString updatesOrigin() { return QStringLiteral("https://updates.zendra.example"); }
}

// The build number this program reports to probes and compares releases by.
namespace Release {
inline constexpr int kBuildNumber = 10400;
}
