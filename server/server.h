#pragma once

#include "server/certificates.h"
#include "server/hooks.h"
#include "server/ops.h"
#include "server/passwords.h"
#include "server/state.h"
#include "server/statestore.h"
#include "server/tlslistener.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QThreadPool>

#include <functional>
#include <memory>

// The reference chat server: TLS with its own development CA, one JSON request line and one
// reply line per connection, framed uploads for large requests (see server/PROTOCOL.md).
class ZendraServer : public QObject {
    Q_OBJECT

public:
    explicit ZendraServer(QObject* parent = nullptr);
    ~ZendraServer() override;

    // Makes or loads the CA and state, then listens (port 0: an ephemeral port). Without a data
    // folder everything lives in a temporary folder, gone when the server is.
    bool start(const QHostAddress& address, quint16 port, const QString& dataDir, QString* error);
    void stop();
    bool isListening() const { return m_tls.isListening(); }
    quint16 port() const { return m_tls.serverPort(); }
    QString caCertificatePath() const;
    QString folder() const { return m_folder; }

    ServerState& state() { return m_state; }
    ServerHooks& hooks() { return m_hooks; }
    OpTable& ops() { return m_ops; }

    // Read time-outs: for the first line after the handshake, and for a framed body after the
    // go-ahead. Tests shorten them.
    void setTimeouts(int requestMs, int framedMs);
    int requestTimeoutMs() const { return m_requestTimeoutMs; }
    int framedTimeoutMs() const { return m_framedTimeoutMs; }

    // Framed uploads under way hold their body in memory until it is complete: a session may have
    // kUploadsPerSession of them at once, and all of them together may announce kUploadBytes.
    // reserveUpload is false when this one would exceed either; releaseUpload gives the share back.
    static constexpr int kUploadsPerSession = 2;
    static constexpr qint64 kUploadBytes = 128 * 1024 * 1024;
    bool reserveUpload(const QString& token, qint64 size);
    void releaseUpload(const QString& token, qint64 size);
    // Tests lower the caps.
    void setUploadCaps(int perSession, qint64 totalBytes);
    // Tests shorten the TLS handshake's deadline and lower its caps (TlsListener).
    void setHandshakeLimits(int handshakeMs, int perAddress, int overall) { m_tls.setLimits(handshakeMs, perAddress, overall); }
    // Tests only: runs on the worker before each piece of password work.
    void setWorkerGate(std::function<void()> gate) { m_workerGate = std::move(gate); }

    // Writes what changed of the state in one transaction; true when it was written or nothing
    // needed writing.
    bool persist();
    StateStore& store() { return m_store; }

    // What a connection does with one request line. frameToken is the header's token for a
    // framed request, empty for a plain one.
    struct Outcome {
        enum Kind { Reply, Raw, Close, Later } kind = Reply;
        QByteArray bytes; // the line to write
        int delayMs = 0;
    };
    // The one entry point for a request line, also for fuzzing: peerAddress is where it came from.
    Outcome answer(const QByteArray& line, const QString& frameToken, const QString& peerAddress = QString());
    // The same for a connection: password work runs on a worker thread meanwhile, and `done` gets
    // the outcome on the event loop, unless `context` is gone by then.
    void answerLater(const QByteArray& line, const QString& frameToken, const QString& peerAddress, QObject* context,
                     std::function<void(const Outcome&)> done);
    static QByteArray replyLine(const QJsonObject& reply);

private:
    Outcome answerOnce(const QByteArray& line, const QString& frameToken, const QString& peerAddress, bool record);
    void answerWith(const std::shared_ptr<Passwords::Work>& work, const QByteArray& line, const QString& frameToken,
                    const QString& peerAddress, const QPointer<QObject>& context,
                    const std::function<void(const Outcome&)>& done, bool record);
    bool openState(QString* error);
    // Waits for the disk to hold the commits so far; false (logged) when it could not.
    bool flushNow();

    TlsListener m_tls;
    QThreadPool m_pool; // password work; the destructor waits for it
    QThreadPool m_flushPool; // one thread that waits for the disk, so that the event loop does not
    StateStore m_store;
    ServerState m_state;
    ServerHooks m_hooks;
    OpTable m_ops;
    DevCertificates m_certificates;
    std::unique_ptr<QTemporaryDir> m_temporary;
    QString m_folder;
    bool m_persistent = false;
    bool m_unflushed = false; // a commit since the last flush
    int m_requestTimeoutMs = 10000;
    int m_framedTimeoutMs = 35000;
    std::function<void()> m_workerGate;
    QHash<QString, int> m_uploadsByToken;
    qint64 m_uploadBytes = 0;
    int m_uploadsPerSession = kUploadsPerSession;
    qint64 m_uploadBytesCap = kUploadBytes;
};
