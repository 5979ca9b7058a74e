#include "core/chatclient_p.h"

#include "core/base64.h"
#include "social/avatarimage.h"

// Profiles are the server's; the avatar picture is not. The server only ever learns its hash,
// and the picture reaches other devices through the avatar exchange.

namespace {

QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

}

void ChatClient::fetchProfile(QString identity)
{
    if (d->m_uid.isEmpty())
        return;
    if (identity.isEmpty())
        identity = QStringLiteral("uid:") + d->m_uid;
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("profile_get")}, {QStringLiteral("identity"), identity}},
        [this](const QJsonObject& reply) {
            QJsonObject profile = reply;
            const QString uid = profile.value(QStringLiteral("uid")).toString();
            const QString hash = profile.value(QStringLiteral("avatarHash")).toString();
            // Only the version this device knows as current: a stranger's or a newer hash would
            // otherwise show a stale picture or ask peers for one they will not send.
            const bool current = avatarVersion(false, uid) == hash;
            const QByteArray png = current ? cachedAvatar(false, uid, hash) : QByteArray();
            profile.insert(QStringLiteral("avatar"), base64(png));
            if (png.isEmpty() && current)
                requestAvatar(false, uid, hash);
            Q_EMIT profileLoaded(profile);
        },
        nullptr);
}

bool ChatClient::prepareAvatar(QJsonObject& fields, QByteArray& png)
{
    if (!fields.contains(QStringLiteral("avatar")))
        return true;
    const QString text = fields.take(QStringLiteral("avatar")).toString();
    png = Base64::decodeStrict(text);
    if (text.isEmpty() || AvatarImage::validPng(png)) {
        fields.insert(QStringLiteral("avatarHash"), png.isEmpty() ? QString() : AvatarImage::avatarDigest(png));
        return true;
    }
    png.clear();
    report(tr("头像文件无效。"));
    return false;
}

void ChatClient::updateProfile(QJsonObject fields)
{
    if (d->m_uid.isEmpty())
        return;
    const bool withAvatar = fields.contains(QStringLiteral("avatar"));
    QByteArray png;
    if (!prepareAvatar(fields, png))
        return;
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("profile_set")}, {QStringLiteral("fields"), fields}},
        [this, withAvatar, png](const QJsonObject& reply) {
            // Cached only now: a refused hash must not leave a picture nobody else will see.
            if (withAvatar && !storeAvatar(false, d->m_uid, png))
                return;
            QJsonObject profile = reply;
            profile.insert(QStringLiteral("avatar"),
                           base64(cachedAvatar(false, d->m_uid, profile.value(QStringLiteral("avatarHash")).toString())));
            Q_EMIT profileLoaded(profile);
            refresh();
        },
        nullptr);
}
