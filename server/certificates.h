#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

// The development CA the server makes for itself, and the server certificate it signs.
struct DevCertificates {
    QSslCertificate ca;
    QSslCertificate leaf; // names IP 127.0.0.1, IP ::1 and DNS localhost
    QSslKey leafKey;

    // Loads ca.pem, ca-key.pem, server.pem and server-key.pem from dir, making afresh whatever is
    // missing, unreadable, near its expiry or no longer signed by the CA. Keys are written 0600.
    bool ensure(const QString& dir, QString* error);

    // What a listener presents: the leaf and the CA, TLS 1.2 or later, no client certificates.
    QSslConfiguration configuration() const;

    static QString caFileName() { return QStringLiteral("ca.pem"); }

    // A fresh CA (certificate and key as PEM) that signed nothing; for "wrong CA" checks.
    static bool makeCa(QByteArray* certPem, QByteArray* keyPem, QString* error);
};
