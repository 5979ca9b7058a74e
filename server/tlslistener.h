#pragma once

#include "server/sessiontickets.h"

#include <QList>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

// Accepts TCP connections and runs their TLS handshakes itself: each has its own deadline, a
// failed, abandoned or stalled one is freed at once, and the handshakes under way are capped per
// address and overall, the oldest shed first, so no client that never finishes can hold the door
// shut. Only a finished handshake reaches the server.
class TlsListener : public QTcpServer {
    Q_OBJECT

public:
    static constexpr int kHandshakeMs = 5000;
    static constexpr int kHandshakesPerAddress = 32;
    static constexpr int kHandshakes = 256;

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

    QSslConfiguration m_configuration;
    SessionTickets m_tickets;
    QList<QSslSocket*> m_handshaking; // oldest first
    int m_handshakeMs = kHandshakeMs;
    int m_perAddress = kHandshakesPerAddress;
    int m_overall = kHandshakes;
};
