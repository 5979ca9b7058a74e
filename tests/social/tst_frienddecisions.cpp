/*
 * Checks how a friend request is answered, from the client's decision by row id to the request the
 * server receives and the lists both sides read afterwards. Asked sets the common scene, with Bob
 * holding two incoming requests and a spy on his results, and its ready() has to succeed before a
 * test goes on. The tests then clear the server's request log, decide, and compare the members
 * sent, the result signal and the reread lists. The same flow runs with friend activity switched
 * off, where the remark needs a second op. The last test leaves decisions aside and covers remarks
 * and removal between two friends.
 */
#include "core/chatclient.h"
#include "server/accountrecords.h"
#include "server/passwords.h"
#include "server/friendlog.h"
#include "tests/support/clientrequests.h"
#include "tests/support/directpeer.h"
#include "tests/support/friendpair.h"
#include "tests/support/peercall.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

using PeerCall::call;
using PeerCall::outcome;

namespace {

const QString kChanged = QStringLiteral("好友申请已变更，请刷新后重试。");

// Drops the two members that belong to no particular op, so a test can compare the whole list of
// the rest: an extra member fails the comparison just as a missing one does.
QStringList memberNames(QJsonObject request)
{
    request.remove(QStringLiteral("v"));
    request.remove(QStringLiteral("token"));
    QStringList names = request.keys();
    names.sort();
    return names;
}

// One whole contacts cascade and the friend activity load it starts.
bool settled(DirectPeer& peer)
{
    // The order matters: the in-flight flag is also false before the cascade has started a load,
    // so waiting on it first could pass at once.
    return FriendPair::sync(peer) && QTest::qWaitFor([&] { return !peer.access.friendActivityInFlight(); }, 10000);
}

// Someone who is not a friend gives {}, whose remark reads as an empty string, the same as a
// friend without a remark.
QJsonObject friendRow(const DirectPeer& peer, const QString& uid)
{
    for (const QJsonValue& v : peer.client.friends())
        if (v.toObject().value(QStringLiteral("uid")).toString() == uid)
            return v.toObject();
    return {};
}

// The first activity row of `peer` with that direction and status, or {}.
QJsonObject activityRow(const DirectPeer& peer, const QString& direction, const QString& status = QStringLiteral("pending"))
{
    for (const QJsonValue& v : peer.client.friendActivity())
        if (v.toObject().value(QStringLiteral("direction")).toString() == direction
            && v.toObject().value(QStringLiteral("status")).toString() == status)
            return v.toObject();
    return {};
}

// Alice asks Bob (with a note) and Carol asks Bob; every client has loaded what followed.
struct Asked {
    // Declared first, so it is built before the peers that connect to it and destroyed after them.
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};
    DirectPeer carol{server, QStringLiteral("carol")};
    // Watches Bob only. The requests sent in ready() report on the askers' clients, so the first
    // entry here is the result of Bob's own decision.
    QSignalSpy results{&bob.client, &ChatClient::friendRequestResult};

    // Returns a bool because QVERIFY only leaves the function it stands in; the test has to check
    // the answer itself. Alice and Bob are settled at the end, Carol is not, so a test that reads
    // Carol's lists must settle her first.
    bool ready()
    {
        for (DirectPeer* asker : {&alice, &carol}) {
            // A fresh spy for each asker, in place before the request goes out, so isEmpty()
            // speaks of this request alone.
            QSignalSpy sent(&asker->client, &ChatClient::friendRequestResult);
            if (!FriendPair::sync(*asker))
                return false;
            asker->client.submitFriendRequest(QStringLiteral("bob"), asker == &alice ? QStringLiteral("我是 Alice") : QString(),
                                              QStringLiteral("search"), QString());
            if (!QTest::qWaitFor([&] { return !sent.isEmpty(); }, 10000))
                return false;
        }
        return settled(alice) && settled(bob);
    }
    // The id to hand to decideFriendRequest, as Bob's loaded rows have it, or an empty string when
    // no pending row names that asker. It works for both kinds of rows: with friend activity off
    // the id found is "legacy:" plus the asker's uid.
    QString pendingFrom(const DirectPeer& asker) const
    {
        for (const QJsonValue& v : bob.client.friendActivity()) {
            const QJsonObject r = v.toObject();
            if (r.value(QStringLiteral("peer")).toObject().value(QStringLiteral("uid")).toString() == asker.uid
                && r.value(QStringLiteral("status")).toString() == QLatin1String("pending"))
                return r.value(QStringLiteral("id")).toString();
        }
        return {};
    }
};

}

class TestFriendDecisions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Passwords::setLightHashing(true); }
    // The switch is global and outlives a test. cleanup() also runs after a failed check, so a
    // legacy case that stops early cannot leave it off for the next test.
    void cleanup() { FriendLog::setEnabled(true); }

    void acceptWithARemark()
    {
        Asked a;
        QVERIFY(a.ready());
        QCOMPARE(a.bob.client.requests().size(), 2);
        for (const QJsonValue& v : a.bob.client.requests()) {
            const QJsonObject r = v.toObject();
            // Bob's two requests differ here: Alice wrote a note and Carol did not, so hers must
            // read as empty.
            QCOMPARE(r.value(QStringLiteral("note")).toString(),
                     r.value(QStringLiteral("uid")).toString() == a.alice.uid ? QStringLiteral("我是 Alice") : QString());
            QVERIFY(!r.contains(QStringLiteral("noteWire")));
        }
        const QString id = a.pendingFrom(a.alice);
        QVERIFY(!id.isEmpty());
        a.server.hooks().reset();

        // A second decision after this one went through, before the lists are read again, finds
        // the row gone.
        QString afterwards;
        // The queued call's context, so that one still posted when a check below gives up dies
        // with the locals it uses.
        QObject decided;
        // Queued, so the second decision runs from the event loop and not inside the client's own
        // emit; single-shot, so a further result would not start a third decision.
        connect(&a.bob.client, &ChatClient::friendRequestResult, &decided, [&] {
            a.bob.client.decideFriendRequest(id, true, QStringLiteral("again"));
            afterwards = a.bob.lastFailure();
        }, Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        a.bob.client.decideFriendRequest(id, true, QStringLiteral("小A"));
        QTRY_COMPARE(a.results.size(), 1);
        QCOMPARE(a.results.first(), (QList<QVariant>{QStringLiteral("accepted"), a.alice.uid}));
        // The spy records the signal before the queued call has run, so this needs a wait of its
        // own.
        QTRY_COMPARE(afterwards, kChanged);
        const QList<QJsonObject> accepts = a.server.hooks().requests(QStringLiteral("accept"));
        // By now the second decision has failed too, so a single accept shows that it was refused
        // without sending one.
        QCOMPARE(accepts.size(), 1);
        QCOMPARE(memberNames(accepts.first()), (QStringList{"activity", "op", "peer", "remark", "requestId"}));
        QCOMPARE(accepts.first().value(QStringLiteral("requestId")).toString(), id);

        QVERIFY(settled(a.bob) && settled(a.alice));
        QCOMPARE(friendRow(a.bob, a.alice.uid).value(QStringLiteral("remark")).toString(), QStringLiteral("小A"));
        // The remark belongs to the one who gave it: Alice does not see what Bob calls her.
        QCOMPARE(friendRow(a.alice, a.bob.uid).value(QStringLiteral("remark")).toString(), QString());
        QVERIFY(!activityRow(a.bob, QStringLiteral("in"), QStringLiteral("accepted")).isEmpty());
        QVERIFY(!activityRow(a.alice, QStringLiteral("out"), QStringLiteral("accepted")).isEmpty());
    }

    // The remark passed in is dropped by the client. The op is named "reject", while the result
    // and the row's status say "ignored".
    void ignoreSendsNoRemark()
    {
        Asked a;
        QVERIFY(a.ready());
        const QString id = a.pendingFrom(a.carol);
        a.server.hooks().reset();
        a.bob.client.decideFriendRequest(id, false, QStringLiteral("never sent"));
        QTRY_COMPARE(a.results.size(), 1);
        QCOMPARE(a.results.first(), (QList<QVariant>{QStringLiteral("ignored"), a.carol.uid}));
        const QList<QJsonObject> rejects = a.server.hooks().requests(QStringLiteral("reject"));
        QCOMPARE(rejects.size(), 1);
        QCOMPARE(memberNames(rejects.first()), (QStringList{"activity", "op", "peer", "requestId"}));
        QVERIFY(settled(a.bob));
        QVERIFY(a.bob.client.friends().isEmpty());
        QVERIFY(!activityRow(a.bob, QStringLiteral("in"), QStringLiteral("ignored")).isEmpty());
    }

    // Only a pending request someone else sent can be decided.
    void undecidableRows_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("outgoing row") << "outgoing";
        QTest::newRow("unknown id") << "unknown";
        QTest::newRow("legacy id of a pending row on an activity server") << "legacy";
    }
    void undecidableRows()
    {
        QFETCH(QString, which);
        Asked a;
        QVERIFY(a.ready());
        // An outgoing row is decided by Alice, who sent it; the other two ids are tried by Bob,
        // who does have pending requests.
        DirectPeer& decider = which == QLatin1String("outgoing") ? a.alice : a.bob;
        QString id = QStringLiteral("nope");
        if (which == QLatin1String("outgoing"))
            id = activityRow(a.alice, QStringLiteral("out")).value(QStringLiteral("id")).toString();
        else if (which == QLatin1String("legacy"))
            id = QStringLiteral("legacy:") + a.alice.uid;
        // Guards the outgoing case: if Alice's row were not found, the id would be empty and
        // another case would be tested.
        QVERIFY(!id.isEmpty());
        a.server.hooks().reset();
        ClientRequests sent(decider.client);
        // The refusal is immediate. Both checks follow without the event loop running in between,
        // which is why requests begun by the client are counted and not those the server has
        // logged.
        decider.client.decideFriendRequest(id, true, QString());
        QCOMPARE(decider.lastFailure(), kChanged);
        QCOMPARE(sent.begun(QStringLiteral("accept")), 0);
    }

    // Without friend activity the remark is set by its own op, after the answer.
    void legacyAccept_data()
    {
        QTest::addColumn<QString>("remark");
        QTest::newRow("no remark") << "";
        QTest::newRow("with a remark") << "老友";
    }
    void legacyAccept()
    {
        QFETCH(QString, remark);
        // Must come before Asked, so that the server is built and the requests are made with
        // friend activity already off.
        FriendLog::setEnabled(false);
        Asked a;
        QVERIFY(a.ready());
        const QString id = QStringLiteral("legacy:") + a.alice.uid;
        QCOMPARE(a.pendingFrom(a.alice), id);
        a.server.hooks().reset();
        // Holds the reply back for 300 ms, which leaves time to see the remark request arrive
        // while no result has been reported yet.
        a.server.hooks().setDelay(QStringLiteral("friend_remark"), 300);
        a.bob.client.decideFriendRequest(id, true, remark);

        QTRY_COMPARE(a.server.hooks().requests(QStringLiteral("accept")).size(), 1);
        const QJsonObject accept = a.server.hooks().requests(QStringLiteral("accept")).first();
        // There is no requestId here, since the peer alone names the request. A remark still
        // travels with the accept, and is then sent again by friend_remark.
        const QStringList expected = remark.isEmpty() ? QStringList{"activity", "op", "peer"}
                                                      : QStringList{"activity", "op", "peer", "remark"};
        QCOMPARE(memberNames(accept), expected);
        if (!remark.isEmpty()) {
            QTRY_COMPARE(a.server.hooks().requests(QStringLiteral("friend_remark")).size(), 1);
            QVERIFY(a.results.isEmpty()); // its reply is still held back
            QCOMPARE(a.server.hooks().requests(QStringLiteral("friend_remark")).first().value(QStringLiteral("remark")).toString(), remark);
        }
        // One result covers both steps; with a remark it comes only after the reply to
        // friend_remark.
        QTRY_COMPARE(a.results.size(), 1);
        QCOMPARE(a.results.first(), (QList<QVariant>{QStringLiteral("accepted"), a.alice.uid}));
        QVERIFY(FriendPair::sync(a.bob));
        QCOMPARE(friendRow(a.bob, a.alice.uid).value(QStringLiteral("remark")).toString(), remark);
        if (remark.isEmpty())
            QVERIFY(a.server.hooks().requests(QStringLiteral("friend_remark")).isEmpty());
    }

    // Remarks and removal as the server takes them.
    void remarksAndRemoval()
    {
        FriendPair pair;
        DirectPeer stranger{pair.server, QStringLiteral("carol")};
        QVERIFY(pair.ready());
        // Sends an op straight to the server as that peer, past the client's own methods, so the
        // outcomes below are the server's.
        const auto as = [&](DirectPeer& who, const char* op, QJsonObject members) {
            return outcome(call(pair.server, who, QString::fromLatin1(op), members));
        };
        // The limit is inclusive: 128 characters pass and 129 are invalid_input. An empty remark
        // is accepted as well.
        QCOMPARE(as(pair.alice, "friend_remark", {{"peer", pair.bob.uid}, {"remark", QString(128, QLatin1Char('r'))}}), QStringLiteral("ok"));
        QCOMPARE(as(pair.alice, "friend_remark", {{"peer", pair.bob.uid}, {"remark", QString(129, QLatin1Char('r'))}}), QStringLiteral("invalid_input"));
        QCOMPARE(as(pair.alice, "friend_remark", {{"peer", pair.bob.uid}, {"remark", ""}}), QStringLiteral("ok"));
        QCOMPARE(as(pair.alice, "friend_remark", {{"peer", stranger.uid}, {"remark", "x"}}), QStringLiteral("not_friends"));
        QCOMPARE(as(pair.alice, "friend_remove", {{"peer", stranger.uid}}), QStringLiteral("not_friends"));

        pair.alice.client.setRemark(pair.bob.uid, QStringLiteral("老王"));
        QTRY_COMPARE(friendRow(pair.alice, pair.bob.uid).value(QStringLiteral("remark")).toString(), QStringLiteral("老王"));
        QVERIFY(FriendPair::sync(pair.bob));
        QCOMPARE(friendRow(pair.bob, pair.alice.uid).value(QStringLiteral("remark")).toString(), QString());

        // Asked of the server directly and after the remark calls, so the difference measured
        // below comes from the removal alone.
        const qint64 before = call(pair.server, pair.bob, QStringLiteral("contacts")).value(QStringLiteral("friendRevision")).toInteger();
        pair.bob.client.deleteFriend(pair.alice.uid);
        // An empty list counts only once the contacts are loaded; before that it would not prove
        // the removal.
        QTRY_VERIFY(pair.bob.access.contactsLoaded() && pair.bob.client.friends().isEmpty());
        QVERIFY(FriendPair::sync(pair.alice));
        // Removal works on both sides: Bob deleted, and Alice's list is empty after her next sync.
        QVERIFY(pair.alice.client.friends().isEmpty());
        QCOMPARE(call(pair.server, pair.bob, QStringLiteral("contacts")).value(QStringLiteral("friendRevision")).toInteger(), before + 1);
    }
};

QTEST_GUILESS_MAIN(TestFriendDecisions)
#include "tst_frienddecisions.moc"
