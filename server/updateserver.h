#pragma once

#include "server/tlslistener.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QList>
#include <QString>

#include <optional>

// Ways a test bends the update endpoint to drive the update check's failure paths; they stay
// until reset.
struct UpdateHooks {
    struct Request {
        QByteArray method;
        QByteArray path;
        qint64 atMs = 0; // QDateTime::currentMSecsSinceEpoch when the request head was read
    };
    // Every request in place of its answer: this status and, with a 3xx, this Location.
    int status = 0;
    QByteArray location;
    // Sent in place of the manifest, and of every package.
    std::optional<QByteArray> manifest;
    std::optional<QByteArray> package;
    // Holds back every answer.
    int delayMs = 0;
    // Every request head that parsed, in arrival order.
    QList<Request> requests;

    void reset() { *this = UpdateHooks(); }
};

// Serves one release folder over HTTPS as the client's update check fetches it: for each
// "<platform>-<arch>" folder in it, the newest signed envelope there as "manifest.json" and the
// packages beside it. One request per connection; nothing is ever redirected or listed.
class UpdateServer : public QObject {
    Q_OBJECT

public:
    static constexpr int kRequestMs = 10000;
    static constexpr int kHeadBytes = 16384;

    explicit UpdateServer(QObject* parent = nullptr);
    ~UpdateServer() override;

    // `tls` carries the certificate chain and key the endpoint presents.
    bool start(const QHostAddress& address, quint16 port, const QString& folder, const QSslConfiguration& tls,
               QString* error);
    quint16 port() const { return m_tls.serverPort(); }
    // Tests shorten and lower them.
    void setRequestLimits(int requestMs, int headBytes);
    void setHandshakeLimits(int handshakeMs, int perAddress, int overall) { m_tls.setLimits(handshakeMs, perAddress, overall); }

    UpdateHooks& hooks() { return m_hooks; }

    // What one request gets: its status and, with 200, the file whose bytes answer it (or the
    // bytes of a hook).
    struct Answer {
        int status = 404;
        QString file;
        std::optional<QByteArray> bytes;
        qint64 length = 0;
        bool manifest = false;
        QByteArray location;
    };
    Answer answer(const QByteArray& method, const QByteArray& target) const;

private:
    void serve(QSslSocket* socket);

    UpdateHooks m_hooks;
    TlsListener m_tls;
    QString m_folder;
    int m_requestMs = kRequestMs;
    int m_headBytes = kHeadBytes;
};
