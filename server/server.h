#pragma once

#include "server/acceptorder.h"
#include "server/certificates.h"
#include "server/hooks.h"
#include "server/ops.h"
#include "server/passwords.h"
#include "server/state.h"
#include "server/statestore.h"
#include "server/iolistener.h"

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
    bool isListening() const { return m_listener.isListening(); }
    quint16 port() const { return m_listener.serverPort(); }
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

    // Framed uploads under way hold their body in memory until it is complete. Their number is
    // capped per session, per account and per address, and what one account or one address
    // announces by a share of the total; the total counts the bytes actually held, so that uploads
    // announced but never sent hold nobody back. An address's bytes held are capped by its share
    // too, also those of bodies whose header waits its turn, so that one address with many
    // accounts can never hold the total. reserveUpload is false when this one would pass a cap;
    // holdUploadBytes is false when bytes that arrived would pass the total or the address's
    // share; releaseUpload gives both back.
    struct UploadOwner {
        QString token;
        QString uid;
        QString address; // AddressShares::owner
    };
    static constexpr int kUploadsPerSession = 2;
    static constexpr int kUploadsPerAccount = 4;
    static constexpr int kUploadsPerAddress = 8;
    static constexpr qint64 kUploadBytes = 128 * 1024 * 1024;
    static constexpr qint64 kUploadBytesPerAccount = kUploadBytes / 2;
    static constexpr qint64 kUploadBytesPerAddress = kUploadBytes / 4;
    // A body that arrives slower than this on average, once the grace has passed, is dropped.
    static constexpr qint64 kUploadFloorBytesPerSecond = 16 * 1024;
    static constexpr int kUploadGraceMs = 10000;
    bool reserveUpload(const UploadOwner& owner, qint64 size);
    bool holdUploadBytes(const QString& address, qint64 bytes);
    void releaseUpload(const UploadOwner& owner, qint64 size, qint64 heldBytes);
    // Bytes held before any upload was reserved: a body sent while its header waited its turn.
    void releaseUploadBytes(const QString& address, qint64 bytes);
    // Tests lower the caps.
    void setUploadCaps(int perSession, qint64 totalBytes, int perAccount = kUploadsPerAccount,
                       int perAddress = kUploadsPerAddress, qint64 perAccountBytes = kUploadBytesPerAccount,
                       qint64 perAddressBytes = kUploadBytesPerAddress);
    void setUploadFloor(qint64 bytesPerSecond, int graceMs);
    qint64 uploadFloorBytesPerSecond() const { return m_uploadFloor; }
    int uploadGraceMs() const { return m_uploadGraceMs; }
    qint64 heldUploadBytes() const { return m_uploadBytes; }
    // Tests shorten the TLS handshake's deadline and lower its caps (HandshakeCaps).
    void setHandshakeLimits(int handshakeMs, int perAddress, int overall) { m_listener.setLimits(handshakeMs, perAddress, overall); }
    // I/O threads for TLS and bytes (IoListener::defaultThreads()); read by start().
    void setIoThreads(int threads) { m_listener.setThreads(threads); }
    int ioThreads() const { return m_listener.threads(); }
    IoListener& listener() { return m_listener; }
    AcceptOrder& acceptOrder() { return m_order; }
    // Password work waiting for or running on a worker, per address: past this the request is
    // refused "rate_limited" at once.
    static constexpr int kHashesPerAddress = 4;
    void setHashesPerAddress(int n) { m_hashesPerAddress = n; }
    // Tests only: runs on the worker before each piece of password work.
    void setWorkerGate(std::function<void()> gate) { m_workerGate = std::move(gate); }
    // Tests only: runs on the flush thread before each wait for the disk.
    void setFlushGate(std::function<void()> gate) { m_flushGate = std::move(gate); }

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
        QString op = {}; // empty when the line named none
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
    Outcome answerRequest(const QByteArray& line, const QString& frameToken, const QString& peerAddress, bool record,
                          QString& op);
    void answerWith(const std::shared_ptr<Passwords::Work>& work, const QByteArray& line, const QString& frameToken,
                    const QString& peerAddress, const QPointer<QObject>& context,
                    const std::function<void(const Outcome&)>& done, bool record);
    bool openState(QString* error);
    // Waits for the disk to hold the commits so far; false (logged) when it could not.
    bool flushNow();

    IoListener m_listener;
    AcceptOrder m_order;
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
    int m_flushesQueued = 0;  // replies waiting on the flush thread
    int m_requestTimeoutMs = 10000;
    int m_framedTimeoutMs = 35000;
    std::function<void()> m_workerGate;
    std::function<void()> m_flushGate;
    QHash<QString, int> m_uploadsByToken;
    QHash<QString, int> m_uploadsByUid;
    QHash<QString, qint64> m_announcedByUid;
    QHash<QString, int> m_uploadsByAddress;
    QHash<QString, qint64> m_announcedByAddress;
    QHash<QString, qint64> m_heldByAddress;
    qint64 m_uploadBytes = 0; // held, across every upload
    int m_uploadsPerSession = kUploadsPerSession;
    int m_uploadsPerAccount = kUploadsPerAccount;
    int m_uploadsPerAddress = kUploadsPerAddress;
    qint64 m_uploadBytesCap = kUploadBytes;
    qint64 m_uploadBytesPerAccount = kUploadBytesPerAccount;
    qint64 m_uploadBytesPerAddress = kUploadBytesPerAddress;
    qint64 m_uploadFloor = kUploadFloorBytesPerSecond;
    int m_uploadGraceMs = kUploadGraceMs;
    QHash<QString, int> m_hashesByAddress;
    int m_hashesPerAddress = kHashesPerAddress;
};
