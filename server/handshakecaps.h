#pragma once

#include <QHostAddress>
#include <QList>
#include <QMutex>

// The TLS handshakes under way of one listener, oldest first, capped per address and overall:
// admitting one past a cap sheds the oldest (from that address, then of all), so no client that
// never finishes can hold the door shut. Thread-safe: the listener's acceptor admits while its
// I/O threads finish, and a handshake is either finished or shed, never both.
class HandshakeCaps {
public:
    static constexpr int kHandshakeMs = 5000; // each handshake's deadline, kept by the listener
    static constexpr int kHandshakesPerAddress = 32;
    static constexpr int kHandshakes = 256;

    struct Entry {
        quint64 id = 0;
        QHostAddress from;
        int lane = 0; // the I/O thread that runs it
    };

    void setLimits(int perAddress, int overall);
    // Admits a handshake on the lane (of `lanes`) with the fewest under way, the lowest of equals;
    // returns that lane. What it sheds to stay within the caps goes to `shed`.
    int admit(quint64 id, const QHostAddress& from, int lanes, QList<Entry>* shed);
    // False when it is no longer under way: shed, or finished before.
    bool finish(quint64 id);
    int underWay() const;

private:
    mutable QMutex m_mutex;
    QList<Entry> m_entries; // oldest first
    int m_perAddress = kHandshakesPerAddress;
    int m_overall = kHandshakes;
};
