#pragma once

#include "server/handshakecaps.h"
#include "server/sessiontickets.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

// Accepts TCP connections and runs their TLS handshakes on its thread: each has its own
// deadline, a failed, abandoned or stalled one is freed at once, and the handshakes under way are
// capped (HandshakeCaps). Only a finished handshake reaches the receiver. The update endpoint's;
// the chat server runs its handshakes on I/O threads (IoListener), under the same rules.
class TlsListener : public QTcpServer {
    Q_OBJECT

public:
    static constexpr int kHandshakeMs = HandshakeCaps::kHandshakeMs;
    static constexpr int kHandshakesPerAddress = HandshakeCaps::kHandshakesPerAddress;
    static constexpr int kHandshakes = HandshakeCaps::kHandshakes;

    explicit TlsListener(QObject* parent = nullptr);
    // Also renews the ticket keys: no ticket of before opens under another configuration.
    void setConfiguration(const QSslConfiguration& configuration);
    // Tests shorten and lower them.
    void setLimits(int handshakeMs, int perAddress, int overall);

signals:
    // The receiver owns the socket from here on. `resumed`: the handshake opened a ticket.
    void encrypted(QSslSocket* socket, bool resumed);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void drop(QSslSocket* socket);
    void discard(QSslSocket* socket);

    QSslConfiguration m_configuration;
    SessionTickets m_tickets;
    HandshakeCaps m_caps;
    int m_handshakeMs = kHandshakeMs;
};
