#pragma once

#include "server/contacts.h"
#include "core/chatclient.h"
#include "core/devicevault.h"
#include "server/accountrecords.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/profile.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

#include <sodium.h>

// A device of an account put straight into the server's state, with its session in the client:
// no password hashing, no sign-in round trips. `DirectPeer(server, name)` makes a new account;
// `DirectPeer(server, other)` a further active device of other's account.
struct DirectPeer {
    TempProfile profile;
    ChatClient client;
    ChatClientTestAccess access{client};
    QSignalSpy failed{&client, &ChatClient::failed};
    QString uid;
    QString key;

    DirectPeer(TestServer& server, const QString& name)
    {
        server.configure(client);
        makeKey();
        ServerState& state = server.state();
        uid = AccountRecords::newUid(state);
        AccountRecords::add(state, {{QStringLiteral("uid"), uid},
                                         {QStringLiteral("username"), name},
                                         {QStringLiteral("key"), key},
                                         {QStringLiteral("recoveryKey"), QString()},
                                         {QStringLiteral("devices"), QJsonArray{deviceRow(key)}}});
        install(server, key);
    }
    DirectPeer(TestServer& server, DirectPeer& first)
    {
        server.configure(client);
        makeKey();
        uid = first.uid;
        ServerState& state = server.state();
        QJsonObject account = AccountRecords::find(state, uid);
        QJsonArray devices = account.value(QStringLiteral("devices")).toArray();
        devices.append(deviceRow(key));
        account.insert(QStringLiteral("devices"), devices);
        AccountRecords::put(state, account);
        install(server, first.key);
        QJsonArray rows = first.access.devices();
        rows.append(listRow(key, false));
        first.access.setDeviceList(rows);
        (void)first.access.trustKey(uid, key);
    }

    // Makes the two accounts friends on the server; each side learns it with its next refresh.
    static void befriend(TestServer& server, const QString& a, const QString& b)
    {
        Contacts::befriend(server.state(), a, b);
    }

    bool idle() { return !access.contactsRefreshInFlight() && !access.deviceListInFlight(); }
    // One whole contacts refresh cascade, the private sync at its end included.
    bool refreshed()
    {
        if (!QTest::qWaitFor([&] { return idle(); }, 10000))
            return false;
        client.refresh();
        return QTest::qWaitFor([&] { return idle(); }, 10000);
    }
    // A new session of this device after a reset, started as the constructor started the first;
    // the account's rows come back with the next refresh.
    void newSession(TestServer& server) { install(server, accountKey); }
    // A new session over what the store file holds, as after the program was restarted; false
    // when the file does not open.
    bool restarted(TestServer& server)
    {
        QJsonObject stored;
        if (!ChatClient::readStore(profile.path() + QStringLiteral("/store.box"), secret, stored))
            return false;
        install(server, accountKey, stored);
        return true;
    }
    QString lastFailure() const { return failed.isEmpty() ? QString() : failed.last().at(0).toString(); }

    // The store's record of (from, id), or {}.
    QJsonObject record(const QString& from, const QString& id) const
    {
        for (const QJsonValue& v : client.accountStore().value(QStringLiteral("messages")).toArray())
            if (v.toObject().value(QStringLiteral("from")).toString() == from
                && v.toObject().value(QStringLiteral("id")).toString() == id)
                return v.toObject();
        return {};
    }
    QJsonArray outbox() const { return client.accountStore().value(QStringLiteral("outbox")).toArray(); }

private:
    QByteArray secret;
    QString accountKey;

    void makeKey()
    {
        secret = QByteArray(32, Qt::Uninitialized);
        randombytes_buf(secret.data(), size_t(secret.size()));
        key = QString::fromLatin1(DeviceVault::publicKey(secret).toBase64());
    }
    static QJsonObject deviceRow(const QString& k)
    {
        return {{QStringLiteral("key"), k}, {QStringLiteral("status"), QStringLiteral("active")}};
    }
    static QJsonObject listRow(const QString& k, bool current)
    {
        return {{QStringLiteral("key"), k},
                {QStringLiteral("id"), k},
                {QStringLiteral("label"), QString()},
                {QStringLiteral("current"), current},
                {QStringLiteral("status"), QStringLiteral("active")}};
    }
    void install(TestServer& server, const QString& account, const QJsonObject& stored = {})
    {
        accountKey = account;
        access.signInOffline(uid, secret, profile.path() + QStringLiteral("/store.box"),
                             stored.isEmpty() ? QJsonObject{{QStringLiteral("pins"), QJsonObject{{uid, accountKey}}}} : stored);
        access.setSessionToken(server.createSession(uid, key));
        access.setAccountKey(accountKey);
        QJsonArray rows{listRow(key, true)};
        if (accountKey != key)
            rows.prepend(listRow(accountKey, false));
        access.setDeviceList(rows);
    }
};
