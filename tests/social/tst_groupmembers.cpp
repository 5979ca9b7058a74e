/*
 * Runs the group membership calls of ChatClient against a test server and checks the requests
 * sent, the refusals reported and the state both sides end up with. Trio supplies the server and
 * three peers; its ready() has to succeed before act() can run a call and wait for the outcome.
 * act() waits for the peer that acted, so the tests sync another peer before they read its list.
 * Counts of list requests are compared with a count taken shortly before, because the server's
 * record is shared by its peers.
 */
#include "core/chatclient.h"
#include "server/accountrecords.h"
#include "server/passwords.h"
#include "tests/support/accounts.h"
#include "tests/support/clientrequests.h"
#include "tests/support/grouppeers.h"
#include "tests/support/testdevice.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

using Action = std::function<void(ChatClient&)>;

// The client's own refusal when nobody is signed in; unlike a server refusal it has no code at the
// end.
const QString signInFirst = QStringLiteral("请先登录。");

// The request as the server got it, without what the transport adds.
QJsonObject members(QJsonObject request)
{
    // The request was passed by value, so the server's recorded copy keeps both fields.
    for (const char* added : {"v", "token"})
        request.remove(QLatin1String(added));
    return request;
}

// The tests take an empty object to mean that the group is not in this peer's list.
QJsonObject listed(DirectPeer& peer, const QString& gid)
{
    return GroupPeers::listed(peer, gid);
}

// Looks through the members in order and gives an empty string when the uid is not among them, so
// a comparison with a real role name fails for a non-member.
QString roleIn(const QJsonObject& group, const QString& uid)
{
    for (const QJsonValue& v : group.value(QStringLiteral("members")).toArray())
        if (v.toObject().value(QStringLiteral("uid")).toString() == uid)
            return v.toObject().value(QStringLiteral("role")).toString();
    return QString();
}

// Alice, Bob and Carol; Alice is friends with both, Bob and Carol are not friends.
struct Trio {
    // Has to stay the first field: the peers are built from it, and as fields are destroyed in
    // reverse order it outlives them.
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};
    DirectPeer carol{server, QStringLiteral("carol")};

    // Friendships come first, then recording, then the three syncs, so traffic before
    // setRecording() is not recorded. The chain stops at the first sync that fails, and a test
    // must not go on after false.
    bool ready()
    {
        DirectPeer::befriend(server, alice.uid, bob.uid);
        DirectPeer::befriend(server, alice.uid, carol.uid);
        server.hooks().setRecording(true);
        return server.ok() && GroupPeers::sync(alice) && GroupPeers::sync(bob) && GroupPeers::sync(carol);
    }
    // Runs one op on `who` and waits for its answer: a success raises the list generation, a
    // refusal is reported. Then waits until the refresh a success starts has settled.
    bool act(DirectPeer& who, const Action& action)
    {
        // Both marks are taken before the action starts; taken later, they could already include
        // its outcome and the wait would run into its 5 seconds. True means that an answer came,
        // be it a success or a refusal, so callers still have to check which.
        const qint64 generation = who.access.groupsGeneration();
        const qsizetype failures = who.failed.size();
        action(who.client);
        if (!QTest::qWaitFor([&] { return who.access.groupsGeneration() != generation || who.failed.size() > failures; },
                             5000))
            return false;
        return GroupPeers::settled(who);
    }
    // Counts list requests by op alone, whichever peer sent them, so a sync of another peer
    // between two readings would shift the difference.
    qsizetype groupsRequests() { return server.hooks().requests(QStringLiteral("groups")).size(); }
};

}

// Lets an Action travel through a QVariant, which the data table's column and QFETCH need. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Action)

class TestGroupMembers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the first test function, so the setting holds before any
    // account is created.
    void initTestCase() { Passwords::setLightHashing(true); }

    // Each wrapper sends its op with the values as given, untrimmed; signed out, none is sent.
    void requestShapes_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QJsonObject>("expected");
        QTest::addColumn<QString>("refusal");
        // The blanks around the gid show that the client does not trim it. No group has this id,
        // which is why the rows that use it expect not_found.
        const QString gid = QStringLiteral(" g1 "), peer = QStringLiteral("100000000009");
        // Takes the fields by value and adds the op, so a row lists just what is particular to its
        // request.
        const auto req = [](const char* op, QJsonObject more) {
            more.insert(QStringLiteral("op"), QLatin1String(op));
            return more;
        };
        // An empty refusal column marks a success; this is the one row that expects the list to be
        // reloaded.
        QTest::newRow("create") << Action([](ChatClient& c) { c.createGroup(QStringLiteral(" team ")); })
                                << req("group_create", {{QStringLiteral("name"), QStringLiteral(" team ")}}) << QString();
        // The client does not check the name itself: the empty string goes out and the refusal is
        // the server's.
        QTest::newRow("create empty") << Action([](ChatClient& c) { c.createGroup(QString()); })
                                      << req("group_create", {{QStringLiteral("name"), QString()}}) << QStringLiteral("invalid_input");
        // These lambdas capture by copy because they run after this function has returned, when
        // gid and peer no longer exist.
        QTest::newRow("invite") << Action([=](ChatClient& c) { c.addMember(gid, peer); })
                                << req("group_invite", {{QStringLiteral("gid"), gid}, {QStringLiteral("peer"), peer}}) << QStringLiteral("not_found");
        QTest::newRow("remove") << Action([=](ChatClient& c) { c.removeMember(gid, peer); })
                                << req("group_remove", {{QStringLiteral("gid"), gid}, {QStringLiteral("peer"), peer}}) << QStringLiteral("not_found");
        QTest::newRow("transfer") << Action([=](ChatClient& c) { c.transferGroup(gid, peer); })
                                  << req("group_transfer", {{QStringLiteral("gid"), gid}, {QStringLiteral("peer"), peer}}) << QStringLiteral("not_found");
        // setAdmin() turns its flag into a role name: true is sent as "admin" here, false as
        // "member" in the next row.
        QTest::newRow("make admin") << Action([=](ChatClient& c) { c.setAdmin(gid, peer, true); })
                                    << req("group_role", {{QStringLiteral("gid"), gid}, {QStringLiteral("peer"), peer}, {QStringLiteral("role"), QStringLiteral("admin")}}) << QStringLiteral("not_found");
        QTest::newRow("demote") << Action([=](ChatClient& c) { c.setAdmin(gid, peer, false); })
                                << req("group_role", {{QStringLiteral("gid"), gid}, {QStringLiteral("peer"), peer}, {QStringLiteral("role"), QStringLiteral("member")}}) << QStringLiteral("not_found");
        QTest::newRow("leave") << Action([=](ChatClient& c) { c.leaveGroup(gid); }) << req("group_leave", {{QStringLiteral("gid"), gid}}) << QStringLiteral("not_found");
        QTest::newRow("accept") << Action([=](ChatClient& c) { c.acceptGroup(gid); }) << req("group_accept", {{QStringLiteral("gid"), gid}}) << QStringLiteral("not_found");
        QTest::newRow("reject") << Action([=](ChatClient& c) { c.rejectGroup(gid); }) << req("group_reject", {{QStringLiteral("gid"), gid}}) << QStringLiteral("not_found");
        QTest::newRow("dissolve") << Action([=](ChatClient& c) { c.dissolveGroup(gid); }) << req("group_dissolve", {{QStringLiteral("gid"), gid}}) << QStringLiteral("not_found");
    }
    void requestShapes()
    {
        QFETCH(Action, action);
        QFETCH(QJsonObject, expected);
        QFETCH(QString, refusal);
        // A new server for each row, so no group or recorded request carries over from the row
        // before.
        Trio t;
        QVERIFY(t.ready());
        const QString op = expected.value(QStringLiteral("op")).toString();
        // Read after ready(), whose own syncs may already have been recorded.
        const qsizetype groups = t.groupsRequests();
        QVERIFY(t.act(t.alice, action));
        const QList<QJsonObject> sent = t.server.hooks().requests(op);
        // Exactly one request: a refused operation is not tried again either.
        QCOMPARE(sent.size(), 1);
        // Whole objects are compared, so a field too many fails as surely as a missing one.
        QCOMPARE(members(sent.first()), expected);
        // A refusal is shown through the common reporting and asks for no list; a success
        // reloads it.
        QCOMPARE(t.alice.lastFailure(), refusal.isEmpty() ? QString() : QStringLiteral("服务器返回 ") + refusal);
        // With a count of n beforehand, the successful create gives n + 1 and a refused row stays
        // at n.
        QCOMPARE(t.groupsRequests(), groups + (refusal.isEmpty() ? 1 : 0));
        QVERIFY(t.alice.client.hasSession());

        // This device never signs in. act() is of no use here, as no answer will come; the refusal
        // is read straight after the call, so it has to be reported before the call returns.
        TestDevice signedOut(t.server);
        ClientRequests signedOutSent(signedOut.client);
        action(signedOut.client);
        QCOMPARE(signedOut.lastFailure(), signInFirst);
        QCOMPARE(signedOutSent.begun(), QStringList());
    }

    // Create, invite, accept, roles, refusals, transfer, reject and dissolve, end to end.
    void membershipRoad()
    {
        Trio t;
        QVERIFY(t.ready());
        // The name goes out with its blanks, as requestShapes() shows, yet comes back as "team":
        // the trimming is done on the way into the server's record.
        QVERIFY(t.act(t.alice, [](ChatClient& c) { c.createGroup(QStringLiteral("  team  ")); }));
        QCOMPARE(t.alice.client.groups().size(), 1);
        const QJsonObject made = t.alice.client.groups().first().toObject();
        const QString gid = made.value(QStringLiteral("gid")).toString();
        QCOMPARE(made.value(QStringLiteral("name")).toString(), QStringLiteral("team"));
        QCOMPARE(made.value(QStringLiteral("epoch")).toInteger(), 1);
        QCOMPARE(made.value(QStringLiteral("owner")).toString(), t.alice.uid);

        // Invite Bob; he sees the invitation and accepts.
        QVERIFY(t.act(t.alice, [&](ChatClient& c) { c.addMember(gid, t.bob.uid); }));
        QVERIFY(GroupPeers::sync(t.bob));
        QCOMPARE(t.bob.client.groupInvites().size(), 1);
        QCOMPARE(t.bob.client.groupInvites().first().toObject().value(QStringLiteral("gid")).toString(), gid);
        QVERIFY(t.act(t.bob, [&](ChatClient& c) { c.acceptGroup(gid); }));
        QVERIFY(t.bob.client.groupInvites().isEmpty());
        // Needs no sync, since act() has already waited for Bob's own refresh. Invitation and
        // acceptance together have moved the epoch by one, from 1 to 2.
        QCOMPARE(listed(t.bob, gid).value(QStringLiteral("epoch")).toInteger(), 2);
        QVERIFY(GroupPeers::sync(t.alice));
        QCOMPARE(roleIn(listed(t.alice, gid), t.bob.uid), QStringLiteral("member"));

        // Refusals leave the session and the list alone and ask for no list.
        const auto refused = [&](DirectPeer& who, const Action& action, const QString& code) {
            const qsizetype groups = t.groupsRequests();
            who.failed.clear();
            if (!t.act(who, action))
                return false;
            return who.lastFailure() == QStringLiteral("服务器返回 ") + code && t.groupsRequests() == groups
                && who.client.hasSession();
        };
        // Bob is a plain member and is no friend of Carol's either; the answer names the missing
        // right, not the missing friendship.
        QVERIFY(refused(t.bob, [&](ChatClient& c) { c.addMember(gid, t.carol.uid); }, QStringLiteral("forbidden")));
        QVERIFY(refused(t.alice, [&](ChatClient& c) { c.leaveGroup(gid); }, QStringLiteral("owner_must_transfer")));
        // Dave is nobody's friend.
        DirectPeer dave(t.server, QStringLiteral("dave"));
        QVERIFY(refused(t.alice, [&](ChatClient& c) { c.addMember(gid, dave.uid); }, QStringLiteral("not_friends")));

        // Carol joins and both Bob and Carol become admins; an admin cannot remove an admin.
        QVERIFY(t.act(t.alice, [&](ChatClient& c) { c.addMember(gid, t.carol.uid); }));
        QVERIFY(GroupPeers::sync(t.carol));
        QVERIFY(t.act(t.carol, [&](ChatClient& c) { c.acceptGroup(gid); }));
        QVERIFY(t.act(t.alice, [&](ChatClient& c) { c.setAdmin(gid, t.bob.uid, true); }));
        QVERIFY(t.act(t.alice, [&](ChatClient& c) { c.setAdmin(gid, t.carol.uid, true); }));
        // Bob was made admin by Alice's client, so his own list has to be fetched again before he
        // acts on it.
        QVERIFY(GroupPeers::sync(t.bob));
        QVERIFY(refused(t.bob, [&](ChatClient& c) { c.removeMember(gid, t.carol.uid); }, QStringLiteral("forbidden")));
        QVERIFY(refused(t.bob, [&](ChatClient& c) { c.setAdmin(gid, t.carol.uid, false); }, QStringLiteral("forbidden")));

        // Transfer: Bob owns it, Alice is an admin and may now leave.
        QVERIFY(t.act(t.alice, [&](ChatClient& c) { c.transferGroup(gid, t.bob.uid); }));
        const QJsonObject after = listed(t.alice, gid);
        QCOMPARE(after.value(QStringLiteral("owner")).toString(), t.bob.uid);
        QCOMPARE(roleIn(after, t.alice.uid), QStringLiteral("admin"));
        // The epoch was 2 after Bob joined; Carol's joining, two promotions and the transfer bring
        // it to 6. The refused calls in between have added nothing.
        QCOMPARE(after.value(QStringLiteral("epoch")).toInteger(), 6);
        QVERIFY(t.act(t.alice, [&](ChatClient& c) { c.leaveGroup(gid); }));
        QVERIFY(listed(t.alice, gid).isEmpty());

        // A rejected invitation is gone.
        QVERIFY(t.act(t.bob, [&](ChatClient& c) { c.addMember(gid, t.alice.uid); }));
        QVERIFY(GroupPeers::sync(t.alice));
        QCOMPARE(t.alice.client.groupInvites().size(), 1);
        QVERIFY(t.act(t.alice, [&](ChatClient& c) { c.rejectGroup(gid); }));
        QVERIFY(t.alice.client.groupInvites().isEmpty());
        QVERIFY(listed(t.alice, gid).isEmpty());

        // Dissolved: gone from every member's next list.
        QVERIFY(t.act(t.bob, [&](ChatClient& c) { c.dissolveGroup(gid); }));
        QVERIFY(listed(t.bob, gid).isEmpty());
        // Carol was still a member, but act() refreshed Bob alone; without this sync she would be
        // checked against her old list.
        QVERIFY(GroupPeers::sync(t.carol));
        QVERIFY(listed(t.carol, gid).isEmpty());
        QVERIFY(GroupState::group(t.server.state(), gid).isEmpty());
    }

    // Two quick successes while a list is under way: the overtaken reply is dropped and only
    // the list asked for afterwards is stored.
    void overtakenListIsDropped()
    {
        Trio t;
        QVERIFY(t.ready());
        // Keeps the first list under way long enough for both creates to be answered before it.
        t.server.hooks().setDelay(QStringLiteral("groups"), 600);
        const qsizetype before = t.groupsRequests();
        t.alice.client.refreshGroups();
        QVERIFY(t.alice.access.groupsInFlight());
        // The first list request has to reach the server before the creates go out, otherwise the
        // reply would not be overtaken.
        QTRY_COMPARE(t.groupsRequests(), before + 1);
        // Called directly, because act() would wait for the lists to settle after the first create
        // and the overlap would be lost.
        t.alice.client.createGroup(QStringLiteral("one"));
        t.alice.client.createGroup(QStringLiteral("two"));
        QTRY_COMPARE(t.server.hooks().requests(QStringLiteral("group_create")).size(), 2);
        QVERIFY(GroupPeers::settled(t.alice));
        // One request is the overtaken list and one the reload afterwards: two successes share a
        // single reload, so the count is before + 2, not before + 3.
        QCOMPARE(t.groupsRequests(), before + 2);
        QCOMPARE(t.alice.client.groups().size(), 2);
    }

    // An owner with members may not delete the account until the group is handed over; then the
    // others' list shows it gone.
    void deletionWaitsForTransfer()
    {
        TestServer server;
        TestDevice owner(server);
        const QString uid = Accounts::signUp(server, owner.client, QStringLiteral("owner"));
        QVERIFY(!uid.isEmpty());
        DirectPeer bob(server, QStringLiteral("bob"));
        DirectPeer::befriend(server, uid, bob.uid);
        const QString gid = GroupFixture::make(server, uid, {bob.uid});
        // A group without other members. It does not stand in the way of the deletion and has to
        // vanish with its owner.
        const QString alone = GroupFixture::make(server, uid, {}, QStringLiteral("alone"));
        QVERIFY(GroupPeers::sync(bob));
        QCOMPARE(listed(bob, gid).value(QStringLiteral("epoch")).toInteger(), 1);

        QSignalSpy retired(&owner.client, &ChatClient::accountRetired);
        owner.client.retireAccount(uid, Accounts::kPassword);
        // QSignalSpy::wait() counts signals that arrive after it starts, so this relies on the
        // refusal coming through the event loop and not during the call.
        QVERIFY(owner.failed.wait(10000));
        QCOMPARE(owner.lastFailure(), QStringLiteral("请先转让或解散你拥有的多人群，再注销账号。"));
        QVERIFY(retired.isEmpty());
        QVERIFY(!AccountRecords::find(server.state(), uid).isEmpty());

        // After the refused deletion the test waits until the client has its uid again and no list
        // is under way, so that the refresh below is a fresh request.
        QTRY_VERIFY(!owner.client.uid().isEmpty());
        QTRY_VERIFY(!owner.access.groupsInFlight());
        owner.client.refreshGroups();
        QTRY_VERIFY(!owner.client.groups().isEmpty());
        owner.client.transferGroup(gid, bob.uid);
        // Polls the server's own state: a second deletion sent before the transfer is carried out
        // would be refused like the first.
        QTRY_COMPARE(GroupState::roleOf(GroupState::group(server.state(), gid), bob.uid), GroupState::kOwner);
        owner.client.retireAccount(uid, Accounts::kPassword);
        QVERIFY(retired.wait(10000));

        QVERIFY(GroupPeers::sync(bob));
        const QJsonObject left = listed(bob, gid);
        QCOMPARE(left.value(QStringLiteral("members")).toArray().size(), 1);
        // The fixture's group started at epoch 1; the transfer makes it 2 and the old owner's
        // going makes it 3.
        QCOMPARE(left.value(QStringLiteral("epoch")).toInteger(), 3);
        QVERIFY(GroupState::group(server.state(), alone).isEmpty());
    }
};

// Runs the tests under a QCoreApplication, whose event loop the signals and waits need. The moc
// include after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestGroupMembers)
#include "tst_groupmembers.moc"
