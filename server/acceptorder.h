#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>

// Clients send requests back to back on separate connections and rely on the server taking them
// in the order it accepted them; with handshakes in parallel a later connection may finish
// first. So a connection's first line (a request or a frame header) runs only once every
// connection accepted before it from the same address has delivered its first line or gone, or
// has been waited for kWaitMs, counted from the arrival of the line held longest. A connection
// passed over leaves the order (its line, when it comes, runs at once); addresses never wait for
// each other. On the state thread.
class AcceptOrder : public QObject {
    Q_OBJECT

public:
    // 50 ms was too short for a client that shares its thread with an in-process server.
    static constexpr int kWaitMs = 250;

    explicit AcceptOrder(QObject* parent = nullptr);

    void accepted(quint64 id, const QString& address);
    // The first line is there: `run` runs now or once its turn has come, unless the connection
    // leaves first.
    void ready(quint64 id, std::function<void()> run);
    // Closed, failed, refused or timed out before its first line ran; any id, any number of times.
    void leave(quint64 id);
    void clear();

    // Connections in the order, the lines held there, and how many were passed over in all.
    int size() const { return int(m_addressOf.size()); }
    int held() const;
    int passedOver() const { return m_passedOver; }

private:
    struct Entry {
        quint64 id = 0;
        std::function<void()> run; // set once its line is held
        qint64 arrived = 0;
    };
    using Line = std::deque<Entry>;
    void drain(const QString& address);
    void arm();
    void onTimeout();

    QHash<QString, Line> m_lines; // per address, in accept order
    QHash<quint64, QString> m_addressOf;
    QHash<QString, int> m_held; // per address with lines held, how many
    QElapsedTimer m_clock;
    QTimer m_timer;
    int m_passedOver = 0;
};
