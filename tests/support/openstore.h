#pragma once

#include "core/chatclient.h"
#include "core/devicevault.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/profile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <sodium.h>

#include <memory>
#include <vector>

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
        key = QByteArray(32, Qt::Uninitialized);
        randombytes_buf(key.data(), size_t(key.size()));
        path = QDir(profile.path()).filePath(QStringLiteral("account.box"));
        access.signInOffline(uid, key, path, store);
    }

    void loadLists(bool contacts = true, bool groups = true, bool recalls = true)
    {
        access.setContactsLoaded(contacts);
        access.setGroupsLoaded(groups);
        access.setWithdrawalLogRead(recalls);
    }

    // The user signs out as the window's button does: the client's own logout, with its session
    // reset and its signal, so that a screen sees what a real sign-out leaves (offline, no request
    // goes out).
    void signOut() { client.logout(); }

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

// One account of one or more devices, each an OpenStore with its own device key; the first
// device's key is the account key. Every device lists all of them as active and trusts them (as
// approving them would have); knows() makes another account a pinned friend on every device.
struct TestAccount {
    QString uid;
    std::vector<std::unique_ptr<OpenStore>> devices;

    explicit TestAccount(const QString& uid, int deviceCount = 1)
        : uid(uid)
    {
        for (int i = 0; i < deviceCount; ++i)
            devices.push_back(std::make_unique<OpenStore>(uid));
        QStringList keys;
        QJsonArray rows;
        for (int i = 0; i < deviceCount; ++i) {
            keys.append(deviceKey(i));
            rows.append(QJsonObject{{QStringLiteral("key"), deviceKey(i)},
                                    {QStringLiteral("id"), deviceKey(i)},
                                    {QStringLiteral("label"), QString()},
                                    {QStringLiteral("status"), QStringLiteral("active")}});
        }
        for (auto& d : devices) {
            d->access.setAccountKey(accountKey());
            QJsonArray list = rows;
            for (qsizetype i = 0; i < list.size(); ++i) {
                QJsonObject row = list.at(i).toObject();
                row.insert(QStringLiteral("current"), row.value(QStringLiteral("key")) == d->client.publicKey());
                list.replace(i, row);
            }
            d->access.setDeviceList(list);
            d->access.setStoreMember(QStringLiteral("pins"), QJsonObject{{uid, accountKey()}});
            d->access.setStoreMember(QStringLiteral("verifiedDevices"),
                                     QJsonObject{{uid, QJsonArray::fromStringList(keys.mid(1))}});
        }
    }

    ChatClient& device(int i) { return devices.at(size_t(i))->client; }
    QString deviceKey(int i) const { return devices.at(size_t(i))->client.publicKey(); }
    QString accountKey() const { return deviceKey(0); }
    QStringList deviceKeys() const
    {
        QStringList keys;
        for (size_t i = 0; i < devices.size(); ++i)
            keys.append(deviceKey(int(i)));
        return keys;
    }

    // The account as a contact row and recipient profile.
    QJsonObject profile() const
    {
        return QJsonObject{{QStringLiteral("uid"), uid},
                           {QStringLiteral("key"), accountKey()},
                           {QStringLiteral("devices"), QJsonArray::fromStringList(deviceKeys())}};
    }

    // On every device: `other` pinned and listed among the friends; with `trustDevices` its
    // further devices confirmed as well.
    void knows(const TestAccount& other, bool trustDevices = true)
    {
        for (auto& d : devices) {
            QJsonObject store = d->access.store();
            QJsonObject pins = store.value(QStringLiteral("pins")).toObject();
            pins.insert(other.uid, other.accountKey());
            store.insert(QStringLiteral("pins"), pins);
            QJsonArray friends = store.value(QStringLiteral("friends")).toArray();
            friends.append(other.profile());
            store.insert(QStringLiteral("friends"), friends);
            if (trustDevices) {
                QJsonObject verified = store.value(QStringLiteral("verifiedDevices")).toObject();
                verified.insert(other.uid, QJsonArray::fromStringList(other.deviceKeys().mid(1)));
                store.insert(QStringLiteral("verifiedDevices"), verified);
            }
            d->access.replaceStore(store);
        }
    }
};
