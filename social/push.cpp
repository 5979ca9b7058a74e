#include "core/chatclient.h"

// No push service is registered; the poll tick relies only on a prompt return.
void ChatClient::updatePushSettings() {}

bool ChatClient::notificationsEnabled() const
{
    const QJsonValue v = m_store.value(QStringLiteral("notificationsEnabled"));
    return v.isBool() ? v.toBool() : true;
}

bool ChatClient::notificationsQuiet() const
{
    const QJsonValue v = m_store.value(QStringLiteral("notificationsQuiet"));
    return v.isBool() ? v.toBool() : false;
}

void ChatClient::setNotificationPreferences(bool enabled, bool quiet)
{
    if (m_uid.isEmpty())
        return;
    QJsonObject store = m_store;
    store.insert(QStringLiteral("notificationsEnabled"), enabled);
    store.insert(QStringLiteral("notificationsQuiet"), quiet);
    if (commit(store))
        updatePushSettings();
}
