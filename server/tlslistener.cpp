/*
 * Takes each accepted connection through its TLS handshake and passes it on by signal. m_caps
 * knows a socket by its pointer value from admit() to finish(), and drop() discards it only when
 * finish() returns true, so a deadline, an error and a disconnect on one socket do not free it
 * repeatedly.
 */
#include "server/tlslistener.h"

#include "server/logging.h"

#include <QTimer>

#include <memory>

TlsListener::TlsListener(QObject* parent)
    : QTcpServer(parent)
{
}

void TlsListener::setConfiguration(const QSslConfiguration& configuration)
{
    m_configuration = configuration;
    m_tickets.renew();
}

void TlsListener::setLimits(int handshakeMs, int perAddress, int overall)
{
    m_handshakeMs = handshakeMs;
    m_caps.setLimits(perAddress, overall);
}

void TlsListener::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    QList<HandshakeCaps::Entry> shed;
    m_caps.admit(quintptr(socket), socket->peerAddress(), 1, &shed);
    for (const HandshakeCaps::Entry& entry : std::as_const(shed))
        discard(reinterpret_cast<QSslSocket*>(entry.id));

    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, socket] {
        qCDebug(lcServer) << "handshake not done in time";
        drop(socket);
    });
    // Shared because the slot below is connected before startServerEncryption() returns the value
    // it will read.
    auto handle = std::make_shared<void*>(nullptr);
    connect(socket, &QSslSocket::encrypted, this, [this, socket, deadline, handle] {
        // The deadline and the listener's own handlers must go before the hand-over, or they could
        // still abort a socket that the receiver owns.
        delete deadline;
        m_caps.finish(quintptr(socket));
        disconnect(socket, nullptr, this, nullptr);
        socket->setParent(nullptr);
        const bool resumed = SessionTickets::resumed(*handle);
        SessionTickets::release(*handle);
        emit encrypted(socket, resumed);
    });
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        qCDebug(lcServer) << "handshake failed:" << error;
        drop(socket);
    });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] { drop(socket); });
    socket->setSslConfiguration(m_configuration);
    deadline->start(m_handshakeMs);
    *handle = m_tickets.startServerEncryption(socket);
}

void TlsListener::drop(QSslSocket* socket)
{
    if (m_caps.finish(quintptr(socket)))
        discard(socket);
}

void TlsListener::discard(QSslSocket* socket)
{
    // Disconnected first, so that abort() does not lead back into drop(). The deletion is deferred
    // because this can run inside one of the socket's own signals.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}
