#include "core/chatclient.h"

#include <QJsonArray>

QJsonArray ChatClient::groups() const
{
    if (!m_contactsLoaded || !m_groupsLoaded)
        return {};
    const QJsonObject avatars = m_store.value(QStringLiteral("avatarCache")).toObject();
    QJsonArray out;
    for (const QJsonValue& v : m_store.value(QStringLiteral("groups")).toArray()) {
        QJsonObject group = v.toObject();
        QJsonObject policy = group.value(QStringLiteral("policy")).toObject();
        const QString avatarHash = policy.value(QStringLiteral("avatarHash")).toString();
        policy.insert(QStringLiteral("avatar"),
                      avatarHash.isEmpty() ? QString() : avatars.value(avatarHash).toString());
        group.insert(QStringLiteral("policy"), policy);
        out.append(group);
    }
    return out;
}

QJsonArray ChatClient::groupInvites() const
{
    if (!m_contactsLoaded || !m_groupsLoaded)
        return {};
    return m_store.value(QStringLiteral("invites")).toArray();
}

// Group membership, sync and the group send queue arrive with the groups feature.
void ChatClient::refreshGroups() {}

bool ChatClient::queueGroup(QString, QString, QString, QString, QStringList, QJsonObject)
{
    return false;
}
