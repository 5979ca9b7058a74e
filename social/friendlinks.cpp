#include "core/chatclient_p.h"

#include <QUrl>

// A friend link names this server and a share ticket, nothing else: a link that names another
// server, carries extra parts or a ticket of the wrong length is refused before any request, so
// a pasted link can never send a ticket to a server it was not made for.

namespace {

const QString kScheme = QStringLiteral("zendra");
const QString kAddPath = QStringLiteral("/add/");
constexpr int kTicketChars = 45;

}

void ChatClient::rotateShare()
{
    if (d->m_uid.isEmpty())
        return;
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("share_rotate")}},
        [this](const QJsonObject& reply) {
            // A link without its ticket would be shown, copied and shared as a QR code, dead.
            const QJsonValue ticket = reply.value(QStringLiteral("ticket"));
            if (!ticket.isString() || ticket.toString().size() != kTicketChars) {
                report(tr("服务器未返回有效的好友链接。"));
                return;
            }
            QUrl url;
            url.setScheme(kScheme);
            url.setHost(d->m_serverHost);
            url.setPort(d->m_serverPort);
            url.setPath(kAddPath + ticket.toString());
            Q_EMIT shareReady(url.toString(QUrl::FullyEncoded));
        },
        nullptr);
}

QString ChatClient::friendTicket(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    const QString path = url.path(QUrl::FullyDecoded);
    if (!url.isValid() || url.scheme().compare(kScheme, Qt::CaseInsensitive) != 0
        || url.host(QUrl::FullyDecoded).compare(d->m_serverHost, Qt::CaseInsensitive) != 0
        || url.port() != int(d->m_serverPort) || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || !path.startsWith(kAddPath) || path.size() - kAddPath.size() != kTicketChars) {
        report(tr("分享链接无效或属于另一台服务器。"));
        return {};
    }
    return path.mid(kAddPath.size());
}

void ChatClient::previewFriendLink(const QString& link)
{
    const QString ticket = friendTicket(link);
    if (ticket.isEmpty() || d->m_uid.isEmpty())
        return;
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("share_resolve")}, {QStringLiteral("ticket"), ticket}},
        [this, link](const QJsonObject& reply) {
            Q_EMIT friendLinkPreview(link, reply.value(QStringLiteral("uid")).toString(),
                                     reply.value(QStringLiteral("username")).toString());
        },
        nullptr);
}
