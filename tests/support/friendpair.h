#pragma once

#include "tests/support/directpeer.h"
#include "tests/support/testserver.h"

// Two friends on one reference server whose clients have stored their contacts and may show
// their histories: what a signed-in session has before the first message goes out.
struct FriendPair {
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};

    explicit FriendPair(TestServer::Loop loop = TestServer::Loop::Shared)
        : server(QString(), loop)
    {
    }

    bool ready()
    {
        DirectPeer::befriend(server, alice.uid, bob.uid);
        if (!server.ok() || !sync(alice) || !sync(bob))
            return false;
        return !alice.client.friends().isEmpty() && !bob.client.friends().isEmpty();
    }

    // One whole contacts refresh cascade of `peer`. The visible history also waits for the
    // withdrawal log; these pairs withdraw nothing, so it counts as read once the cascade ends.
    static bool sync(DirectPeer& peer)
    {
        if (!peer.refreshed())
            return false;
        peer.access.setWithdrawalLogRead(true);
        return true;
    }
};
