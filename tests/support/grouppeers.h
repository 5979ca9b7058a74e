#pragma once

#include "tests/support/directpeer.h"
#include "tests/support/friendpair.h"
#include "tests/support/groupfixture.h"
#include "tests/support/testserver.h"

#include <memory>

// Three friends on one reference server in one group of Alice's (Bob and Carol plain members),
// optionally with a second device ("laptop") of one of them that every member trusts, each
// client past its first contacts refresh and group list.
struct GroupPeers {
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};
    DirectPeer carol{server, QStringLiteral("carol")};
    std::unique_ptr<DirectPeer> laptop;
    QString gid;

    bool ready(DirectPeer* withLaptop = nullptr)
    {
        DirectPeer::befriend(server, alice.uid, bob.uid);
        DirectPeer::befriend(server, alice.uid, carol.uid);
        DirectPeer::befriend(server, bob.uid, carol.uid);
        gid = GroupFixture::make(server, alice.uid, {bob.uid, carol.uid});
        if (withLaptop) {
            laptop = std::make_unique<DirectPeer>(server, *withLaptop);
            for (DirectPeer* p : {&alice, &bob, &carol})
                if (p != withLaptop && !p->access.trustKey(withLaptop->uid, laptop->key))
                    return false;
        }
        for (DirectPeer* p : all())
            if (!sync(*p) || p->client.groups().isEmpty())
                return false;
        return server.ok();
    }

    QList<DirectPeer*> all()
    {
        QList<DirectPeer*> out{&alice, &bob, &carol};
        if (laptop)
            out.append(laptop.get());
        return out;
    }

    // One whole contacts cascade and the group list refresh and group sync it chains.
    static bool sync(DirectPeer& peer)
    {
        return FriendPair::sync(peer) && settled(peer);
    }
    static bool settled(DirectPeer& peer)
    {
        return QTest::qWaitFor([&] { return !peer.access.groupsInFlight() && !peer.access.groupSendInFlight(); },
                               10000);
    }
    // The group of that gid as this client lists it, or {}.
    static QJsonObject listed(const DirectPeer& peer, const QString& gid)
    {
        for (const QJsonValue& v : peer.client.groups())
            if (v.toObject().value(QStringLiteral("gid")).toString() == gid)
                return v.toObject();
        return {};
    }
};
