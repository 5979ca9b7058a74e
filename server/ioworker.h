#pragma once

#include <QHash>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>

class IoListener;
class QSslSocket;

// The accepting thread's server: hands each descriptor to an I/O thread.
class IoAcceptor : public QTcpServer {
    Q_OBJECT

public:
    IoAcceptor(IoListener& listener, int generation);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    IoListener& m_listener;
    const int m_generation;
};

// One I/O thread's sockets: their handshakes, then their TLS. Every call runs on that thread.
class IoWorker : public QObject {
    Q_OBJECT

public:
    IoWorker(IoListener& listener, int generation, int lane, const QSslConfiguration& configuration);

    void adopt(qintptr descriptor, quint64 id, const QString& address);
    // The acceptor took it off the caps: it goes unless already done.
    void shed(quint64 id);
    void write(quint64 id, const QByteArray& bytes);
    void disconnectFromHost(quint64 id);
    void abort(quint64 id);
    // Before the thread ends: every socket goes at once.
    void shutdown();

private:
    void handshakeFailed(quint64 id);
    void forward(quint64 id);
    void gone(quint64 id);

    IoListener& m_listener;
    const int m_generation;
    const int m_lane;
    const QSslConfiguration m_configuration;
    QHash<quint64, QSslSocket*> m_handshaking;
    QHash<quint64, QSslSocket*> m_open;
};
