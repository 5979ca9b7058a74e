#include "core/chatclient.h"
#include "core/pins.h"
#include "server/accountrecords.h"
#include "server/devicerows.h"
#include "server/passwords.h"
#include "tests/support/accounts.h"
#include "tests/support/directpeer.h"
#include "tests/support/groupfixture.h"
#include "tests/support/grouppeers.h"
#include "tests/support/records.h"
#include "tests/support/testdevice.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString badFormat = QStringLiteral("群列表格式错误。");
const QString conflict = QStringLiteral("群成员公钥或身份发生冲突，请核对设备。");
const QString incomplete = QStringLiteral("群成员名单不完整。");
const QString tooMany = QStringLiteral("服务器一次列出的新账号过多，已拒绝这份名单。");

QString randomKey(int bytes = 32)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    return QString::fromLatin1(raw.toBase64());
}

QJsonObject member(const QString& uid, const QString& key, const QString& role = QStringLiteral("member"))
{
    return {{QStringLiteral("uid"), uid}, {QStringLiteral("key"), key}, {QStringLiteral("role"), role}};
}

QJsonObject group(const QString& gid, const QJsonArray& members, const QJsonValue& epoch = 1)
{
    QJsonObject g{{QStringLiteral("gid"), gid}, {QStringLiteral("name"), QStringLiteral("team")}, {QStringLiteral("members"), members}};
    if (!epoch.isUndefined())
        g.insert(QStringLiteral("epoch"), epoch);
    return g;
}

// One client signed in on the server with its contacts loaded; the "groups" replies of a test
// come from the server's reply hook.
struct Lister {
    TestServer server;
    DirectPeer me{server, QStringLiteral("me")};
    QSignalSpy changed{&me.client, &ChatClient::changed};

    bool ready() { return server.ok() && GroupPeers::sync(me); }
    // One refresh answered with `reply`; true once it settled.
    bool answer(const QJsonObject& reply)
    {
        server.hooks().setReply(QStringLiteral("groups"), reply);
        me.client.refreshGroups();
        return GroupPeers::settled(me);
    }
    QJsonObject pins() const { return me.client.accountStore().value(QStringLiteral("pins")).toObject(); }
    QJsonArray storedGroups() const { return me.client.accountStore().value(QStringLiteral("groups")).toArray(); }
    QByteArray storeFile()
    {
        QFile f(me.access.storePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

QJsonObject reply(const QJsonArray& groups, const QJsonValue& invites = QJsonArray())
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("groups"), groups}, {QStringLiteral("invites"), invites}};
}

}

class TestGroups : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Passwords::setLightHashing(true); }

    // Each reply is taken whole or not at all. `pinnedOther` is pinned for "u-other" before the
    // reply arrives; "$me" and "$mykey" stand for the own uid and account key, "$other" for the
    // pinned key, "$fresh" for a new valid key.
    void replyChecks_data()
    {
        QTest::addColumn<QJsonArray>("groups");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("owner");

        const QString me = QStringLiteral("$me"), mine = QStringLiteral("$mykey");
        const QString other = QStringLiteral("u-other"), fresh = QStringLiteral("$fresh");
        const QJsonObject self = member(me, mine, QStringLiteral("owner"));
        const QJsonObject valid = group(QStringLiteral("g1"), {self, member(QStringLiteral("u-new"), fresh)});

        QTest::newRow("empty list") << QJsonArray() << QString() << QString();
        QTest::newRow("accepted, owner from the role") << QJsonArray{valid} << QString() << me;
        QTest::newRow("later owner wins")
            << QJsonArray{group(QStringLiteral("g1"), {self, member(other, QStringLiteral("$other"), QStringLiteral("owner"))})}
            << QString() << other;
        QJsonObject serverOwner = group(QStringLiteral("g1"), {member(me, mine)});
        serverOwner.insert(QStringLiteral("owner"), QStringLiteral("u-gone"));
        QTest::newRow("server owner without the role") << QJsonArray{serverOwner} << QString() << QStringLiteral("u-gone");

        QTest::newRow("own uid with another key")
            << QJsonArray{valid, group(QStringLiteral("g2"), {member(me, fresh, QStringLiteral("owner"))})} << conflict << QString();
        QTest::newRow("pinned uid with another key")
            << QJsonArray{group(QStringLiteral("g1"), {self, member(other, fresh)})} << conflict << QString();
        QTest::newRow("duplicate uid")
            << QJsonArray{group(QStringLiteral("g1"), {self, member(QStringLiteral("u-new"), fresh), member(QStringLiteral("u-new"), fresh)})}
            << conflict << QString();
        QTest::newRow("key without padding")
            << QJsonArray{group(QStringLiteral("g1"), {self, member(QStringLiteral("u-new"), QStringLiteral("$unpadded"))})}
            << conflict << QString();
        QTest::newRow("key of 31 bytes")
            << QJsonArray{group(QStringLiteral("g1"), {self, member(QStringLiteral("u-new"), QStringLiteral("$short"))})}
            << conflict << QString();
        QTest::newRow("empty uid") << QJsonArray{group(QStringLiteral("g1"), {self, member(QString(), fresh)})} << conflict << QString();

        QTest::newRow("no members") << QJsonArray{group(QStringLiteral("g1"), {})} << incomplete << QString();
        QTest::newRow("without this account")
            << QJsonArray{group(QStringLiteral("g1"), {member(QStringLiteral("u-new"), fresh, QStringLiteral("owner"))})}
            << incomplete << QString();
        QTest::newRow("empty gid") << QJsonArray{group(QString(), {self})} << incomplete << QString();
        QTest::newRow("epoch 0") << QJsonArray{group(QStringLiteral("g1"), {self}, 0)} << incomplete << QString();
        QTest::newRow("epoch missing") << QJsonArray{group(QStringLiteral("g1"), {self}, QJsonValue::Undefined)} << incomplete << QString();
        QTest::newRow("epoch 1.5") << QJsonArray{group(QStringLiteral("g1"), {self}, 1.5)} << incomplete << QString();
        QTest::newRow("epoch as text") << QJsonArray{group(QStringLiteral("g1"), {self}, QStringLiteral("1"))} << incomplete << QString();
        QTest::newRow("no owner") << QJsonArray{group(QStringLiteral("g1"), {member(me, mine)})} << incomplete << QString();
    }
    void replyChecks()
    {
        QFETCH(QJsonArray, groups);
        QFETCH(QString, message);
        QFETCH(QString, owner);
        Lister l;
        QVERIFY(l.ready());
        const QString otherKey = randomKey();
        const QString freshKey = randomKey();
        QString unpadded = randomKey();
        unpadded.chop(1);
        const QMap<QString, QString> names{{QStringLiteral("$me"), l.me.uid},
                                           {QStringLiteral("$mykey"), l.me.key},
                                           {QStringLiteral("$other"), otherKey},
                                           {QStringLiteral("$fresh"), freshKey},
                                           {QStringLiteral("$unpadded"), unpadded},
                                           {QStringLiteral("$short"), randomKey(31)}};
        QByteArray text = QJsonDocument(groups).toJson(QJsonDocument::Compact);
        for (auto it = names.begin(); it != names.end(); ++it)
            text.replace(it.key().toUtf8(), it.value().toUtf8());
        groups = QJsonDocument::fromJson(text).array();
        owner = names.value(owner, owner);

        QJsonObject pins = l.pins();
        pins.insert(QStringLiteral("u-other"), otherKey);
        QJsonObject store = l.me.client.accountStore();
        store.insert(QStringLiteral("pins"), pins);
        QVERIFY(l.me.client.commit(store));
        const QJsonArray before = l.storedGroups();
        const QJsonArray invites{QJsonObject{{QStringLiteral("gid"), QStringLiteral("g9")}, {QStringLiteral("name"), QStringLiteral("x")}}};
        l.me.failed.clear();
        l.changed.clear();

        QVERIFY(l.answer(reply(groups, invites)));
        if (message.isEmpty()) {
            QCOMPARE(l.me.lastFailure(), QString());
            QVERIFY(l.me.access.groupsLoaded());
            QCOMPARE(l.me.client.groups().size(), groups.size());
            QCOMPARE(l.me.client.groupInvites(), invites);
            if (!owner.isEmpty())
                QCOMPARE(l.storedGroups().first().toObject().value(QStringLiteral("owner")).toString(), owner);
            for (const QJsonValue& g : groups)
                for (const QJsonValue& m : g.toObject().value(QStringLiteral("members")).toArray())
                    QCOMPARE(l.pins().value(m.toObject().value(QStringLiteral("uid")).toString()),
                             m.toObject().value(QStringLiteral("key")));
        } else {
            QCOMPARE(l.me.lastFailure(), message);
            QVERIFY(!l.me.access.groupsLoaded());
            QVERIFY(l.me.client.groups().isEmpty());
            QVERIFY(l.changed.size() >= 1);
            // Nothing of the reply is kept: no groups, no invitations, no pin, not even of a
            // valid group checked before the bad one.
            QCOMPARE(l.storedGroups(), before);
            QCOMPARE(l.pins(), pins);
        }
        QVERIFY(!l.me.access.groupsInFlight());
    }

    // The pins follow what the account has: members who left with nothing else of theirs stored
    // lose their pins, one whose message is stored keeps it and a swapped key for him is still
    // refused; a reply that would pin more new accounts than the bound is refused whole.
    void pinsFollowTheAccount()
    {
        Lister l;
        QVERIFY(l.ready());
        const QJsonObject self = member(l.me.uid, l.me.key, QStringLiteral("owner"));
        const QJsonObject before = l.pins();
        QVERIFY(before.contains(l.me.uid));
        const QString talker = QStringLiteral("u-talker"), talkerKey = randomKey();
        QJsonArray members{self, member(talker, talkerKey)};
        for (int i = 0; i < 40; ++i)
            members.append(member(QStringLiteral("u-passing-%1").arg(i), randomKey()));
        QVERIFY(l.answer(reply({group(QStringLiteral("g1"), members)})));
        QCOMPARE(l.me.lastFailure(), QString());
        QCOMPARE(l.pins().size(), before.size() + 41);

        QJsonObject store = l.me.client.accountStore();
        store.insert(QStringLiteral("groupMessages"),
                     QJsonArray{TestRecords::groupText(QStringLiteral("g1"), talker, QStringLiteral("m1"), 1, QStringLiteral("hi"), {})});
        QVERIFY(l.me.client.commit(store));
        QVERIFY(l.answer(reply({group(QStringLiteral("g1"), {self})})));
        QJsonObject kept = before;
        kept.insert(talker, talkerKey);
        QCOMPARE(l.pins(), kept);

        QVERIFY(l.answer(reply({group(QStringLiteral("g1"), {self, member(talker, randomKey())})})));
        QCOMPARE(l.me.lastFailure(), conflict);
        QCOMPARE(l.pins(), kept);

        QJsonArray crowd{self};
        const QString crowdKey = randomKey();
        for (qsizetype i = 0; i <= Pins::kNewPerReply; ++i)
            crowd.append(member(QStringLiteral("u-crowd-%1").arg(i), crowdKey));
        const QByteArray file = l.storeFile();
        QVERIFY(l.answer(reply({group(QStringLiteral("g2"), crowd)})));
        QCOMPARE(l.me.lastFailure(), tooMany);
        QCOMPARE(l.pins(), kept);
        QCOMPARE(l.storeFile(), file);
        QVERIFY(l.me.client.groups().isEmpty());
    }

    // A server that lists new members at every refresh grows what the device keeps of the group's
    // membership no further than its bound; a group no longer listed keeps nothing of it.
    void rosterFollowsChurnWithinItsBound()
    {
        Lister l;
        QVERIFY(l.ready());
        const QJsonObject self = member(l.me.uid, l.me.key, QStringLiteral("owner"));
        const auto departed = [&](const QString& gid) {
            int out = 0;
            const QJsonObject members = l.me.client.accountStore().value(QStringLiteral("groupRoster")).toObject()
                                            .value(gid).toObject().value(QStringLiteral("members")).toObject();
            for (const QJsonValue& m : members)
                out += m.toObject().value(QStringLiteral("in")).toBool() ? 0 : 1;
            return out;
        };
        for (int round = 0; round < 4; ++round) {
            QJsonArray members{self};
            for (int i = 0; i < 300; ++i)
                members.append(member(QStringLiteral("u-r%1-%2").arg(round).arg(i), randomKey()));
            QVERIFY(l.answer(reply({group(QStringLiteral("g1"), members, round + 1)})));
            QCOMPARE(l.me.lastFailure(), QString());
        }
        QCOMPARE(departed(QStringLiteral("g1")), 500); // 900 went, the latest 500 are kept
        QVERIFY(l.answer(reply({group(QStringLiteral("g2"), {self})})));
        const QJsonObject store = l.me.client.accountStore();
        QVERIFY(!store.value(QStringLiteral("groupRoster")).toObject().contains(QStringLiteral("g1")));
        QVERIFY(!store.value(QStringLiteral("groupChanges")).toObject().contains(QStringLiteral("g1")));
    }

    // A reply the client cannot read as two lists changes nothing, the loaded flag included.
    void malformedReply_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::newRow("groups not an array") << QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("groups"), QJsonObject()}, {QStringLiteral("invites"), QJsonArray()}};
        QTest::newRow("groups missing") << QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("invites"), QJsonArray()}};
        QTest::newRow("invites not an array") << QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("groups"), QJsonArray()}, {QStringLiteral("invites"), 3}};
    }
    void malformedReply()
    {
        QFETCH(QJsonObject, answer);
        Lister l;
        QVERIFY(l.ready());
        for (const bool loaded : {true, false}) {
            l.me.access.setGroupsLoaded(loaded);
            l.me.failed.clear();
            QVERIFY(l.answer(answer));
            QCOMPARE(l.me.lastFailure(), badFormat);
            QCOMPARE(l.me.access.groupsLoaded(), loaded);
        }
    }

    // The same list again writes nothing, yet the first one of a session tells the screens once.
    void identicalReplyAnnouncesOnce()
    {
        Lister l;
        QVERIFY(l.ready());
        const QJsonObject answer = reply({group(QStringLiteral("g1"), {member(l.me.uid, l.me.key, QStringLiteral("owner"))})});
        QVERIFY(l.answer(answer));
        QVERIFY(l.me.access.groupsLoaded());
        const QByteArray file = l.storeFile();
        QVERIFY(!file.isEmpty());

        l.me.access.setGroupsLoaded(false); // a new session, the store as it was
        l.changed.clear();
        QVERIFY(l.answer(answer));
        QCOMPARE(l.changed.size(), 1);
        QCOMPARE(l.storeFile(), file);
        l.changed.clear();
        QVERIFY(l.answer(answer));
        QCOMPARE(l.changed.size(), 0);
        QCOMPARE(l.storeFile(), file);
    }

    // A reply that predates a change is not the last word: a membership change while it is under
    // way drops it and asks again at once; a refresh asked for meanwhile makes the run go once
    // more when it ends. Either way only the fresh list stays, after one more request.
    void staleListAsksAgain_data()
    {
        QTest::addColumn<bool>("refreshAgain"); // else the membership change is announced
        QTest::newRow("membership changed") << false;
        QTest::newRow("refresh asked again") << true;
    }
    void staleListAsksAgain()
    {
        QFETCH(bool, refreshAgain);
        Lister l;
        QVERIFY(l.ready());
        l.server.hooks().setDelay(QStringLiteral("groups"), 300);
        l.server.hooks().setRecording(true);
        const QString gid = GroupFixture::make(l.server, l.me.uid, {}, QStringLiteral("before"));
        const qsizetype asked = l.server.hooks().requests(QStringLiteral("groups")).size();
        l.me.client.refreshGroups();
        QVERIFY(l.me.access.groupsInFlight());
        // The server has read the list before the change.
        QTRY_COMPARE(l.server.hooks().requests(QStringLiteral("groups")).size(), asked + 1);
        QJsonObject g = GroupFixture::group(l.server, gid);
        g.insert(QStringLiteral("name"), QStringLiteral("after"));
        GroupState::putGroup(l.server.state(), g);
        if (refreshAgain)
            l.me.client.refreshGroups();
        else
            l.me.access.asIfMembershipChanged();
        QVERIFY(GroupPeers::settled(l.me));
        QCOMPARE(l.server.hooks().requests(QStringLiteral("groups")).size(), asked + 2);
        QCOMPARE(GroupPeers::listed(l.me, gid).value(QStringLiteral("name")).toString(), QStringLiteral("after"));
    }

    // A new session shows none of the stored groups, invitations or group messages until its
    // own first list is accepted.
    void gateAfterSignInAgain()
    {
        TestServer server;
        TestDevice device(server);
        ChatClient& client = device.client;
        const QString uid = Accounts::signUp(server, client, QStringLiteral("gated"));
        QVERIFY(!uid.isEmpty());
        const QString gid = GroupFixture::make(server, uid);
        GroupFixture::invite(server, GroupFixture::make(server, AccountRecords::newUid(server.state())), uid, QString());
        QTRY_VERIFY(!device.access.groupsInFlight());
        client.refreshGroups();
        QTRY_VERIFY(!device.access.groupsInFlight());
        QCOMPARE(client.groups().size(), 1);
        QCOMPARE(client.groupInvites().size(), 1);
        QJsonObject store = client.accountStore();
        store.insert(QStringLiteral("groupMessages"),
                     QJsonArray{QJsonObject{{QStringLiteral("v"), 1},
                                            {QStringLiteral("id"), QStringLiteral("m1")},
                                            {QStringLiteral("gid"), gid},
                                            {QStringLiteral("epoch"), 1},
                                            {QStringLiteral("from"), uid},
                                            {QStringLiteral("text"), QStringLiteral("hi")},
                                            {QStringLiteral("status"), QStringLiteral("accepted")},
                                            {QStringLiteral("seq"), 1},
                                            {QStringLiteral("created"), 1}}});
        QVERIFY(client.commit(store));

        client.logout();
        server.hooks().setDelay(QStringLiteral("groups"), 500);
        QVERIFY(Accounts::signIn(client, QStringLiteral("uid:") + uid));
        device.access.setWithdrawalLogRead(true);
        QVERIFY(device.access.groupsInFlight());
        QCOMPARE(client.accountStore().value(QStringLiteral("groups")).toArray().size(), 1);
        QVERIFY(client.groups().isEmpty());
        QVERIFY(client.groupInvites().isEmpty());
        QVERIFY(client.groupMessages().isEmpty());
        QTRY_VERIFY(!device.access.groupsInFlight());
        QCOMPARE(client.groups().size(), 1);
        QCOMPARE(client.groupInvites().size(), 1);
        QCOMPARE(client.groupMessages().size(), 1);
    }

    // The whole road: the fixture's group reaches every member with its keys pinned; the owner
    // and admins see the applications; the first list lets the group history work start.
    void membersListTheirGroup()
    {
        GroupPeers p;
        QVERIFY(p.server.ok());
        DirectPeer::befriend(p.server, p.alice.uid, p.bob.uid);
        DirectPeer::befriend(p.server, p.alice.uid, p.carol.uid);
        const QString gid = GroupFixture::make(p.server, p.alice.uid, {p.bob.uid, p.carol.uid});
        p.gid = gid;
        GroupFixture::setRole(p.server, gid, p.bob.uid, GroupState::kAdmin);
        GroupFixture::addApplication(p.server, gid,
                                     {{QStringLiteral("uid"), QStringLiteral("100000000009")},
                                      {QStringLiteral("username"), QStringLiteral("dave")},
                                      {QStringLiteral("answer"), QStringLiteral("hi")}});
        // A second device of Alice's that joined with history still to be granted.
        DirectPeer laptop(p.server, p.alice);
        QVERIFY(DeviceRows::setHistoryBefore(p.server.state(), p.alice.uid, laptop.key, 0, 5));
        p.server.hooks().setRecording(true);
        const QString serverId = AccountRecords::serverId(p.server.state());

        for (DirectPeer* peer : {&p.alice, &p.bob, &p.carol}) {
            peer->access.setServerInstance(serverId);
            QVERIFY(GroupPeers::sync(*peer));
            const QJsonObject listed = GroupPeers::listed(*peer, gid);
            QCOMPARE(listed.value(QStringLiteral("owner")).toString(), p.alice.uid);
            QCOMPARE(listed.value(QStringLiteral("epoch")).toInteger(), 1);
            QCOMPARE(listed.value(QStringLiteral("members")).toArray().size(), 3);
            QCOMPARE(listed.value(QStringLiteral("policy")).toObject().value(QStringLiteral("avatar")).toString(), QString());
            QCOMPARE(listed.value(QStringLiteral("policy")).toObject().value(QStringLiteral("slowSeconds")).toInteger(-1), 0);
            const QJsonObject pins = peer->client.accountStore().value(QStringLiteral("pins")).toObject();
            for (const DirectPeer* m : {&p.alice, &p.bob, &p.carol})
                QCOMPARE(pins.value(m->uid).toString(), m->key);
            for (const QJsonValue& v : listed.value(QStringLiteral("members")).toArray()) {
                const QJsonObject row = v.toObject();
                const QString uid = row.value(QStringLiteral("uid")).toString();
                QCOMPARE(row.value(QStringLiteral("username")).toString(),
                         uid == p.alice.uid ? QStringLiteral("alice") : uid == p.bob.uid ? QStringLiteral("bob") : QStringLiteral("carol"));
                QCOMPARE(row.value(QStringLiteral("devices")).toArray().size(), uid == p.alice.uid ? 2 : 1);
            }
            QCOMPARE(listed.contains(QStringLiteral("applications")), peer != &p.carol);
            QCOMPARE(peer->lastFailure(), QString());
        }

        // The next poll tick runs the group kind of the text archive and the history grants.
        p.alice.access.tick();
        QTRY_VERIFY(!p.server.hooks().requests(QStringLiteral("history_needed")).isEmpty());
        bool groupSync = false;
        for (const QJsonObject& r : p.server.hooks().requests(QStringLiteral("history_sync")))
            groupSync |= r.value(QStringLiteral("group")).toBool();
        QVERIFY(groupSync);
        const QJsonObject needed = p.server.hooks().requests(QStringLiteral("history_needed")).first();
        QCOMPARE(needed.value(QStringLiteral("group")), QJsonValue(true));
        QCOMPARE(needed.value(QStringLiteral("targetKey")).toString(), laptop.key);
    }

    // The server's list: only the caller's groups, its invitations without avatars, and the
    // caller's rights.
    void serverListsOnlyTheCallersGroups()
    {
        TestServer server;
        DirectPeer alice(server, QStringLiteral("alice"));
        DirectPeer bob(server, QStringLiteral("bob"));
        const QString mine = GroupFixture::make(server, alice.uid, {}, QStringLiteral("mine"));
        const QString theirs = GroupFixture::make(server, bob.uid, {}, QStringLiteral("theirs"));
        GroupFixture::invite(server, theirs, alice.uid, bob.uid);
        const QJsonObject reply = server.call({{QStringLiteral("op"), QStringLiteral("groups")},
                                               {QStringLiteral("v"), 1},
                                               {QStringLiteral("token"), alice.access.token()}});
        QCOMPARE(reply.value(QStringLiteral("ok")), QJsonValue(true));
        const QJsonArray groups = reply.value(QStringLiteral("groups")).toArray();
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups.first().toObject().value(QStringLiteral("gid")).toString(), mine);
        QVERIFY(GroupState::isGid(mine));
        QCOMPARE(mine.size(), 33);
        const QJsonArray invites = reply.value(QStringLiteral("invites")).toArray();
        QCOMPARE(invites.size(), 1);
        QCOMPARE(invites.first().toObject().value(QStringLiteral("gid")).toString(), theirs);
        QCOMPARE(invites.first().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("theirs"));
        QVERIFY(!invites.first().toObject().value(QStringLiteral("policy")).toObject().contains(QStringLiteral("avatar")));
        QCOMPARE(server.call({{QStringLiteral("op"), QStringLiteral("groups")}, {QStringLiteral("v"), 1}})
                     .value(QStringLiteral("error")).toString(),
                 QStringLiteral("unauthorized"));
    }
};

QTEST_GUILESS_MAIN(TestGroups)
#include "tst_groups.moc"
