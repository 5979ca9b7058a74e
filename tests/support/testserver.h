#pragma once

#include "server/server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class ChatClient;
class QThread;

// The reference server in process on 127.0.0.1, an ephemeral port and a CA made for it, with
// request recording on and its clock following the client's (tests/support/testclock.h).
// Server and clients share the test's thread: wait with QSignalSpy::wait or QTRY_*, never with
// blocking socket calls. Benchmarks give the server a thread of its own, so that what they time
// on theirs is the client's.
class TestServer {
public:
    enum class Loop { Shared, OwnThread };
    // Without a data folder the CA and state live in a temporary folder and are not saved.
    explicit TestServer(const QString& dataDir = QString(), Loop loop = Loop::Shared);
    ~TestServer();
    // With its own thread: runs `work` there and returns when it is done. State and hooks are
    // read and changed directly only while no request is under way.
    void onServerThread(const std::function<void()>& work);

    bool ok() const { return m_ok; }
    const QString& error() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_server->port(); }
    QString caFile() const { return m_server->caCertificatePath(); }
    ZendraServer& server() { return *m_server; }
    ServerHooks& hooks() { return m_server->hooks(); }
    ServerState& state() { return m_server->state(); }

    void configure(ChatClient& client) const;
    // A session for uid made directly in state, for tests that run before sign-in exists.
    QString createSession(const QString& uid, const QString& deviceKey = QString());

    // A PEM CA (made once per process) that signed nothing this server presents.
    static QString otherCaFile();

    // A raw TLS exchange: writes[0] once the handshake is done, writes[i] after the i-th line
    // received; ends when the server closes or after timeoutMs. `from` is another loopback
    // source address (127.0.0.2 and up), for what the server counts per address.
    struct Exchange {
        QList<QByteArray> lines; // received, newlines included; a trailing partial line too
        bool closedByServer = false;
        QString tlsError;        // the first certificate error, when the handshake failed on one
    };
    Exchange exchange(const QList<QByteArray>& writes, const QString& caFile = QString(), int timeoutMs = 5000,
                      const QString& from = QString()) const;
    // One plain request (sent exactly as given) and its parsed reply; {} without a JSON object.
    QJsonObject call(const QJsonObject& request, const QString& from = QString()) const;

private:
    void start(const QString& dataDir);

    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_anchor; // lives on m_thread, the context of work sent there
    std::unique_ptr<ZendraServer> m_server;
    bool m_ok = false;
    QString m_error;
};
