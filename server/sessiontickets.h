#pragma once

#include <QMutex>

#include <array>

class QSslSocket;

// Ticket keys shared by every connection of one listener. Qt builds an SSL context per server
// socket, each with random keys of its own, so a ticket issued on one connection never opened on
// the next and every request paid a full handshake. The keys are random, held here only and
// wiped when renewed or destroyed; a ticket made under older keys just gets a full handshake.
// Handshakes on several threads read the keys at once; renew() may run meanwhile.
class SessionTickets {
public:
    SessionTickets();
    ~SessionTickets();
    SessionTickets(const SessionTickets&) = delete;
    SessionTickets& operator=(const SessionTickets&) = delete;

    void renew();

    // socket->startServerEncryption() with these keys behind its handshake. The handle is for
    // resumed() and release(), and null when the socket's TLS could not be reached (its
    // handshake then goes on without resumption).
    void* startServerEncryption(QSslSocket* socket) const;
    static bool resumed(void* handle);
    // Once the handshake is over: the socket may outlive these keys.
    static void release(void* handle);

private:
    friend struct TicketKeyAccess;
    static constexpr int kNameBytes = 16;
    static constexpr int kKeyBytes = 32;
    // The name that a ticket carries, the cipher's key, the MAC's key.
    std::array<unsigned char, kNameBytes + 2 * kKeyBytes> m_keys;
    mutable QMutex m_mutex; // over m_keys
};
