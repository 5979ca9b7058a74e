#include "server/connection.h"

#include "server/addressshares.h"
#include "server/logging.h"
#include "server/protocol.h"
#include "server/wire.h"

#include <utility>

namespace {
constexpr int kDrainQuietMs = 200;
constexpr int kDrainLongestMs = 2000;
constexpr int kLingerMs = 10000; // a closing connection is dropped after this at the latest
constexpr int kUploadRetrySeconds = 5;
}

ServerConnection::ServerConnection(ZendraServer& server, quint64 id, const QString& address)
    : QObject(&server)
    , m_server(server)
    , m_stream(server.listener())
    , m_id(id)
    , m_address(address)
    , m_shareOwner(AddressShares::owner(address))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        qCDebug(lcServer) << "request not complete in time";
        finish(ZendraServer::replyLine(Reply::error(QStringLiteral("timeout"))), true);
    });
    m_deadline.start(m_server.requestTimeoutMs());

    // A body trickled in holds its upload slot and its share of the budget: below the floor rate,
    // once the grace has passed, it is dropped like one that did not arrive in time.
    m_uploadPace.setInterval(1000);
    connect(&m_uploadPace, &QTimer::timeout, this, [this] {
        const qint64 elapsed = m_uploadStarted.elapsed();
        if (m_phase != Phase::FramedBody || elapsed < m_server.uploadGraceMs())
            return;
        if (qint64(m_buffer.size()) * 1000 < m_server.uploadFloorBytesPerSecond() * elapsed) {
            qCDebug(lcServer) << "framed body below the floor rate";
            finish(ZendraServer::replyLine(Reply::error(QStringLiteral("timeout"))), true);
        }
    });

    m_drainQuiet.setSingleShot(true);
    connect(&m_drainQuiet, &QTimer::timeout, this, &ServerConnection::close);

    m_stream.attach(m_id, this);
}

ServerConnection::~ServerConnection()
{
    m_server.acceptOrder().leave(m_id);
    m_stream.detach(m_id);
    releaseUpload();
}

void ServerConnection::closed()
{
    m_open = false;
    m_server.acceptOrder().leave(m_id);
    deleteLater();
}

void ServerConnection::releaseUpload()
{
    m_uploadPace.stop();
    if (std::exchange(m_uploadHeld, false))
        m_server.releaseUpload(m_upload, m_expected, std::exchange(m_heldBytes, 0));
    else
        m_server.releaseUploadBytes(m_shareOwner, std::exchange(m_heldBytes, 0));
}

// The body arrives in pieces: each holds its share of the server's upload budget as it comes.
bool ServerConnection::holdBody(qsizetype bytes)
{
    if (!m_server.holdUploadBytes(m_shareOwner, bytes)) {
        QJsonObject busy = Reply::error(Wire::kRateLimited);
        busy.insert(QStringLiteral("retryAfter"), kUploadRetrySeconds);
        finish(ZendraServer::replyLine(busy), true);
        return false;
    }
    m_heldBytes += bytes;
    return true;
}

void ServerConnection::received(const QByteArray& data)
{
    switch (m_phase) {
    case Phase::FirstLine:
        m_buffer += data;
        return takeFirstLine();
    case Phase::Holding:
        // Only a framed body may follow, sent before the go-ahead. While its header waits its turn
        // it holds its share of the budget like any body; one longer than any framed line is
        // refused once the header runs.
        if (m_buffer.size() < Protocol::kFramedLimit && holdBody(data.size()))
            m_buffer += data;
        return;
    case Phase::FramedBody:
        if (!holdBody(data.size()))
            return;
        m_buffer += data;
        return takeFramedBody();
    case Phase::Answering:
        return; // one request per connection; anything after it is ignored
    case Phase::Closing:
        if (m_drainQuiet.isActive())
            m_drainQuiet.start(kDrainQuietMs);
        return;
    }
}

void ServerConnection::takeFirstLine()
{
    const qsizetype newline = m_buffer.indexOf('\n', m_scanned);
    m_scanned = newline < 0 ? m_buffer.size() : newline;
    if (newline < 0 ? m_buffer.size() >= Protocol::kLargestPlainRequest
                    : newline + 1 > Protocol::kLargestPlainRequest)
        return refuse(QStringLiteral("too_large"));
    if (newline < 0)
        return;

    const QByteArray line = m_buffer.left(newline + 1);
    m_buffer.remove(0, newline + 1);
    m_scanned = 0;
    m_phase = Phase::Holding;
    m_deadline.stop();
    if (!m_buffer.isEmpty() && !holdBody(m_buffer.size()))
        return;
    m_server.acceptOrder().ready(m_id, [this, line] { runFirstLine(line); });
}

void ServerConnection::runFirstLine(const QByteArray& line)
{
    // What arrived while waiting is counted again under the upload the header reserves.
    releaseUpload();
    if (line.startsWith(Protocol::kFrameMagic)) {
        m_phase = Phase::FirstLine; // what arrives is the body only after the go-ahead
        return takeHeader(line.chopped(1));
    }
    m_buffer.clear();
    m_phase = Phase::Answering;
    answer(line, QString());
}

void ServerConnection::takeHeader(const QByteArray& header)
{
    m_server.hooks().recordHeader(header);
    const QList<QByteArray> parts = header.mid(qsizetype(sizeof Protocol::kFrameMagic) - 1).split(' ');
    bool digits = parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty() && parts[1].size() <= 18;
    for (char c : parts.value(1))
        digits = digits && c >= '0' && c <= '9';
    if (!digits)
        return refuse(QStringLiteral("invalid_frame"));

    const qint64 size = parts[1].toLongLong();
    if (size >= Protocol::kFramedLimit)
        return refuse(QStringLiteral("too_large"));
    if (size <= Protocol::kLargestPlainRequest)
        return refuse(QStringLiteral("invalid_frame"));
    const QString token = QString::fromLatin1(parts[0]);
    const auto session = m_server.state().findSession(token);
    if (!session)
        return refuse(Wire::kUnauthorized);
    if (const auto& refusal = m_server.hooks().framedRefusal())
        return finish(ZendraServer::replyLine(*refusal), true);
    // Bodies held in memory are bounded per session, account and address and overall; the client
    // tries again later.
    const ZendraServer::UploadOwner owner{token, session->uid, m_shareOwner};
    if (!m_server.reserveUpload(owner, size)) {
        QJsonObject busy = Reply::error(Wire::kRateLimited);
        busy.insert(QStringLiteral("retryAfter"), kUploadRetrySeconds);
        return finish(ZendraServer::replyLine(busy), true);
    }

    m_phase = Phase::FramedBody;
    m_expected = qsizetype(size);
    m_frameToken = token;
    m_upload = owner;
    m_uploadHeld = true;
    m_deadline.start(m_server.framedTimeoutMs());
    m_uploadStarted.start();
    m_uploadPace.start();
    m_stream.write(m_id, ZendraServer::replyLine({{QStringLiteral("ready"), true}}));
    if (!m_buffer.isEmpty() && holdBody(m_buffer.size()))
        takeFramedBody();
}

void ServerConnection::takeFramedBody()
{
    const qsizetype newline = m_buffer.indexOf('\n', m_scanned);
    m_scanned = newline < 0 ? m_buffer.size() : newline;
    // The line must end exactly at the announced size.
    if (newline < 0 ? m_buffer.size() >= m_expected : newline + 1 != m_expected)
        return refuse(QStringLiteral("invalid_frame"));
    if (newline < 0)
        return;

    const QByteArray line = m_buffer.left(newline + 1);
    m_buffer.clear();
    m_phase = Phase::Answering;
    m_deadline.stop();
    releaseUpload();
    answer(line, m_frameToken);
}

void ServerConnection::answer(const QByteArray& line, const QString& frameToken)
{
    m_server.answerLater(line, frameToken, m_address, this,
                         [this](const ZendraServer::Outcome& outcome) { deliver(outcome); });
}

void ServerConnection::deliver(const ZendraServer::Outcome& outcome)
{
    auto act = [this, outcome] {
        if (outcome.kind == ZendraServer::Outcome::Close) {
            m_phase = Phase::Closing;
            close();
        } else {
            m_server.hooks().countReply(outcome.op);
            finish(outcome.bytes, false);
        }
    };
    auto send = [this, act, delayMs = outcome.delayMs] {
        if (delayMs > 0)
            QTimer::singleShot(delayMs, this, act);
        else
            act();
    };
    if (!m_server.hooks().holdReply(outcome.op, this, send))
        send();
}

void ServerConnection::refuse(const QString& code)
{
    qCDebug(lcServer) << "refused:" << code;
    finish(ZendraServer::replyLine(Reply::error(code)), true);
}

// With drain, the peer may still be sending: its further bytes are read and dropped until it has
// been quiet a moment, since closing on unread data would reset the connection and could take
// the reply with it.
void ServerConnection::finish(const QByteArray& bytes, bool drain)
{
    m_phase = Phase::Closing;
    m_deadline.stop();
    m_buffer.clear();
    releaseUpload();
    m_server.acceptOrder().leave(m_id);
    m_stream.write(m_id, bytes);
    if (!drain)
        return close();
    m_drainQuiet.start(kDrainQuietMs);
    QTimer::singleShot(kDrainLongestMs, this, &ServerConnection::close);
}

void ServerConnection::close()
{
    m_drainQuiet.stop();
    if (std::exchange(m_closing, true))
        return;
    if (!m_open)
        return deleteLater();
    m_stream.disconnectFromHost(m_id);
    QTimer::singleShot(kLingerMs, this, [this] {
        m_stream.abort(m_id);
        deleteLater();
    });
}
