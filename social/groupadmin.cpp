#include "core/chatclient_p.h"

#include <QUrl>

// Group administration is decided on the server; the client builds the requests, sends a group
// avatar only as its hash, and reloads the group list after a change. An invite link names this
// server, a gid and a secret, nothing else: any other link is refused before a request goes out,
// so a pasted link never hands a secret to a server it was not made for.

namespace {

const QString kScheme = QStringLiteral("zendra");
constexpr int kGidChars = 33;
constexpr int kSecretChars = 32;

}

bool ChatClient::parseGroupLink(const QString& link, QString* gid, QString* secret) const
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != kScheme
        || url.host(QUrl::FullyDecoded).compare(d->m_serverHost, Qt::CaseInsensitive) != 0
        || url.port() != int(d->m_serverPort) || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    const QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() != 4 || !parts.at(0).isEmpty() || parts.at(1) != QLatin1String("group")
        || parts.at(2).size() != kGidChars || parts.at(3).size() != kSecretChars)
        return false;
    *gid = parts.at(2);
    *secret = parts.at(3);
    return true;
}

void ChatClient::editGroup(QString gid, QJsonObject fields)
{
    if (d->m_uid.isEmpty())
        return;
    const bool withAvatar = fields.contains(QStringLiteral("avatar"));
    QByteArray png;
    if (!prepareAvatar(fields, png))
        return;
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("group_edit")},
                    {QStringLiteral("gid"), gid},
                    {QStringLiteral("fields"), fields}},
        [this, gid, withAvatar, png](const QJsonObject&) {
            // Cached only now: a refused hash must not leave a picture no member will see.
            if (withAvatar && !storeAvatar(true, gid, png))
                return;
            d->m_groupsRun.invalidate();
            refreshGroups();
        },
        nullptr);
}

void ChatClient::muteMember(QString gid, QString peer, int seconds)
{
    groupAction({{QStringLiteral("op"), QStringLiteral("group_mute")},
                 {QStringLiteral("gid"), gid},
                 {QStringLiteral("peer"), peer},
                 {QStringLiteral("seconds"), seconds}});
}

void ChatClient::decideApplication(QString gid, QString peer, bool approve)
{
    groupAction({{QStringLiteral("op"), QStringLiteral("group_decide")},
                 {QStringLiteral("gid"), gid},
                 {QStringLiteral("peer"), peer},
                 {QStringLiteral("approve"), approve}});
}

void ChatClient::rotateGroupLink(QString gid, int seconds)
{
    if (d->m_uid.isEmpty())
        return;
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("group_link")},
                    {QStringLiteral("gid"), gid},
                    {QStringLiteral("seconds"), seconds}},
        [this, gid](const QJsonObject& reply) {
            QString link;
            // No secret is the revocation; a secret of another length would make a link that
            // useGroupLink refuses, handed out to be shared.
            if (reply.contains(QStringLiteral("secret"))) {
                const QJsonValue secret = reply.value(QStringLiteral("secret"));
                if (!secret.isString() || secret.toString().size() != kSecretChars) {
                    report(tr("服务器未返回有效的群邀请链接。"));
                    refreshGroups();
                    return;
                }
                QUrl url;
                url.setScheme(kScheme);
                url.setHost(d->m_serverHost);
                url.setPort(d->m_serverPort);
                url.setPath(QStringLiteral("/group/") + gid + QLatin1Char('/') + secret.toString());
                link = url.toString(QUrl::FullyEncoded);
            }
            Q_EMIT groupLinkReady(link);
            refreshGroups();
        },
        nullptr);
}

void ChatClient::useGroupLink(QString link, QString answer, bool apply)
{
    if (d->m_uid.isEmpty())
        return;
    QString gid, secret;
    if (!parseGroupLink(link, &gid, &secret)) {
        report(tr("群邀请链接无效或属于另一台服务器。"));
        return;
    }
    QJsonObject request{{QStringLiteral("op"), apply ? QStringLiteral("group_apply") : QStringLiteral("group_inspect")},
                        {QStringLiteral("gid"), gid},
                        {QStringLiteral("secret"), secret}};
    if (!apply) {
        rpc(std::move(request), [this](const QJsonObject& reply) { Q_EMIT groupLinkInfo(reply); }, nullptr);
        return;
    }
    request.insert(QStringLiteral("answer"), answer);
    rpc(
        std::move(request),
        [this](const QJsonObject&) {
            Q_EMIT groupApplicationSent();
            refreshGroups();
        },
        nullptr);
}

void ChatClient::inspectGroupLink(QString link)
{
    useGroupLink(std::move(link), QString(), false);
}

void ChatClient::applyGroup(QString link, QString answer)
{
    useGroupLink(std::move(link), std::move(answer), true);
}
