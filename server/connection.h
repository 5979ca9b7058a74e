#pragma once

#include "server/server.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSslSocket>
#include <QTimer>

// One client connection: read a request line (or a frame header, the go-ahead and the framed
// line), answer once, close.
class ServerConnection : public QObject {
    Q_OBJECT

public:
    ServerConnection(ZendraServer& server, QSslSocket* socket);
    ~ServerConnection() override;

private:
    enum class Phase { FirstLine, FramedBody, Answering, Closing };

    void onReadyRead();
    void takeFirstLine();
    void takeHeader(const QByteArray& header);
    void takeFramedBody();
    void answer(const QByteArray& line, const QString& frameToken);
    void deliver(const ZendraServer::Outcome& outcome);
    void refuse(const QString& code);
    void finish(const QByteArray& bytes, bool drain);
    void close();
    void releaseUpload();
    bool holdBody(qsizetype bytes);

    ZendraServer& m_server;
    QSslSocket* m_socket;
    Phase m_phase = Phase::FirstLine;
    QByteArray m_buffer;
    qsizetype m_scanned = 0; // bytes of m_buffer already searched for a newline
    qsizetype m_expected = 0;
    QString m_frameToken;
    bool m_uploadHeld = false; // a slot of the server's uploads is this one's, m_expected announced
    ZendraServer::UploadOwner m_upload;
    qint64 m_heldBytes = 0; // of the server's upload budget
    QElapsedTimer m_uploadStarted;
    QTimer m_uploadPace;
    QTimer m_deadline;
    QTimer m_drainQuiet;
    bool m_closing = false;
};
