/*
 * Serves release files over HTTPS to GET and HEAD, one request per connection. A socket that has
 * finished its handshake comes from m_tls to serve(), which gives it an Exchange; that reads the
 * request head, asks answer() what to send, and streams the file or writes a short refusal.
 * answer() only decides and touches no socket. The Exchange is a child of its socket and is
 * deleted with it after the disconnect.
 */
#include "server/updateserver.h"

#include "server/logging.h"

#include <QDateTime>
#include <QDir>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace {
constexpr qint64 kPiece = 262144;

// The set holds neither a dot nor a slash, so a machine name cannot lead out of the release
// folder. "linux-x86_64" fits: one hyphen, with 1 to 32 characters on either side.
const QRegularExpression& machinePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_]{1,32}-[a-z0-9_]{1,32}$"));
    return pattern;
}

// The only dot allowed is the one of the suffix, so neither ".." nor a .json envelope can be asked
// for as a package.
const QRegularExpression& packagePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,120}\\.zdu$"));
    return pattern;
}

// A name that is a plain file or folder right there, never a link that could lead elsewhere.
bool plain(const QFileInfo& info, bool folder)
{
    return !info.isSymLink() && info.exists() && (folder ? info.isDir() : info.isFile());
}

// The envelope of the highest version among the "zendra-<version>.json" files of the folder.
QString newestEnvelope(const QDir& machine)
{
    static const QRegularExpression pattern(QStringLiteral("^zendra-([0-9]{1,9})\\.json$"));
    QString newest;
    // Starts below 0 so that version 0 counts too. Versions compare as numbers: zendra-10.json
    // beats zendra-9.json, although it comes first by name. With nine digits at most, 999999999
    // still fits an int.
    int highest = -1;
    for (const QFileInfo& info : machine.entryInfoList({QStringLiteral("zendra-*.json")}, QDir::Files | QDir::System)) {
        const QRegularExpressionMatch match = pattern.match(info.fileName());
        if (match.hasMatch() && plain(info, false) && match.captured(1).toInt() > highest) {
            highest = match.captured(1).toInt();
            newest = info.filePath();
        }
    }
    return newest;
}

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

// length is what a GET would carry; for HEAD it is announced although no body follows. The
// connection is always declared closed, as an Exchange answers a single request.
QByteArray head(int status, qint64 length, bool manifest, const QByteArray& location = {})
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    if (!location.isEmpty())
        text += "Location: " + location + "\r\n";
    text += "Content-Length: " + QByteArray::number(length) + "\r\n";
    text += status == 200 ? (manifest ? "Content-Type: application/json\r\nCache-Control: no-store\r\n"
                                      : "Content-Type: application/octet-stream\r\n")
                          : "Content-Type: text/plain\r\n";
    if (status == 405)
        text += "Allow: GET, HEAD\r\n";
    return text + "Connection: close\r\n\r\n";
}

// One connection: reads the request head, answers it and closes.
class Exchange : public QObject {
public:
    Exchange(UpdateServer& server, QSslSocket* socket, int requestMs, int headBytes)
        : QObject(socket)
        , m_server(server)
        , m_socket(socket)
        , m_headBytes(headBytes)
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { refuse(408); });
        m_deadline.start(requestMs);
        connect(socket, &QSslSocket::readyRead, this, [this] { read(); });
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this] { send(); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived before readyRead was connected, and no signal would announce them
        // again.
        read();
    }

private:
    void read()
    {
        if (m_answered) {
            // Input after the answer is read and thrown away, so that it does not pile up in the
            // socket.
            m_socket->readAll();
            return;
        }
        // Reads at most one byte past the limit, enough to recognise a head that is too long: with
        // a limit of 100 the buffer stops at 101 bytes, and without an end of head in them the
        // reply is 431.
        m_buffer += m_socket->read(m_headBytes + 1 - m_buffer.size());
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > m_headBytes)
                refuse(431);
            return;
        }
        // The time-out bounds the request, not the download of a large package.
        m_deadline.stop();
        const QByteArray line = m_buffer.left(m_buffer.indexOf("\r\n"));
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 3 || !parts.at(2).startsWith("HTTP/1."))
            return refuse(400);
        UpdateHooks& hooks = m_server.hooks();
        hooks.requests.append({parts.at(0), parts.at(1), QDateTime::currentMSecsSinceEpoch()});
        m_answer = m_server.answer(parts.at(0), parts.at(1));
        m_head = parts.at(0) == "HEAD";
        if (hooks.delayMs > 0)
            QTimer::singleShot(hooks.delayMs, this, [this] { reply(); });
        else
            reply();
    }

    void reply()
    {
        if (m_answer.status != 200)
            return refuse(m_answer.status, m_answer.location);
        if (m_answer.bytes) {
            m_file = std::make_unique<QBuffer>();
            static_cast<QBuffer*>(m_file.get())->setData(*m_answer.bytes);
        } else {
            m_file = std::make_unique<QFile>(m_answer.file);
        }
        // The length was taken when answer() looked at the file. If the file has gone or changed
        // size since, Content-Length would be wrong, so it is refused while no head has been
        // written yet.
        if (!m_file->open(QIODevice::ReadOnly) || m_file->size() != m_answer.length)
            return refuse(404);
        m_answered = true;
        m_socket->write(head(200, m_answer.length, m_answer.manifest));
        // A HEAD request has nothing left to send, so send() closes the connection straight away.
        m_left = m_head ? 0 : m_answer.length;
        send();
    }

    // The package goes out piece by piece as the socket drains, never whole in memory.
    void send()
    {
        if (!m_answered || !m_file)
            return;
        // Reads on only while less than one piece is queued, so about two pieces at most wait in
        // memory. encryptedBytesWritten calls this again as the queue drains.
        while (m_left > 0 && m_socket->encryptedBytesToWrite() + m_socket->bytesToWrite() < kPiece) {
            const QByteArray piece = m_file->read(qMin(m_left, kPiece));
            // The announced length can no longer be met; aborting lets the client see a broken
            // transfer.
            if (piece.isEmpty())
                return m_socket->abort();
            m_left -= piece.size();
            m_socket->write(piece);
        }
        if (m_left == 0) {
            m_file.reset();
            // Closes once the queued bytes are written. With m_file gone, later calls return at
            // the top.
            m_socket->disconnectFromHost();
        }
    }

    void refuse(int status, const QByteArray& location = {})
    {
        // A head is already out and a second one must not follow it. This happens when the
        // deadline, still running after a 431, fires before the peer has gone.
        if (m_answered)
            return m_socket->abort();
        m_answered = true;
        const QByteArray body = reason(status) + '\n';
        m_socket->write(head(status, body.size(), false, location) + (m_head ? QByteArray() : body));
        m_socket->disconnectFromHost();
    }

    UpdateServer& m_server;
    QSslSocket* m_socket;
    const int m_headBytes;
    QTimer m_deadline;
    QByteArray m_buffer;
    bool m_answered = false;
    UpdateServer::Answer m_answer;
    bool m_head = false;
    std::unique_ptr<QIODevice> m_file;
    qint64 m_left = 0;
};
}

UpdateServer::UpdateServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_tls, &TlsListener::encrypted, this, [this](QSslSocket* socket) { serve(socket); });
}

UpdateServer::~UpdateServer()
{
    m_tls.close();
}

bool UpdateServer::start(const QHostAddress& address, quint16 port, const QString& folder, const QSslConfiguration& tls,
                         QString* error)
{
    const QFileInfo info(folder);
    if (!info.isDir()) {
        *error = QStringLiteral("not a release folder: %1").arg(folder);
        return false;
    }
    // Resolved once, so the release folder itself may be given as a link, and changing that link
    // or the working directory later has no effect.
    m_folder = info.canonicalFilePath();
    m_tls.setConfiguration(tls);
    if (!m_tls.listen(address, port)) {
        *error = QStringLiteral("cannot listen for updates on %1 port %2: %3")
                     .arg(address.toString())
                     .arg(port)
                     .arg(m_tls.errorString());
        return false;
    }
    qCInfo(lcServer).noquote() << "serving updates from" << m_folder << "on port" << m_tls.serverPort();
    return true;
}

void UpdateServer::setRequestLimits(int requestMs, int headBytes)
{
    m_requestMs = requestMs;
    m_headBytes = headBytes;
}

void UpdateServer::serve(QSslSocket* socket)
{
    // The socket arrives without a parent, so it is adopted here. The limits are copied into the
    // Exchange: setRequestLimits() affects later connections only.
    socket->setParent(this);
    new Exchange(*this, socket, m_requestMs, m_headBytes);
}

UpdateServer::Answer UpdateServer::answer(const QByteArray& method, const QByteArray& target) const
{
    Answer answer;
    // A status set in the hooks goes before every other check, the method included.
    if (m_hooks.status != 0) {
        answer.status = m_hooks.status;
        answer.location = m_hooks.location;
        return answer;
    }
    if (method != "GET" && method != "HEAD") {
        answer.status = 405;
        return answer;
    }
    // Nothing is decoded: a name that needs percent-encoding is never one this folder serves.
    const QList<QByteArray> parts = target.split('/');
    // "/updates/linux-x86_64/manifest.json" splits into an empty part, "updates", the machine and
    // the name. Any other number of slashes gets the default Answer.
    if (parts.size() != 4 || !parts.at(0).isEmpty() || parts.at(1) != "updates" || m_folder.isEmpty())
        return answer;
    const QString machine = QString::fromLatin1(parts.at(2));
    const QString name = QString::fromLatin1(parts.at(3));
    if (!machinePattern().match(machine).hasMatch() || !plain(QFileInfo(m_folder + u'/' + machine), true))
        return answer;
    const QDir dir(m_folder + u'/' + machine);
    QString file;
    if (name == QStringLiteral("manifest.json")) {
        file = newestEnvelope(dir);
        answer.manifest = true;
    } else if (packagePattern().match(name).hasMatch()) {
        file = dir.filePath(name);
    }
    const QFileInfo info(file);
    if (file.isEmpty() || !plain(info, false))
        return answer;
    // Replacement bytes are used only after the real file was found, so a hook does not make a
    // missing name available.
    if (const auto& replaced = answer.manifest ? m_hooks.manifest : m_hooks.package) {
        answer.status = 200;
        answer.bytes = *replaced;
        answer.length = replaced->size();
        return answer;
    }
    answer.status = 200;
    answer.file = info.filePath();
    answer.length = info.size();
    return answer;
}
