/*
 * Carries an accepted descriptor to an I/O thread, runs its TLS handshake there and then moves its
 * bytes until the socket ends. A socket is held in m_handshaking first and in m_open once
 * encrypted. The path that takes it out of its table also reports its end, so signals that fire
 * together give one report. Acceptor and workers share the listener's id counter, caps and tickets
 * across threads, and report through its post calls with the generation they were made with.
 */
#include "server/ioworker.h"

#include "server/iolistener.h"
#include "server/logging.h"

#include <QSslSocket>
#include <QTimer>

#include <memory>
#include <sys/socket.h>
#include <unistd.h>

IoAcceptor::IoAcceptor(IoListener& listener, int generation)
    : m_listener(listener)
    , m_generation(generation)
{
}

// Accept order is what the server keeps to: the id and the report come from here, before the
// handshake starts elsewhere.
void IoAcceptor::incomingConnection(qintptr descriptor)
{
    sockaddr_storage peer = {};
    socklen_t length = sizeof peer;
    // The peer may be gone already. No id has been drawn yet, so closing the descriptor is all
    // there is to undo and the listener hears nothing of it.
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        ::close(int(descriptor));
        return;
    }
    const QHostAddress from(reinterpret_cast<const sockaddr*>(&peer));
    const quint64 id = ++m_listener.m_nextId;
    const QString address = from.toString();
    m_listener.postAccepted(m_generation, id, address);
    QList<HandshakeCaps::Entry> shed;
    // admit() picks the lane and may name older handshakes that have to go. Each of those sockets
    // belongs to the thread of its own lane, so the word is sent there and not to the new
    // connection's lane.
    const int lane = m_listener.m_caps.admit(id, from, int(m_listener.m_workers.size()), &shed);
    for (const HandshakeCaps::Entry& entry : std::as_const(shed))
        m_listener.onWorker(entry.lane, [id = entry.id](IoWorker& worker) { worker.shed(id); });
    m_listener.onWorker(lane, [descriptor, id, address](IoWorker& worker) { worker.adopt(descriptor, id, address); });
}

IoWorker::IoWorker(IoListener& listener, int generation, int lane, const QSslConfiguration& configuration)
    : m_listener(listener)
    , m_generation(generation)
    , m_lane(lane)
    , m_configuration(configuration)
{
}

void IoWorker::adopt(qintptr descriptor, quint64 id, const QString& address)
{
    auto* socket = new QSslSocket(this);
    // A socket that did not take the descriptor does not own it, so it is closed by hand. finish()
    // gives back the place that admit() took.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        m_listener.m_caps.finish(id);
        m_listener.postDropped(m_generation, id);
        return;
    }
    m_handshaking.insert(id, socket);

    // As a child of the socket the timer is deleted with it, so it cannot fire for a socket that
    // was dropped early.
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, id] {
        qCDebug(lcServer) << "handshake not done in time";
        handshakeFailed(id);
    });
    // The lambda below is made before startServerEncryption() returns the handle. The shared
    // pointer lets it read the value stored later, where a plain copy would stay null.
    auto handle = std::make_shared<void*>(nullptr);
    connect(socket, &QSslSocket::encrypted, this, [this, socket, id, address, deadline, handle] {
        delete deadline;
        m_handshaking.remove(id);
        const bool resumed = SessionTickets::resumed(*handle);
        SessionTickets::release(*handle);
        // The acceptor's shed() for this id finds nothing in m_handshaking any more, so the drop
        // is reported here. A disconnected signal from abort() ends in handshakeFailed(), which
        // finds no entry either.
        if (!m_listener.m_caps.finish(id)) { // shed meanwhile
            socket->abort();
            socket->deleteLater();
            m_listener.postDropped(m_generation, id);
            return;
        }
        // The handshake's handlers go first, so that later errors reach gone() and not
        // handshakeFailed().
        disconnect(socket, nullptr, this, nullptr);
        m_open.insert(id, socket);
        connect(socket, &QSslSocket::readyRead, this, [this, id] { forward(id); });
        connect(socket, &QSslSocket::disconnected, this, [this, id] { gone(id); });
        connect(socket, &QSslSocket::errorOccurred, this, [this, id, socket](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                qCDebug(lcServer) << "connection error" << error << socket->errorString();
            gone(id);
        });
        // Posted before any bytes, so the listener learns the id's lane and address before it gets
        // data for it.
        m_listener.postEncrypted(m_generation, m_lane, id, address, resumed);
        // The request may have arrived with the end of the handshake.
        forward(id);
    });
    connect(socket, &QSslSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError error) {
        qCDebug(lcServer) << "handshake failed:" << error;
        handshakeFailed(id);
    });
    connect(socket, &QSslSocket::disconnected, this, [this, id] { handshakeFailed(id); });
    socket->setSslConfiguration(m_configuration);
    deadline->start(m_listener.m_handshakeMs.load());
    *handle = m_listener.m_tickets.startServerEncryption(socket);
}

void IoWorker::handshakeFailed(quint64 id)
{
    // An error, a disconnect and the deadline can all arrive for one socket; the first removes the
    // entry and the rest stop here.
    if (!m_handshaking.contains(id))
        return;
    m_listener.m_caps.finish(id);
    shed(id);
}

void IoWorker::shed(quint64 id)
{
    QSslSocket* socket = m_handshaking.take(id);
    if (!socket)
        return; // done or failed before the word came
    // Disconnected before abort(), whose own signals would otherwise come back into this object.
    // deleteLater() is needed because this can run inside a signal of the same socket.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
    m_listener.postDropped(m_generation, id);
}

void IoWorker::forward(quint64 id)
{
    QSslSocket* socket = m_open.value(id);
    if (socket && socket->bytesAvailable() > 0)
        m_listener.postReceived(m_generation, id, socket->readAll());
}

void IoWorker::gone(quint64 id)
{
    QSslSocket* socket = m_open.take(id);
    if (!socket)
        return;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
    m_listener.postClosed(m_generation, id);
}

void IoWorker::write(quint64 id, const QByteArray& bytes)
{
    if (QSslSocket* socket = m_open.value(id))
        socket->write(bytes);
}

void IoWorker::disconnectFromHost(quint64 id)
{
    QSslSocket* socket = m_open.value(id);
    if (!socket)
        return;
    socket->disconnectFromHost();
    // With nothing left to write the socket may be unconnected at once. If the disconnected signal
    // has already led to gone(), this second call finds no entry and does nothing.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        gone(id);
}

void IoWorker::abort(quint64 id)
{
    gone(id);
}

void IoWorker::shutdown()
{
    // Handshakes still under way hold places in the shared caps, which outlive this worker. Open
    // sockets gave theirs back when they were encrypted.
    for (auto it = m_handshaking.cbegin(); it != m_handshaking.cend(); ++it)
        m_listener.m_caps.finish(it.key());
    m_handshaking.clear();
    m_open.clear();
    // The children also include sockets already out of both tables that wait for deleteLater().
    // They are deleted directly, since the thread's event loop is about to end, and nothing is
    // posted for them.
    const auto sockets = findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly);
    for (QSslSocket* socket : sockets) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
    qDeleteAll(sockets);
}
