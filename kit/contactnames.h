#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace Kit {

// Per friend's uid, the name the user knows them by: the remark, else the nickname, else the user
// name. `friends` as ChatClient::friends lists them.
inline QHash<QString, QString> friendNames(const QJsonArray& friends)
{
    QHash<QString, QString> names;
    for (const QJsonValue& v : friends) {
        const QJsonObject row = v.toObject();
        QString name;
        for (const char* key : {"remark", "nickname", "username"})
            if (name.isEmpty())
                name = row.value(QLatin1String(key)).toString();
        if (!name.isEmpty())
            names.insert(row.value(QStringLiteral("uid")).toString(), name);
    }
    return names;
}

}
