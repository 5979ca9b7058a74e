#pragma once

#include "core/chatclient.h"
#include "core/devicevault.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/profile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <sodium.h>

// A signed-in client with an account store and no server: an own uid, a random device key and a
// store file in a temporary profile, so commit() really seals and writes. `loadLists()` sets the
// flags a session raises once its contacts, groups and withdrawal log are in.
struct OpenStore {
    TempProfile profile;
    ChatClient client;
    ChatClientTestAccess access{client};
    QByteArray key; // a copy: the client wipes its own at the session reset
    QString path;

    explicit OpenStore(const QString& uid = QStringLiteral("u-me"), const QJsonObject& store = {})
    {
        if (sodium_init() < 0)
            qFatal("libsodium failed to initialise");
        QByteArray k(32, Qt::Uninitialized);
        randombytes_buf(k.data(), size_t(k.size()));
        key = QByteArray(k.constData(), k.size());
        access.deviceKey() = k;
        path = QDir(profile.path()).filePath(QStringLiteral("account.box"));
        access.storePath() = path;
        access.uid() = uid;
        access.store() = store; // as the session install would have loaded it
    }

    void loadLists(bool contacts = true, bool groups = true, bool recalls = true)
    {
        access.contactsLoaded() = contacts;
        access.groupsLoaded() = groups;
        access.recallsLoaded() = recalls;
    }

    // The store file as the next session would open it; a null object when it does not open.
    QJsonObject onDisk() const
    {
        QFile f(path);
        QByteArray plain;
        if (!f.open(QIODevice::ReadOnly) || !DeviceVault::openCache(f.readAll(), key, plain))
            return {};
        return QJsonDocument::fromJson(plain).object();
    }
};
