#pragma once

#include "account/auth.h"
#include "core/chatclient.h"
#include "core/devicevault.h"
#include "core/secrets.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

// Accounts on a TestServer and clients signed into them through the real device-key sign-in.
// Each client is made under its own TempProfile and configured for the server first.
namespace Accounts {

inline const QString kPassword = QStringLiteral("correct horse battery staple");

// Registers `username` with the client's primary device key, as registration does, but directly
// with the server, without signing in and without a recovery key: the first sign-in then
// registers one (ChatClient::registerUser does both at once). Returns the uid, empty on failure.
inline QString registerUser(TestServer& server, ChatClient& client, const QString& username,
                            const QString& password = kPassword)
{
    QByteArray key;
    if (!ChatClientTestAccess(client).openIdentity(username, true, key, false))
        return {};
    const QString publicKey = QString::fromLatin1(DeviceVault::publicKey(key).toBase64());
    wipe(key);
    const QJsonObject reply = server.call({{QStringLiteral("op"), QStringLiteral("register")},
                                           {QStringLiteral("v"), 1},
                                           {QStringLiteral("username"), username},
                                           {QStringLiteral("password"), password},
                                           {QStringLiteral("key"), publicKey}});
    return reply.value(QStringLiteral("uid")).toString();
}

// Waits until nothing a contacts refresh starts or chains is under way (the group list, recalls,
// stranger inbox, sends and polls it chains, which signing in alone leaves running), so that what
// the test does next is all that changes the store. A run that finishes with a start it turned
// away begins once more on a later event-loop turn, so the client counts as settled only when it
// is seen idle on two checks with events processed between them.
inline bool settled(ChatClient& client, int timeoutMs = 10000)
{
    ChatClientTestAccess access(client);
    int idleChecks = 0;
    return QTest::qWaitFor(
        [&] {
            idleChecks = access.cascadeIdle() ? idleChecks + 1 : 0;
            return idleChecks >= 2;
        },
        timeoutMs);
}

// Waits until the client is signed in with its device list refreshed, its first contacts
// refresh done and the sign-in's recovery key step settled, or a failure was reported. True
// when signed in.
inline bool settleSignIn(ChatClient& client, QSignalSpy& failed, int timeoutMs = 10000)
{
    ChatClientTestAccess access(client);
    (void)QTest::qWaitFor(
        [&] {
            const bool settled = !access.deviceListInFlight() && !access.contactsRefreshInFlight()
                && (!access.recoveryKey().isEmpty() || access.serverInstance().isEmpty());
            return (!client.uid().isEmpty() && settled) || !failed.isEmpty();
        },
        timeoutMs);
    return !client.uid().isEmpty() && failed.isEmpty();
}

// Signs the client in as a known device with `identity` ("username:NAME" or "uid:UID").
inline bool signIn(ChatClient& client, const QString& identity, const QString& password = kPassword)
{
    QSignalSpy failed(&client, &ChatClient::failed);
    client.login(identity, password);
    return settleSignIn(client, failed);
}

// A new account with this client signed in as its first device. Returns the uid, empty on failure.
inline QString signUp(TestServer& server, ChatClient& client, const QString& username,
                      const QString& password = kPassword)
{
    const QString uid = registerUser(server, client, username, password);
    if (uid.isEmpty() || !signIn(client, QStringLiteral("username:") + username, password))
        return {};
    return uid;
}

// The user signs out as the account menu does: the client's own logout, whose session reset and
// changed() reach the screens at once. True once the server has answered the logout, so that the
// session is gone there too.
inline bool signOut(TestServer& server, ChatClient& client)
{
    const int before = server.hooks().repliesWritten(QStringLiteral("logout"));
    client.logout();
    return client.uid().isEmpty()
        && QTest::qWaitFor([&] { return server.hooks().repliesWritten(QStringLiteral("logout")) > before; }, 10000);
}

// Asks to join the account as a new device. Returns the device key the server keeps waiting for
// approval, empty on failure.
inline QString requestDevice(ChatClient& client, const QString& identity, const QString& deviceName = QString(),
                             const QString& password = kPassword)
{
    QSignalSpy requested(&client, &ChatClient::deviceRequested);
    QSignalSpy failed(&client, &ChatClient::failed);
    client.requestDevice(identity, password, deviceName);
    (void)QTest::qWaitFor([&] { return !requested.isEmpty() || !failed.isEmpty(); }, 10000);
    return requested.isEmpty() || !failed.isEmpty() ? QString() : requested.first().at(0).toString();
}

// A new device's sign-in of `username`, driven by hand up to the server's reply that keeps it
// waiting for approval by `pairingVersion` (1: the pairing link, 2: a login request); the device's
// public key goes to `devicePublic` and the login ticket, which later steps of the same sign-in
// name, to `ticketOut`. The reply, empty when a step failed.
inline QJsonObject provePending(TestServer& server, ChatClient& client, const QString& username, int pairingVersion,
                                QString& devicePublic, const QString& password = kPassword, QString* ticketOut = nullptr)
{
    QByteArray deviceKey;
    if (!ChatClientTestAccess(client).openIdentity(username, true, deviceKey, true))
        return {};
    devicePublic = QString::fromLatin1(DeviceVault::publicKey(deviceKey).toBase64());
    const QJsonObject login = server.call({{QStringLiteral("op"), QStringLiteral("login")},
                                           {QStringLiteral("v"), 1},
                                           {QStringLiteral("identity"), QString(QStringLiteral("username:") + username)},
                                           {QStringLiteral("password"), password}});
    const QString ticket = login.value(QStringLiteral("ticket")).toString();
    if (ticketOut)
        *ticketOut = ticket;
    const QJsonObject challenge = server.call({{QStringLiteral("op"), QStringLiteral("device_challenge")},
                                               {QStringLiteral("v"), 1},
                                               {QStringLiteral("key"), devicePublic},
                                               {QStringLiteral("ticket"), ticket}});
    const QJsonObject pending =
        server.call({{QStringLiteral("op"), QStringLiteral("device_prove")},
                     {QStringLiteral("v"), 1},
                     {QStringLiteral("pairingVersion"), pairingVersion},
                     {QStringLiteral("ticket"), ticket},
                     {QStringLiteral("challenge"), challenge.value(QStringLiteral("challenge"))},
                     {QStringLiteral("proof"), QString::fromLatin1(Auth::prove(deviceKey, challenge))}});
    wipe(deviceKey);
    return pending;
}

}
