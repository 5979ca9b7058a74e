#pragma once

#include "server/iolistener.h"
#include "server/server.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// One client connection: read a request line (or a frame header, the go-ahead and the framed
// line), answer once, close. On the state thread; its socket is on an I/O thread (IoListener).
class ServerConnection : public QObject, private StreamReceiver {
    Q_OBJECT

public:
    ServerConnection(ZendraServer& server, quint64 id, const QString& address);
    ~ServerConnection() override;

private:
    // Holding: the first line waits for its turn (AcceptOrder).
    enum class Phase { FirstLine, Holding, FramedBody, Answering, Closing };

    void received(const QByteArray& data) override;
    void closed() override;
    void takeFirstLine();
    void runFirstLine(const QByteArray& line);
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
    IoListener& m_stream;
    const quint64 m_id;
    const QString m_address;
    const QString m_shareOwner; // AddressShares::owner of m_address
    bool m_open = true;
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
