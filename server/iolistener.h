#pragma once

#include "server/handshakecaps.h"
#include "server/sessiontickets.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class IoAcceptor;
class IoWorker;
class QThread;

// What a connection on the state thread hears of its socket on an I/O thread.
class StreamReceiver {
public:
    virtual void received(const QByteArray& bytes) = 0;
    // The socket is gone: disconnected, failed or aborted.
    virtual void closed() = 0;

protected:
    ~StreamReceiver() = default;
};

// The chat port. A thread of its own accepts, so that accepts never wait behind TLS work; a few
// I/O threads run the handshakes (each new one on the thread with the fewest under way, under
// the deadline and caps of HandshakeCaps) and then the sockets' TLS. This object lives on the
// thread that owns the state: every signal and every stream call is on that thread, and bytes
// cross as QByteArray in queued calls. A connection is known by an id, unique for the object's
// life; calls for an id whose socket is gone do nothing.
class IoListener : public QObject {
    Q_OBJECT

public:
    static constexpr int kHandshakeMs = HandshakeCaps::kHandshakeMs;
    // min(4, cores / 2), at least 1.
    static int defaultThreads();

    explicit IoListener(QObject* parent = nullptr);
    ~IoListener() override;

    // Both take effect at the next listen(), except that limits apply at once. The configuration
    // also renews the ticket keys.
    void setConfiguration(const QSslConfiguration& configuration);
    void setThreads(int threads);
    int threads() const { return m_threads; }
    void setLimits(int handshakeMs, int perAddress, int overall);

    bool listen(const QHostAddress& address, quint16 port);
    // Stops accepting and ends every socket and thread; the threads are gone when it returns.
    void close();
    bool isListening() const { return m_listening; }
    quint16 serverPort() const { return m_port; }
    QString errorString() const { return m_error; }

    void attach(quint64 id, StreamReceiver* receiver);
    // The receiver is going: its socket, if still there, is aborted.
    void detach(quint64 id);
    void write(quint64 id, const QByteArray& bytes);
    // Writes what is pending, then closes; closed() follows.
    void disconnectFromHost(quint64 id);
    void abort(quint64 id);

signals:
    // In accept order, before anything else of that id.
    void accepted(quint64 id, const QString& address);
    // The handshake is done; `resumed`: it opened a ticket. Its bytes follow through attach().
    void encrypted(quint64 id, const QString& address, bool resumed);
    // The handshake failed, timed out or was shed.
    void dropped(quint64 id);

private:
    friend class IoAcceptor;
    friend class IoWorker;
    struct Stream {
        int lane = 0;
        StreamReceiver* receiver = nullptr;
    };
    // From the acceptor and the I/O threads: queued to this object's thread.
    void postAccepted(int generation, quint64 id, const QString& address);
    void postEncrypted(int generation, int lane, quint64 id, const QString& address, bool resumed);
    void postDropped(int generation, quint64 id);
    void postReceived(int generation, quint64 id, const QByteArray& bytes);
    void postClosed(int generation, quint64 id);
    void onWorker(int lane, std::function<void(IoWorker&)> work);

    QSslConfiguration m_configuration;
    SessionTickets m_tickets;
    HandshakeCaps m_caps;
    std::atomic<int> m_handshakeMs{kHandshakeMs};
    std::atomic<quint64> m_nextId{0};
    int m_threads;
    int m_generation = 0; // of the threads, so that late calls of stopped ones are ignored
    bool m_listening = false;
    quint16 m_port = 0;
    QString m_error;
    std::unique_ptr<QThread> m_acceptThread;
    std::unique_ptr<QObject> m_acceptAnchor; // lives there, the context of calls to it
    IoAcceptor* m_acceptor = nullptr;
    std::vector<std::unique_ptr<QThread>> m_ioThreads;
    std::vector<IoWorker*> m_workers;
    QHash<quint64, Stream> m_streams;
};
