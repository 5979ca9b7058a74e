/*
 * Runs the server inside the test process, on the test's own event loop or on a thread kept for
 * it, and offers two ways in: a configured ChatClient or raw lines over TLS. The constructor
 * brings the server up through start(), which opens the listener first and then lifts the limits
 * that many accounts on one address would hit. With a thread of its own, the server is made, used
 * and destroyed there through onServerThread(). exchange() spins a local event loop, which also
 * lets a server sharing that loop answer.
 */
#include "tests/support/testserver.h"

#include "core/chatclient.h"
#include "core/clock.h"
#include "server/passwords.h"
#include "server/certificates.h"
#include "server/files.h"
#include "server/relay.h"
#include "server/signuplimits.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

TestServer::TestServer(const QString& dataDir, Loop loop)
{
    // Interactive-cost Argon2id takes half a second per sign-up; tests need accounts, not hardness.
    Passwords::setLightHashing(true);
    if (loop == Loop::Shared) {
        start(dataDir);
        return;
    }
    m_thread = std::make_unique<QThread>();
    // A plain object with no work of its own: invokeMethod needs a receiver whose thread decides
    // where the work runs.
    m_anchor = std::make_unique<QObject>();
    m_anchor->moveToThread(m_thread.get());
    m_thread->start();
    // Made there, its sockets, timers and database connection belong to that thread.
    onServerThread([&] { start(dataDir); });
}

TestServer::~TestServer()
{
    if (!m_thread)
        return;
    // This must come before quit(): once the thread's loop has ended, a blocking queued call would
    // wait forever.
    onServerThread([&] { m_server.reset(); });
    m_thread->quit();
    m_thread->wait();
    m_anchor.reset(); // its thread has ended: nothing of it can still run
}

void TestServer::start(const QString& dataDir)
{
    m_server = std::make_unique<ZendraServer>();
    m_server->hooks().setRecording(true);
    m_server->state().setClock([] { return Clock::nowMs(); });
    // Every client of a test comes from 127.0.0.1: shares per address would count them as one.
    m_server->setHashesPerAddress(1 << 20);
    m_server->setUploadCaps(ZendraServer::kUploadsPerSession, ZendraServer::kUploadBytes, ZendraServer::kUploadsPerAccount,
                            1 << 20, ZendraServer::kUploadBytesPerAccount, ZendraServer::kUploadBytes);
    // Two, so that handshakes still overlap, without a pool per test the size of the machine.
    m_server->setIoThreads(2);
    // Port 0 lets the system pick a free port, which port() reports afterwards. On failure ok()
    // stays false and error() has the reason.
    m_ok = m_server->start(QHostAddress::LocalHost, 0, dataDir, &m_error);
    if (!m_ok) {
        qWarning().noquote() << "test server did not start:" << m_error;
        return;
    }
    // Kept with the state, which start() loads.
    Relay::Limits& relay = Relay::limits(m_server->state());
    // Lets one address fill the whole relay buffer, since all clients here share an address.
    relay.addressBufferBytes = relay.bufferBytes;
    SignupLimits::of(m_server->state()).setPerHour(1 << 20);
}

void TestServer::onServerThread(const std::function<void()>& work)
{
    if (!m_thread)
        return work();
    // Blocking keeps the caller's by-reference captures alive while `work` uses them. Called from
    // the server thread itself, it would deadlock.
    QMetaObject::invokeMethod(m_anchor.get(), work, Qt::BlockingQueuedConnection);
}

void TestServer::configure(ChatClient& client) const
{
    client.configure(host(), port(), caFile());
}

QString TestServer::createSession(const QString& uid, const QString& deviceKey)
{
    return m_server->state().createSession(uid, deviceKey);
}

QString TestServer::otherCaFile()
{
    static QTemporaryDir dir;
    // Initialised once per process, a failure included: later calls then return the same empty
    // path. `dir` is declared first because the lambda writes into it.
    static const QString path = [] {
        QByteArray cert, key;
        QString error;
        const QString file = dir.filePath(QStringLiteral("other-ca.pem"));
        if (!dir.isValid() || !DevCertificates::makeCa(&cert, &key, &error)
            || !ServerFiles::write(file, cert, false, &error)) {
            qWarning().noquote() << "cannot make the other CA:" << error;
            return QString();
        }
        return file;
    }();
    return path;
}

TestServer::Exchange TestServer::exchange(const QList<QByteArray>& writes, const QString& caFile, int timeoutMs,
                                          const QString& from) const
{
    Exchange result;
    QSslSocket socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setCaCertificates(QSslCertificate::fromPath(caFile.isEmpty() ? this->caFile() : caFile, QSsl::Pem));
    socket.setSslConfiguration(tls);
    socket.setProxy(QNetworkProxy::NoProxy);

    QEventLoop loop;
    QByteArray pending;
    // The count of received lines picks the next write: none received sends writes[0], one
    // received sends writes[1]. Past the last write it only listens.
    auto writeNext = [&] {
        if (result.lines.size() < writes.size())
            socket.write(writes.at(result.lines.size()));
    };
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, writeNext);
    QObject::connect(&socket, &QSslSocket::readyRead, &loop, [&] {
        pending += socket.readAll();
        qsizetype newline;
        // One read can hold several lines or part of one: "a\nb" yields "a\n" and keeps "b" for
        // the next read.
        while ((newline = pending.indexOf('\n')) >= 0) {
            result.lines.append(pending.left(newline + 1));
            pending.remove(0, newline + 1);
            writeNext();
        }
    });
    // The errors are recorded but not ignored, so the handshake still fails.
    QObject::connect(&socket, &QSslSocket::sslErrors, &loop, [&](const QList<QSslError>& errors) {
        if (result.tlsError.isEmpty() && !errors.isEmpty())
            result.tlsError = errors.first().errorString();
    });
    QObject::connect(&socket, &QSslSocket::disconnected, &loop, [&] {
        result.closedByServer = true;
        loop.quit();
    });
    QObject::connect(&socket, &QSslSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            result.closedByServer = true;
        loop.quit();
    });
    // Limits the exchange as a whole, not the wait for each line.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!from.isEmpty())
        socket.bind(QHostAddress(from));
    socket.connectToHostEncrypted(host(), port());
    loop.exec();

    // Bytes without a closing newline become the last entry.
    pending += socket.readAll();
    if (!pending.isEmpty())
        result.lines.append(pending);
    return result;
}

QJsonObject TestServer::call(const QJsonObject& request, const QString& from) const
{
    const Exchange ex = exchange({QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n'}, {}, 5000, from);
    return ex.lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(ex.lines.first()).object();
}
