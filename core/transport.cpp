#include "core/chatclient_p.h"

#include "core/clock.h"
#include "core/endpoint.h"
#include "core/oppolicy.h"
#include "core/request.h"
#include "core/requestline.h"
#include "core/secrets.h"
#include "core/wirelimits.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QSslConfiguration>

#include <utility>

namespace {
// One byte past the longest reply line, so a longer one shows before its newline arrives.
constexpr qint64 kReplyBuffer = WireLimits::kLargestReply + 1;

// "v", and the session's token for every op that is not anonymous.
void stamp(QJsonObject& request, const QString& token)
{
    request.insert(QStringLiteral("v"), 1);
    if (!token.isEmpty() && !OpPolicy::of(request.value(QStringLiteral("op")).toString()).has(OpPolicy::Anonymous))
        request.insert(QStringLiteral("token"), token);
}
}

// Parsing the certificates and building the configuration cost more than the rest of a request's
// set-up, so they are done once per endpoint; a failure stands until the endpoint is configured
// again.
//
// Every request is a connection of its own, so a full handshake each time was most of a small
// request's cost. The last ticket the server gave resumes the next handshake. It holds the
// session's keys: memory only, wiped when dropped, and never carried past a change of endpoint or
// trusted certificates (a resumed handshake shows no certificate to check), a sign-out (it would
// tie the next account's connections to this one's) or a handshake that failed.
struct ChatClient::Trust {
    QSslConfiguration tls;
    QString failure;
    QByteArray ticket;
    ~Trust() { wipe(ticket); }
};

std::shared_ptr<ChatClient::Trust> ChatClient::Private::trust()
{
    if (m_trust)
        return m_trust;
    auto made = std::make_shared<Trust>();
    made->tls = QSslConfiguration::defaultConfiguration();
    made->tls.setProtocol(QSsl::TlsV1_2OrLater);
    made->tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    made->tls.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    if (m_caFile.isEmpty()) {
        const QByteArray builtIn = Endpoint::builtInCertificates();
        if (!builtIn.isEmpty() && m_serverPort == Endpoint::kDefaultPort
            && m_serverHost.compare(Endpoint::defaultHost(), Qt::CaseInsensitive) == 0) {
            const auto certs = QSslCertificate::fromData(builtIn, QSsl::Pem);
            if (certs.isEmpty())
                made->failure = ChatClient::tr("发行版的服务证书格式错误。");
            else
                made->tls.setCaCertificates(certs);
        }
    } else {
        QFile ca(m_caFile);
        if (!ca.open(QIODevice::ReadOnly)) {
            made->failure = ChatClient::tr("无法读取 CA 证书文件。");
        } else {
            const auto certs = QSslCertificate::fromData(ca.readAll(), QSsl::Pem);
            if (certs.isEmpty())
                made->failure = ChatClient::tr("CA 证书文件格式错误。");
            else
                made->tls.setCaCertificates(certs);
        }
    }
    m_trust = std::move(made);
    return m_trust;
}

void ChatClient::Private::dropTicket()
{
    if (m_trust)
        wipe(m_trust->ticket);
}

void ChatClient::Private::keepTicket(const std::shared_ptr<Request>& req, const std::shared_ptr<Trust>& trusted)
{
    if (!req->socket || trusted != m_trust || req->generation != m_sessionGeneration)
        return;
    QByteArray ticket = req->socket->sslConfiguration().sessionTicket();
    if (ticket.isEmpty() || ticket == trusted->ticket)
        return;
    wipe(trusted->ticket);
    trusted->ticket = std::move(ticket);
}

void ChatClient::Private::failLocally(const ErrorCallback& onError, const QString& message)
{
    if (onError)
        onError(QString());
    q->report(message);
}

void ChatClient::rpc(QJsonObject request, OkCallback onOk, ErrorCallback onError)
{
    rpc(std::move(request), std::move(onOk), std::move(onError), RequestFlag::None);
}

std::shared_ptr<ChatClient::Request> ChatClient::Private::newRequest(const QJsonObject& request, OkCallback onOk,
                                                           ErrorCallback onError, RequestFlags flags) const
{
    auto req = std::make_shared<Request>();
    req->op = request.value(QStringLiteral("op")).toString();
    req->rateKey = OpPolicy::scope(OpPolicy::of(req->op), request);
    req->onOk = std::move(onOk);
    req->onError = std::move(onError);
    req->flags = flags;
    req->generation = m_sessionGeneration;
    return req;
}

void ChatClient::rpc(QJsonObject request, OkCallback onOk, ErrorCallback onError, RequestFlags flags)
{
    const std::shared_ptr<Request> req = d->newRequest(request, std::move(onOk), std::move(onError), flags);
    stamp(request, d->m_token);
    d->send(req, QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
}

void ChatClient::Private::rpcWithSent(QJsonObject request, OkCallback onOk, ErrorCallback onError,
                                      std::function<void()> onSent)
{
    const std::shared_ptr<Request> req = newRequest(request, std::move(onOk), std::move(onError), RequestFlag::None);
    req->onSent = std::move(onSent);
    stamp(request, m_token);
    send(req, QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
}

void ChatClient::Private::rpcUnreported(QJsonObject request, OkCallback onOk, ErrorCallback onError)
{
    const std::shared_ptr<Request> req = newRequest(request, std::move(onOk), std::move(onError), RequestFlag::None);
    req->unreported = true;
    stamp(request, m_token);
    send(req, QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
}

void ChatClient::rpcWithText(QJsonObject request, QLatin1StringView member, QByteArray text, OkCallback onOk,
                             ErrorCallback onError)
{
    const std::shared_ptr<Request> req = d->newRequest(request, std::move(onOk), std::move(onError), RequestFlag::None);
    stamp(request, d->m_token);
    d->send(req, RequestLine::withText(request, member, text));
}

void ChatClient::Private::send(const std::shared_ptr<Request>& req, const QByteArray& line)
{
    const qint64 now = Clock::nowSeconds();
    const qint64 wait = qMax(m_rateLimits.value(req->op, 0), m_rateLimits.value(req->op + u':' + req->rateKey, 0)) - now;
    if (wait >= 1) {
        if (req->onError)
            req->onError(QStringLiteral("rate_limited"));
        q->report(ChatClient::tr("请在 %n 秒后重试。", nullptr, int(wait)));
        return;
    }

    if (m_serverHost.isEmpty() || m_serverPort == 0)
        return failLocally(req->onError, ChatClient::tr("请先设置服务器地址与端口。"));

    // Held: a callback of a local failure may configure another endpoint.
    const std::shared_ptr<Trust> trusted = trust();
    if (!trusted->failure.isEmpty())
        return failLocally(req->onError, trusted->failure);

    const qsizetype size = line.size();
    QByteArray firstWrite;
    if (size <= WireLimits::kLargestPlainRequest) {
        firstWrite = line;
    } else if (OpPolicy::of(req->op).has(OpPolicy::Framed) && !m_token.isEmpty() && size < WireLimits::kFramedLimit) {
        firstWrite = "ZD1-ENVELOPE " + m_token.toLatin1() + ' ' + QByteArray::number(size) + '\n';
        req->heldLine = line;
        req->awaitingGoAhead = true;
    } else {
        return failLocally(req->onError, ChatClient::tr("请求超过协议上限。"));
    }
    const bool framed = req->awaitingGoAhead;

    auto* socket = new QSslSocket(q);
    socket->setProxy(QNetworkProxy::NoProxy);
    if (trusted->ticket.isEmpty()) {
        socket->setSslConfiguration(trusted->tls);
    } else {
        QSslConfiguration resuming = trusted->tls;
        resuming.setSessionTicket(trusted->ticket);
        socket->setSslConfiguration(resuming);
    }
    socket->setReadBufferSize(kReplyBuffer);
    req->socket = socket;
    if (m_requestWatch)
        m_requestWatch(req->op, req.get(), false);

    // TLS 1.3 sends tickets after the handshake (the session it ends with opens nothing, and
    // would replace a ticket the next request could still use), TLS 1.2 within it.
    QObject::connect(socket, &QSslSocket::newSessionTicketReceived, q,
                     [this, req, trusted] { keepTicket(req, trusted); });
    QObject::connect(socket, &QSslSocket::encrypted, q, [this, req, firstWrite, trusted] {
        if (!req->socket || req->done)
            return;
        if (req->socket->sessionProtocol() != QSsl::TlsV1_3)
            keepTicket(req, trusted);
        if (req->generation != m_sessionGeneration && req->op != QLatin1String("logout")) {
            req->socket->abort();
            return;
        }
        req->socket->write(firstWrite);
        if (req->onSent) {
            // Out of the TLS layer now, so the server can start on it while the caller works.
            req->socket->flush();
            std::exchange(req->onSent, nullptr)();
        }
    });
    QObject::connect(socket, &QSslSocket::readyRead, q, [this, req] { onReplyData(req); });
    QObject::connect(socket, &QSslSocket::errorOccurred, q, [this, req, trusted](QAbstractSocket::SocketError error) {
        if (req->socket && !req->socket->isEncrypted() && trusted == m_trust)
            dropTicket();
        QString message;
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            message = ChatClient::tr("服务器拒绝连接，请核对地址和端口。");
            break;
        case QAbstractSocket::RemoteHostClosedError:
            message = ChatClient::tr("服务器在响应前断开了连接，请重试。");
            break;
        case QAbstractSocket::HostNotFoundError:
            message = ChatClient::tr("无法解析服务器名称。");
            break;
        case QAbstractSocket::SocketTimeoutError:
            message = ChatClient::tr("连接服务器超时。");
            break;
        case QAbstractSocket::NetworkError:
            message = ChatClient::tr("网络连接已中断，请检查网络后重试。");
            break;
        default:
            message = ChatClient::tr("网络错误（%1）。").arg(int(error));
            break;
        }
        dispatch(req, {}, message);
    });
    QObject::connect(socket, &QSslSocket::sslErrors, q, [this, req, trusted](const QList<QSslError>& errors) {
        if (trusted == m_trust)
            dropTicket();
        dispatch(req, {}, ChatClient::tr("TLS 证书验证失败：%1").arg(errors.isEmpty() ? QString() : errors.first().errorString()));
    });
    QTimer::singleShot(framed ? q->framedTimeoutMs : q->plainTimeoutMs, Qt::CoarseTimer, socket,
                       [this, req] { dispatch(req, {}, ChatClient::tr("服务器连接超时。")); });
    socket->connectToHostEncrypted(m_serverHost, m_serverPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void ChatClient::Private::onReplyData(const std::shared_ptr<Request>& req)
{
    while (req->socket && !req->done) {
        QSslSocket* socket = req->socket;
        if (socket->bytesAvailable() >= kReplyBuffer)
            return dispatch(req, {}, ChatClient::tr("服务器响应过大。"));
        if (!socket->canReadLine())
            return;
        // After a go-ahead the reply line may already be waiting.
        takeReplyLine(req, socket->readLine());
    }
}

void ChatClient::Private::takeReplyLine(const std::shared_ptr<Request>& req, const QByteArray& line)
{
    const QJsonObject reply = QJsonDocument::fromJson(line).object();
    if (req->awaitingGoAhead && reply.size() == 1 && reply.value(QStringLiteral("ready")) == QJsonValue(true)) {
        req->awaitingGoAhead = false;
        if (req->socket)
            req->socket->write(req->heldLine);
        req->heldLine.clear();
        return;
    }
    if (reply.value(QStringLiteral("ok")).isBool()) {
        // A paged read counts what its pages weigh on the wire.
        m_replyBytes = line.size();
        return dispatch(req, reply, QString());
    }
    dispatch(req, {}, ChatClient::tr("服务器响应格式错误。"));
}
