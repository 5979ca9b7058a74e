#pragma once

#include "bench/measure.h"
#include "server/certificates.h"

#include <QNetworkProxy>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>

#include <memory>

// The physical limit beside the relay: one TLS stream on loopback, from a sender on a thread of
// its own to this thread, with the reference server's certificate, CA and TLS settings. MB/s of
// `bytes` from the connection's start to the last byte read; -1 when it fails.
inline double tlsStreamMBps(const QString& certificateFolder, qint64 bytes)
{
    static constexpr qint64 Block = 1024 * 1024;
    DevCertificates certificates;
    QString error;
    if (!certificates.ensure(certificateFolder, &error))
        return -1;
    QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
    serving.setLocalCertificateChain({certificates.leaf, certificates.ca});
    serving.setPrivateKey(certificates.leafKey);
    serving.setProtocol(QSsl::TlsV1_2OrLater);
    serving.setPeerVerifyMode(QSslSocket::VerifyNone);

    QThread thread;
    auto listener = std::make_unique<QSslServer>();
    listener->setSslConfiguration(serving);
    if (!listener->listen(QHostAddress::LocalHost, 0))
        return -1;
    const quint16 port = listener->serverPort();
    listener->moveToThread(&thread);
    const QByteArray block(Block, 'z');
    QObject::connect(listener.get(), &QSslServer::pendingConnectionAvailable, listener.get(), [&, server = listener.get()] {
        QTcpSocket* socket = server->nextPendingConnection();
        auto sent = std::make_shared<qint64>(0);
        auto feed = [socket, sent, &block, bytes] {
            while (*sent < bytes && socket->bytesToWrite() < 4 * Block) {
                const qint64 n = qMin<qint64>(Block, bytes - *sent);
                socket->write(block.constData(), n);
                *sent += n;
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
        feed();
    });
    thread.start();

    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setProtocol(QSsl::TlsV1_2OrLater);
    trusting.setPeerVerifyMode(QSslSocket::VerifyPeer);
    trusting.setCaCertificates({certificates.ca});
    QSslSocket reader;
    reader.setProxy(QNetworkProxy::NoProxy);
    reader.setSslConfiguration(trusting);
    qint64 received = 0;
    QObject::connect(&reader, &QSslSocket::readyRead, [&] { received += reader.readAll().size(); });
    const auto start = Measure::Clock::now();
    reader.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    const bool done = Measure::spinUntil([&] { return received >= bytes; }, 120000);
    const double seconds = Measure::secondsSince(start);
    reader.abort();
    listener.release()->deleteLater(); // with its sockets, on its thread as it ends
    thread.quit();
    thread.wait();
    return done ? double(bytes) / 1e6 / seconds : -1;
}
