#include "core/chatclient.h"
#include "server/accountrecords.h"
#include "server/devicerows.h"
#include "server/groupmessages.h"
#include "server/groupstate.h"
#include "server/passwords.h"
#include "server/withdrawals.h"
#include "social/grouproster.h"
#include "tests/support/grouppeers.h"
#include "tests/support/testclock.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString badOrder = QStringLiteral("群消息序号或身份无效。");
const QString changedKey = QStringLiteral("群消息发送方公钥发生变化。");
const QString notMatching = QStringLiteral("群消息身份或成员版本校验失败。");

QJsonArray groupMessages(const DirectPeer& peer)
{
    return peer.client.accountStore().value(QStringLiteral("groupMessages")).toArray();
}

QJsonObject groupRecord(const DirectPeer& peer, const QString& from, const QString& id)
{
    for (const QJsonValue& v : groupMessages(peer))
        if (v.toObject().value(QStringLiteral("from")).toString() == from && v.toObject().value(QStringLiteral("id")).toString() == id)
            return v.toObject();
    return {};
}

QStringList idsOf(const QJsonArray& rows)
{
    QStringList ids;
    for (const QJsonValue& v : rows)
        ids.append(v.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

qint64 cursorOf(const DirectPeer& peer)
{
    return peer.client.accountStore().value(QStringLiteral("groupAfter")).toInteger(0);
}

QStringList logOf(const ChatClient& client)
{
    QFile file(client.profileDirectory() + QStringLiteral("/client.log"));
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line.mid(line.indexOf(' ') + 1)));
    return lines;
}

QString randomKey()
{
    QByteArray raw(32, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    return QString::fromLatin1(raw.toBase64());
}

// Sends a group text from `from` and waits until the server took it; returns its id.
QString sent(GroupPeers& p, DirectPeer& from, const QString& text)
{
    if (!from.client.sendGroupText(p.gid, text, {}, {}, {}))
        return {};
    const QString id = groupMessages(from).last().toObject().value(QStringLiteral("id")).toString();
    if (!QTest::qWaitFor([&] { return from.client.accountStore().value(QStringLiteral("groupOutbox")).toArray().isEmpty(); }, 10000))
        return {};
    return id;
}

// The page the server has for a device, as the reply hook will serve it again.
QJsonArray pageFor(GroupPeers& p, DirectPeer& reader)
{
    return p.server.call({{QStringLiteral("op"), QStringLiteral("group_sync")}, {QStringLiteral("v"), 1},
                          {QStringLiteral("token"), reader.access.token()}, {QStringLiteral("after"), 0}})
        .value(QStringLiteral("messages")).toArray();
}

QJsonObject page(const QJsonArray& messages, bool more = false)
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("messages"), messages}, {QStringLiteral("more"), more}};
}

// One group sync run of `peer` answered by the hook with `reply`.
bool runWith(GroupPeers& p, DirectPeer& peer, const QJsonObject& reply)
{
    p.server.hooks().setReply(QStringLiteral("group_sync"), reply);
    peer.access.asIfGroupsRefreshUnderWay();
    peer.client.syncGroups();
    return GroupPeers::settled(peer);
}

}

class TestGroupSync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Passwords::setLightHashing(true); }

    // The main road: a group text opened by every member device, echoed to the sender's other
    // device, then withdrawn.
    void textReachesMembersAndIsWithdrawn()
    {
        GroupPeers p;
        TestClock clock;
        QVERIFY(p.ready(&p.alice));
        const QString id = sent(p, p.alice, QStringLiteral("hello group"));
        QVERIFY(!id.isEmpty());
        const qint64 seq = groupRecord(p.alice, p.alice.uid, id).value(QStringLiteral("seq")).toInteger();
        QVERIFY(seq > 0);

        for (DirectPeer* reader : {&p.bob, &p.carol}) {
            QVERIFY(GroupPeers::sync(*reader));
            const QJsonObject record = groupRecord(*reader, p.alice.uid, id);
            QCOMPARE(record.value(QStringLiteral("text")).toString(), QStringLiteral("hello group"));
            QCOMPARE(record.value(QStringLiteral("status")).toString(), QStringLiteral("received"));
            QCOMPARE(record.value(QStringLiteral("seq")).toInteger(), seq);
            QVERIFY(record.value(QStringLiteral("arrival")).toInteger() >= 1);
            QCOMPARE(record.value(QStringLiteral("gid")).toString(), p.gid);
            QCOMPARE(cursorOf(*reader), seq);
            QCOMPARE(reader->client.groupMessages().size(), 1);
        }
        QVERIFY(GroupPeers::sync(*p.laptop));
        const QJsonObject echo = groupRecord(*p.laptop, p.alice.uid, id);
        QCOMPARE(echo.value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QVERIFY(!echo.contains(QStringLiteral("arrival")));

        clock.advanceSeconds(119);
        p.alice.client.retractGroupText(p.gid, id);
        QTRY_VERIFY(GroupMessages::find(p.server.state(), p.alice.uid, id).value(QStringLiteral("withdrawn")).toBool());
        p.bob.client.refreshRecalls();
        QTRY_COMPARE(groupRecord(p.bob, p.alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("retracted"));
        QVERIFY(groupRecord(p.bob, p.alice.uid, id).value(QStringLiteral("text")).toString().isEmpty());
        // Carol had not read the log: her next sync hands the message as a mark only.
        const QJsonObject mark = pageFor(p, p.carol).first().toObject();
        QCOMPARE(mark.value(QStringLiteral("withdrawn")), QJsonValue(true));
        QVERIFY(!mark.contains(QStringLiteral("box")));
        for (const DirectPeer* member : {&p.alice, &p.bob, &p.carol}) {
            bool logged = false;
            for (const QJsonValue& e : Withdrawals::log(p.server.state(), member->uid))
                logged |= e.toObject().value(QStringLiteral("id")).toString() == id;
            QVERIFY(logged);
        }
        QCOMPARE(p.alice.lastFailure(), QString());
    }

    // The server's echo settles an own entry whose send reply never came.
    void echoSettlesTheOutbox()
    {
        GroupPeers p;
        QVERIFY(p.ready());
        p.alice.client.plainTimeoutMs = 300;
        p.server.hooks().setDelay(QStringLiteral("group_send"), 1500);
        QVERIFY(p.alice.client.sendGroupText(p.gid, QStringLiteral("lost reply"), {}, {}, {}));
        QTRY_VERIFY(!p.alice.access.groupSendInFlight());
        QCOMPARE(p.alice.client.accountStore().value(QStringLiteral("groupOutbox")).toArray().size(), 1);
        p.server.hooks().reset();
        p.alice.access.asIfGroupsRefreshUnderWay();
        p.alice.client.syncGroups();
        QVERIFY(GroupPeers::settled(p.alice));
        QVERIFY(p.alice.client.accountStore().value(QStringLiteral("groupOutbox")).toArray().isEmpty());
        const QJsonObject record = groupMessages(p.alice).last().toObject();
        QCOMPARE(record.value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QVERIFY(record.value(QStringLiteral("seq")).toInteger() > 0);
        QCOMPARE(GroupMessages::rowsFor(p.server.state(), p.bob.uid).size(), 1);
    }

    // Typing and receipts in a group: Bob's typing shows in Carol's group, Bob's read reaches
    // Alice's status batch.
    void typingAndReceipts()
    {
        GroupPeers p;
        QVERIFY(p.ready());
        const QString id = sent(p, p.alice, QStringLiteral("read me"));
        QVERIFY(!id.isEmpty());
        QVERIFY(GroupPeers::sync(p.bob));

        for (DirectPeer* peer : {&p.alice, &p.bob, &p.carol})
            for (const char* option : {"typing", "readReceipts"})
                QVERIFY(peer->client.setConversationOption(true, p.gid, QLatin1String(option), true));
        p.carol.client.setReading(true, p.gid);
        p.bob.client.setReading(true, p.gid);
        p.bob.client.sendTyping(true, p.gid, true);
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (!p.carol.access.typingPollInFlight())
                    p.carol.client.refreshTyping();
                return p.carol.client.typingUsers(true, p.gid).contains(p.bob.uid);
            },
            5000));

        // Each side asks again whenever its previous round is over.
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (!p.bob.access.receiptsInFlight() && !p.bob.access.statusBatchInFlight())
                    p.bob.client.refreshConversationSignals();
                return groupRecord(p.bob, p.alice.uid, id).value(QStringLiteral("readAck")).toBool();
            },
            5000));
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (!p.alice.access.receiptsInFlight() && !p.alice.access.statusBatchInFlight())
                    p.alice.client.refreshConversationSignals();
                return groupRecord(p.alice, p.alice.uid, id).value(QStringLiteral("read")).toBool();
            },
            5000));
        QVERIFY(groupRecord(p.alice, p.alice.uid, id).value(QStringLiteral("delivered")).toBool());
        // Only a member may type or ask in a group.
        DirectPeer dave(p.server, QStringLiteral("dave"));
        QCOMPARE(p.server.call({{QStringLiteral("op"), QStringLiteral("typing_get")}, {QStringLiteral("v"), 1},
                                {QStringLiteral("token"), dave.access.token()}, {QStringLiteral("scope"), p.gid},
                                {QStringLiteral("group"), true}})
                     .value(QStringLiteral("error")).toString(),
                 QStringLiteral("not_found"));
    }

    // A device that joined later gets the group text history granted by the first.
    void laterDeviceIsGrantedGroupHistory()
    {
        GroupPeers p;
        QVERIFY(p.ready());
        const QString id = sent(p, p.bob, QStringLiteral("before the laptop"));
        QVERIFY(!id.isEmpty());
        QVERIFY(GroupPeers::sync(p.alice));
        const qint64 seq = groupRecord(p.alice, p.bob.uid, id).value(QStringLiteral("seq")).toInteger();
        DirectPeer laptop(p.server, p.alice);
        QVERIFY(DeviceRows::setHistoryBefore(p.server.state(), p.alice.uid, laptop.key, 0, seq));
        const QString serverId = AccountRecords::serverId(p.server.state());
        p.alice.access.setServerInstance(serverId);
        laptop.access.setServerInstance(serverId);
        QVERIFY(GroupPeers::sync(p.alice));
        QVERIFY(GroupPeers::sync(laptop));
        QVERIFY(groupRecord(laptop, p.bob.uid, id).isEmpty());

        p.alice.client.grantCloudText();
        QTRY_VERIFY(!p.server.hooks().requests(QStringLiteral("history_grant")).isEmpty());
        QTRY_VERIFY(!p.alice.access.cloudGrantInFlight());
        laptop.client.syncCloudText(true);
        QTRY_COMPARE(groupRecord(laptop, p.bob.uid, id).value(QStringLiteral("text")).toString(), QStringLiteral("before the laptop"));
    }

    // Pages served by the reply hook. Each row names what the page holds; "seq+" stands for a
    // seq above the good envelopes'.
    void pages()
    {
        GroupPeers p;
        QVERIFY(p.ready());
        const QString first = sent(p, p.alice, QStringLiteral("one"));
        const QString second = sent(p, p.alice, QStringLiteral("two"));
        const QString third = sent(p, p.carol, QStringLiteral("three"));
        QVERIFY(!first.isEmpty() && !second.isEmpty() && !third.isEmpty());
        const QJsonArray real = pageFor(p, p.bob);
        QCOMPARE(real.size(), 3);
        const auto at = [&](int i) { return real.at(i).toObject(); };
        const qint64 top = at(2).value(QStringLiteral("seq")).toInteger();

        // A seq that is not above the one before: nothing of the page is kept.
        QJsonObject backwards = at(2);
        backwards.insert(QStringLiteral("seq"), at(1).value(QStringLiteral("seq")));
        p.bob.failed.clear();
        QVERIFY(runWith(p, p.bob, page({at(0), at(1), backwards})));
        QCOMPARE(p.bob.lastFailure(), badOrder);
        QVERIFY(groupMessages(p.bob).isEmpty());
        QCOMPARE(cursorOf(p.bob), 0);

        // The mend: a box that does not open is passed over, once logged and once reported.
        QJsonObject broken = at(1);
        broken.insert(QStringLiteral("box"), QStringLiteral("AAAA"));
        p.bob.failed.clear();
        QVERIFY(runWith(p, p.bob, page({at(0), broken, at(2)})));
        QCOMPARE(idsOf(groupMessages(p.bob)), (QStringList{first, third}));
        QCOMPARE(cursorOf(p.bob), top);
        QCOMPARE(p.bob.failed.size(), 1);
        QCOMPARE(p.bob.lastFailure(), notMatching);
        QCOMPARE(logOf(p.bob.client).filter(QStringLiteral("group_sync rejected")).size(), 1);

        // Delivered again under a later seq: replaced in place, its arrival number kept.
        const qint64 arrival = groupRecord(p.bob, p.alice.uid, first).value(QStringLiteral("arrival")).toInteger();
        QJsonObject again = at(0);
        again.insert(QStringLiteral("seq"), top + 1);
        QVERIFY(runWith(p, p.bob, page({again})));
        QCOMPARE(groupRecord(p.bob, p.alice.uid, first).value(QStringLiteral("arrival")).toInteger(), arrival);
        QCOMPARE(groupRecord(p.bob, p.alice.uid, first).value(QStringLiteral("seq")).toInteger(), top + 1);
        QCOMPARE(groupMessages(p.bob).size(), 2);

        // Withdrawn: a placeholder without opening the box and without an arrival number.
        QJsonObject withdrawn = at(1);
        withdrawn.remove(QStringLiteral("box"));
        withdrawn.insert(QStringLiteral("withdrawn"), true);
        withdrawn.insert(QStringLiteral("seq"), top + 2);
        QVERIFY(runWith(p, p.bob, page({withdrawn})));
        const QJsonObject placeholder = groupRecord(p.bob, p.alice.uid, second);
        QCOMPARE(placeholder.value(QStringLiteral("status")).toString(), QStringLiteral("retracted"));
        QVERIFY(placeholder.value(QStringLiteral("text")).toString().isEmpty());
        QVERIFY(!placeholder.contains(QStringLiteral("arrival")));

        // A blocked sender: neither stored nor pinned, and the cursor moves past it.
        const QString stranger = QStringLiteral("100000000077");
        QJsonObject store = p.bob.client.accountStore();
        store.insert(QStringLiteral("blocked"), QJsonArray{QJsonObject{{QStringLiteral("uid"), stranger}}});
        QVERIFY(p.bob.client.commit(store));
        QJsonObject fromBlocked = at(0);
        fromBlocked.insert(QStringLiteral("from"), stranger);
        fromBlocked.insert(QStringLiteral("key"), randomKey());
        fromBlocked.insert(QStringLiteral("seq"), top + 3);
        QVERIFY(runWith(p, p.bob, page({fromBlocked})));
        QCOMPARE(cursorOf(p.bob), top + 3);
        QVERIFY(!p.bob.client.accountStore().value(QStringLiteral("pins")).toObject().contains(stranger));
        QVERIFY(groupRecord(p.bob, stranger, first).isEmpty());

        // A uid no accepted list showed in the group, with a key of the server's making: passed
        // over and reported, neither pinned nor stored.
        const QString newcomer = QStringLiteral("100000000078");
        QJsonObject outsider = at(0);
        outsider.insert(QStringLiteral("from"), newcomer);
        outsider.insert(QStringLiteral("key"), randomKey());
        outsider.insert(QStringLiteral("seq"), top + 4);
        p.bob.failed.clear();
        QVERIFY(runWith(p, p.bob, page({outsider})));
        QCOMPARE(p.bob.lastFailure(), notMatching);
        QCOMPARE(cursorOf(p.bob), top + 4);
        QVERIFY(!p.bob.client.accountStore().value(QStringLiteral("pins")).toObject().contains(newcomer));
        QVERIFY(groupRecord(p.bob, newcomer, first).isEmpty());

        // A member under another key than its pinned one stops the page.
        const QString carolKey = p.bob.client.accountStore().value(QStringLiteral("pins")).toObject().value(p.carol.uid).toString();
        QJsonObject swapped = real.at(2).toObject();
        swapped.insert(QStringLiteral("key"), randomKey());
        swapped.insert(QStringLiteral("seq"), top + 5);
        p.bob.failed.clear();
        QVERIFY(runWith(p, p.bob, page({swapped})));
        QCOMPARE(p.bob.lastFailure(), changedKey);
        QCOMPARE(cursorOf(p.bob), top + 4);
        QCOMPARE(p.bob.client.accountStore().value(QStringLiteral("pins")).toObject().value(p.carol.uid).toString(), carolKey);

        // "more" without progress ends the run after one request.
        p.server.hooks().setRecording(true);
        const qsizetype asked = p.server.hooks().requests(QStringLiteral("group_sync")).size();
        QVERIFY(runWith(p, p.bob, page({}, true)));
        QCOMPARE(p.server.hooks().requests(QStringLiteral("group_sync")).size(), asked + 1);
    }

    // The server can add a member with a key no one vouched for, and later texts are sealed to
    // it: the member list marks it and the transcript gets a line when it comes and when it goes.
    void serverAddedMember()
    {
        TestClock clock;
        GroupPeers p;
        QVERIFY(p.ready());
        // First sight of the group: its members are where the conversation starts.
        QVERIFY(GroupRoster::changes(p.bob.client, p.gid).isEmpty());
        QVERIFY(!GroupRoster::unverified(p.bob.client, p.gid, p.carol.uid));

        DirectPeer mallory(p.server, QStringLiteral("mallory"));
        const qint64 epoch = GroupFixture::group(p.server, p.gid).value(QStringLiteral("epoch")).toInteger();
        GroupFixture::setRole(p.server, p.gid, mallory.uid, GroupState::kMember, true);
        clock.advanceSeconds(60);
        QVERIFY(GroupPeers::sync(p.bob));
        const auto line = [&](const char* change, qint64 at, qint64 atEpoch) {
            return QJsonObject{{QStringLiteral("uid"), mallory.uid}, {QStringLiteral("username"), QStringLiteral("mallory")},
                               {QStringLiteral("change"), QLatin1String(change)}, {QStringLiteral("at"), at},
                               {QStringLiteral("epoch"), atEpoch}};
        };
        const QJsonObject joined = line("joined", clock.seconds(), epoch + 1);
        QCOMPARE(GroupRoster::changes(p.bob.client, p.gid), QJsonArray{joined});
        QVERIFY(GroupRoster::unverified(p.bob.client, p.gid, mallory.uid));
        QVERIFY(!GroupRoster::unverified(p.bob.client, p.gid, p.alice.uid));

        // A listed member's words are filed like anyone's.
        QVERIFY(GroupPeers::sync(mallory));
        const QString id = sent(p, mallory, QStringLiteral("hello"));
        QVERIFY(!id.isEmpty());
        QVERIFY(GroupPeers::sync(p.bob));
        QVERIFY(!groupRecord(p.bob, mallory.uid, id).isEmpty());

        // Once Bob confirmed the key himself the mark goes.
        QVERIFY(p.bob.access.trustKey(mallory.uid, mallory.key));
        QVERIFY(!GroupRoster::unverified(p.bob.client, p.gid, mallory.uid));

        GroupFixture::removeMember(p.server, p.gid, mallory.uid);
        clock.advanceSeconds(60);
        QVERIFY(GroupPeers::sync(p.bob));
        QCOMPARE(GroupRoster::changes(p.bob.client, p.gid), (QJsonArray{joined, line("left", clock.seconds(), epoch + 2)}));
    }

    // A sending device Bob has not confirmed: its messages wait, then file in seq order.
    // A sender who uses one id in two groups has two messages: one delivered in another group
    // (here withdrawn there) never takes the place of the one already stored.
    void oneIdInTwoGroups()
    {
        GroupPeers p;
        QVERIFY(p.ready());
        // A second group the two share, which Bob's device has listed.
        const QString elsewhere = GroupFixture::make(p.server, p.alice.uid, {p.bob.uid}, QStringLiteral("other"));
        QVERIFY(GroupPeers::sync(p.bob));
        const qint64 elsewhereEpoch = GroupFixture::group(p.server, elsewhere).value(QStringLiteral("epoch")).toInteger();
        const QString id = sent(p, p.alice, QStringLiteral("hello group"));
        QVERIFY(!id.isEmpty());
        QVERIFY(GroupPeers::sync(p.bob));
        const QJsonObject stored = groupRecord(p.bob, p.alice.uid, id);
        QCOMPARE(stored.value(QStringLiteral("gid")).toString(), p.gid);
        QJsonObject again = pageFor(p, p.bob).first().toObject();

        const QJsonObject envelope{{QStringLiteral("seq"), cursorOf(p.bob) + 1}, {QStringLiteral("gid"), elsewhere},
                                   {QStringLiteral("epoch"), elsewhereEpoch}, {QStringLiteral("from"), p.alice.uid},
                                   {QStringLiteral("key"), p.alice.key}, {QStringLiteral("id"), id},
                                   {QStringLiteral("withdrawn"), true}, {QStringLiteral("created"), 1}};
        QVERIFY(runWith(p, p.bob, page({envelope})));
        QCOMPARE(cursorOf(p.bob), envelope.value(QStringLiteral("seq")).toInteger());
        const auto byGroup = [&] {
            QMap<QString, QJsonObject> out;
            for (const QJsonValue& v : groupMessages(p.bob))
                if (v.toObject().value(QStringLiteral("id")).toString() == id)
                    out.insert(v.toObject().value(QStringLiteral("gid")).toString(), v.toObject());
            return out;
        };
        QCOMPARE(byGroup().size(), 2);
        QCOMPARE(byGroup().value(p.gid), stored);
        QCOMPARE(byGroup().value(elsewhere).value(QStringLiteral("status")).toString(), QStringLiteral("retracted"));

        // Delivered again in its own group, the stored one is replaced in place.
        again.insert(QStringLiteral("seq"), cursorOf(p.bob) + 1);
        QVERIFY(runWith(p, p.bob, page({again})));
        QCOMPARE(groupMessages(p.bob).size(), 2);
        QCOMPARE(byGroup().value(p.gid).value(QStringLiteral("seq")), again.value(QStringLiteral("seq")));
        QCOMPARE(byGroup().value(elsewhere).value(QStringLiteral("status")).toString(), QStringLiteral("retracted"));
    }

    void untrustedDeviceIsDeferred()
    {
        GroupPeers p;
        QVERIFY(p.ready(&p.alice));
        QJsonObject store = p.bob.client.accountStore();
        store.remove(QStringLiteral("verifiedDevices"));
        QVERIFY(p.bob.client.commit(store));
        const QString early = sent(p, *p.laptop, QStringLiteral("from the laptop"));
        const QString middle = sent(p, p.alice, QStringLiteral("from the phone"));
        const QString late = sent(p, *p.laptop, QStringLiteral("laptop again"));
        QVERIFY(!early.isEmpty() && !middle.isEmpty() && !late.isEmpty());
        QVERIFY(GroupPeers::sync(p.bob));
        QCOMPARE(idsOf(groupMessages(p.bob)), QStringList{middle});
        const QJsonArray deferred = p.bob.client.accountStore().value(QStringLiteral("deferred")).toArray();
        QCOMPARE(deferred.size(), 2);
        for (const QJsonValue& v : deferred) {
            QCOMPARE(v.toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("group"));
            QCOMPARE(v.toObject().value(QStringLiteral("to")).toString(), p.bob.uid);
        }
        QVERIFY(cursorOf(p.bob) > deferred.last().toObject().value(QStringLiteral("seq")).toInteger() - 1);

        p.bob.client.verifyPeerDevice(p.alice.uid, p.laptop->key);
        QTRY_COMPARE(idsOf(groupMessages(p.bob)), (QStringList{early, middle, late}));
        QVERIFY(p.bob.client.accountStore().value(QStringLiteral("deferred")).toArray().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGroupSync)
#include "tst_groupsync.moc"
