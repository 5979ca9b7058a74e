#pragma once

#include <QByteArray>
#include <QString>

// A chat server as the sign-in page names it: a host (an address in canonical form, or a
// lower-case host name) and a port. The endpoint text names the server in the settings and the
// credential vault.
struct Endpoint {
    QString host;
    quint16 port = 0;

    QString display() const
    {
        return host.contains(u':') ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                   : QStringLiteral("%1:%2").arg(host).arg(port);
    }

    // The built-in default chat server. Its certificate text ships empty: the system trust store
    // then applies to the default host, as to any other without a configured CA file.
    static constexpr quint16 kDefaultPort = 8443;
    static QString defaultHost() { return QStringLiteral("chat.zendra.example"); }
    static QByteArray builtInCertificates() { return {}; }
    // Where signed releases are fetched from, and the CA pinned for it (PEM; empty when the system
    // trust store applies). Both are fixed by the build.
    static QString updatesOrigin();
    static QByteArray updatesCertificates();
};

// The build number this program reports to probes and compares releases by.
namespace Release {
inline constexpr int kBuildNumber = 10400;
}
