#pragma once

#include "server/tlslistener.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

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

    // What one request gets: its status and, with 200, the file whose bytes answer it.
    struct Answer {
        int status = 404;
        QString file;
        qint64 length = 0;
        bool manifest = false;
    };
    Answer answer(const QByteArray& method, const QByteArray& target) const;

private:
    void serve(QSslSocket* socket);

    TlsListener m_tls;
    QString m_folder;
    int m_requestMs = kRequestMs;
    int m_headBytes = kHeadBytes;
};
