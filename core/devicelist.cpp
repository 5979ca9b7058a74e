#include "core/chatclient.h"

QJsonObject ChatClient::ownProfile() const
{
    QJsonArray active;
    for (const QJsonValue& value : m_devices) {
        const QJsonObject row = value.toObject();
        if (row.value(QStringLiteral("status")).toString() == QLatin1String("active"))
            active.append(row.value(QStringLiteral("key")));
    }
    return QJsonObject{{QStringLiteral("uid"), m_uid},
                       {QStringLiteral("key"), m_accountKey},
                       {QStringLiteral("recoveryKey"), m_recoveryKey},
                       {QStringLiteral("devices"), active}};
}
