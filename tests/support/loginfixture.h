#pragma once

#include "core/chatclient.h"
#include "core/clock.h"
#include "server/accountrecords.h"
#include "tests/support/accounts.h"
#include "tests/support/testdevice.h"
#include "tests/support/testserver.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

// The two ends of a login request: a trusted device of "alice" and a new device waiting for its
// approval, either signed up for real on a TestServer (Pair) or set up by hand as the sign-in
// leaves it (Waiting). Login-request, authorization and device-manager tests share them.
namespace LoginFixture {

inline const QString uid = QStringLiteral("100000000042");
inline const QString newKey = QStringLiteral("Pn8M++GpXdLG8g+bvq9MGiDPe9jg8f+zrB4PR9CynF0="); // a "+" in it
inline const QString requestId = QStringLiteral("5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8");
inline const QString ticket = QString(64, u'7');

struct Device : TestDevice {
    using TestDevice::TestDevice;
    QSignalSpy pendingChanged{&client, &ChatClient::pendingLoginChanged};
    QString status() const { return client.pendingLogin().value(QStringLiteral("status")).toString(); }
    QJsonObject row(const QString& key) const
    {
        for (const QJsonValue& value : client.devices())
            if (value.toObject().value(QStringLiteral("key")).toString() == key)
                return value.toObject();
        return {};
    }
};

// A device that waits for approval, set up by hand as the sign-in leaves it, on a server whose
// answers the test decides.
struct Waiting : Device {
    explicit Waiting(TestServer& server)
        : Device(server)
    {
        access.setServerInstance(AccountRecords::serverId(server.state()));
        access.setPendingLogin({{QStringLiteral("requestId"), requestId},
                                 {QStringLiteral("key"), newKey},
                                 {QStringLiteral("uid"), uid},
                                 {QStringLiteral("username"), QStringLiteral("alice")},
                                 {QStringLiteral("platform"), QStringLiteral("macos")},
                                 {QStringLiteral("deviceName"), QStringLiteral("Mac")},
                                 {QStringLiteral("expires"), Clock::nowSeconds() + 600},
                                 {QStringLiteral("status"), QStringLiteral("pending")},
                                 {QStringLiteral("confirmed"), false}});
        access.keepLoginSecrets(ticket, Accounts::kPassword);
        // Left stopped: each test polls when it chooses.
    }
    // One status poll, settled.
    bool poll()
    {
        client.refreshLoginRequests();
        return QTest::qWaitFor([&] { return !access.pairStatusInFlight(); }, 10000);
    }
};

// A new device of the account signed in the way an older client does (the version 1 pairing, which
// this client never asks for), kept waiting for approval and showing its pairing link.
struct LinkRequest {
    QJsonObject pending; // the proof reply that keeps it waiting
    QString key;
    QString link;
};

// The client's version 1 sign-in of `username`, up to its pairing link; empty members when a step failed.
inline LinkRequest requestByLink(TestServer& server, ChatClient& client, const QString& username = QStringLiteral("alice"))
{
    LinkRequest request;
    request.pending = Accounts::provePending(server, client, username, 1, request.key);
    if (request.pending.value(QStringLiteral("pending")) != QJsonValue(true))
        return {};
    ChatClientTestAccess(client).pairChallenge(request.pending, request.key);
    request.link = client.pairingLink();
    return request;
}

// A trusted device of "alice" and a new device whose sign-in waits as its login request.
struct Pair {
    TestServer server;
    Device trusted{server};
    Device fresh{server};
    QString account;
    QString freshKey;
    QString id; // the request id

    bool setUp(const QString& deviceName = QStringLiteral("Büro Mac"))
    {
        account = Accounts::signUp(server, trusted.client, QStringLiteral("alice"));
        if (account.isEmpty())
            return false;
        trusted.access.stopPollTick();
        freshKey = request(fresh, deviceName);
        if (freshKey.isEmpty())
            return false;
        id = fresh.client.pendingLogin().value(QStringLiteral("requestId")).toString();
        return listed(1);
    }
    // One more new device of "alice" waiting, polled by hand like the first; its key, empty on failure.
    QString request(Device& device, const QString& deviceName)
    {
        const QString key = Accounts::requestDevice(device.client, QStringLiteral("username:alice"), deviceName);
        device.access.stopPendingLoginTimer();
        return key;
    }
    // The trusted device's list fetched again until it holds that many login requests.
    bool listed(qsizetype requests)
    {
        trusted.client.refreshLoginRequests();
        return QTest::qWaitFor([&] { return trusted.client.loginRequests().size() == requests; }, 10000);
    }
    QString pollFresh()
    {
        fresh.client.refreshLoginRequests();
        (void)QTest::qWaitFor([&] { return !fresh.access.pairStatusInFlight(); }, 10000);
        return fresh.status();
    }
    // Waits until the trusted device's device list has been fetched again.
    bool trustedListed()
    {
        return QTest::qWaitFor([&] { return !trusted.access.deviceListInFlight(); }, 10000);
    }
};

} // namespace LoginFixture
