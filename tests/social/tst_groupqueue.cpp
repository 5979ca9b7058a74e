/*
 * Checks how a group message is queued, sealed for the members' devices, sent, and then accepted,
 * kept or failed. LocalGroup covers the part that needs no server: it writes groups and messages
 * into a device's store and lets the tests look at what queueing adds. GroupPeers supplies a
 * server with real members for the rest. Through all of it two stored lists are compared: the
 * message record, whose status goes from pending to accepted or failed, and the outbox entry of
 * the same id, which stays until the outcome is final. Tests that depend on time move a TestClock
 * instead of waiting.
 */
#include "core/chatclient.h"
#include "server/archive.h"
#include "server/groupmessages.h"
#include "server/passwords.h"
#include "tests/support/grouppeers.h"
#include "tests/support/openstore.h"
#include "tests/support/recoverykeys.h"
#include "tests/support/testclock.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The limit is counted in UTF-8 bytes, not characters; the rows of queueing_data() sit on both
// sides of it.
const QString badLength = QStringLiteral("群消息长度应为 1 至 8192 字节。");
const QString notListed = QStringLiteral("请等待成员名单更新，或确认仍在群中。");
const QString badMention = QStringLiteral("提及对象已离群或无权提醒全体。");
const QString localFile = QStringLiteral("本机文件请作为附件发送。");
const QString badQuote = QStringLiteral("引用的消息已撤回或不可见。");
// The placeholder takes the uid of the account whose device has not been confirmed.
const QString unverified = QStringLiteral("请先独立核对账号 %1 新设备的完整公钥。");

// Works on a copy of the profile, so the account's own profile stays without a role.
QJsonObject withRole(QJsonObject profile, const QString& role)
{
    profile.insert(QStringLiteral("role"), role);
    return profile;
}

// Three accounts without a server; the first device of "me" holds group g1 of all three and a
// private chat with the second, whose quotable messages it has. "other" has a second device.
struct LocalGroup {
    TestAccount me{QStringLiteral("100000000001")};
    TestAccount peer{QStringLiteral("100000000002")};
    TestAccount other{QStringLiteral("100000000003"), 2};
    // Bound to the device of "me", so it has to be declared after that account. It is in place
    // before the constructor body runs.
    QSignalSpy failed{&me.device(0), &ChatClient::failed};

    // The parameters are what the tests vary: the sender's role, whether plain members may mention
    // everyone, and whether the devices of "other" count as confirmed.
    explicit LocalGroup(const QString& myRole = QStringLiteral("member"), bool memberAll = false, bool trustOther = true)
    {
        me.knows(peer);
        me.knows(other, trustOther);
        OpenStore& d = *me.devices.front();
        // This is a copy: nothing below reaches the device until replaceStore(), and the lists are
        // loaded after that so that they match the new content.
        QJsonObject store = d.access.store();
        // "peer" owns the group, so "me" can be given any lesser role without a second owner
        // appearing.
        const QJsonArray members{withRole(me.profile(), myRole), withRole(peer.profile(), QStringLiteral("owner")),
                                 withRole(other.profile(), QStringLiteral("member"))};
        const auto group = [&](const QString& gid) {
            return QJsonObject{{QStringLiteral("gid"), gid},
                               {QStringLiteral("name"), QStringLiteral("team")},
                               {QStringLiteral("epoch"), 3},
                               {QStringLiteral("owner"), peer.uid},
                               {QStringLiteral("members"), members},
                               {QStringLiteral("policy"), QJsonObject{{QStringLiteral("memberAll"), memberAll}}}};
        };
        // Two groups that differ in gid alone; g2 is there to hold a message that must not be
        // quoted in g1.
        store.insert(QStringLiteral("groups"), QJsonArray{group(QStringLiteral("g1")), group(QStringLiteral("g2"))});
        const auto row = [&](const QString& gid, const QString& id, const QString& status) {
            return QJsonObject{{QStringLiteral("v"), 1},           {QStringLiteral("id"), id},
                               {QStringLiteral("gid"), gid},       {QStringLiteral("epoch"), 3},
                               {QStringLiteral("from"), peer.uid}, {QStringLiteral("text"), QStringLiteral("hi")},
                               {QStringLiteral("status"), status}, {QStringLiteral("seq"), 1}};
        };
        // One row for each case of quoting: a message that can be quoted, one that was withdrawn,
        // and one that exists but belongs to the other group.
        store.insert(QStringLiteral("groupMessages"),
                     QJsonArray{row(QStringLiteral("g1"), QStringLiteral("q-here"), QStringLiteral("received")),
                                row(QStringLiteral("g1"), QStringLiteral("q-gone"), QStringLiteral("retracted")),
                                row(QStringLiteral("g2"), QStringLiteral("q-elsewhere"), QStringLiteral("received"))});
        d.access.replaceStore(store);
        d.loadLists();
    }
    ChatClient& client() { return me.device(0); }
    // A key that is not in the store reads as an empty array, so the tests cannot tell an empty
    // outbox from one never written.
    QJsonArray stored(const char* key) const { return me.devices.front()->client.accountStore().value(QLatin1String(key)).toArray(); }
    QString lastFailure() const { return failed.isEmpty() ? QString() : failed.last().at(0).toString(); }
};

}

class TestGroupQueue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Passwords::setLightHashing(true); }

    // What the queue refuses stores nothing; what it takes is stored once, pending, with its
    // outbox entry. "@peer"/"@other" stand for those accounts' uids.
    void queueing_data()
    {
        QTest::addColumn<QString>("myRole");
        QTest::addColumn<bool>("memberAll");
        QTest::addColumn<QString>("gid");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("mentions");
        QTest::addColumn<QString>("quoteId");
        QTest::addColumn<bool>("viaSendText");
        QTest::addColumn<QString>("refusal");

        const QString member = QStringLiteral("member"), g1 = QStringLiteral("g1"), hi = QStringLiteral("hi");
        // 2730 characters of three bytes each make 8190 bytes, and the two letters bring it to
        // 8192. That is just 2732 characters, so a check that counted characters would let far
        // longer texts through.
        const QString chars8192 = QString(2730, QChar(0x4e2d)) + QStringLiteral("ab");
        // Not empty as given, but nothing is left without the blanks, and the refusal is the one
        // for a wrong length.
        QTest::newRow("blanks only") << member << false << g1 << QStringLiteral(" \t\n ") << QStringList() << QString() << true << badLength;
        QTest::newRow("8192 bytes, blanks kept") << member << false << g1 << QStringLiteral(" ") + chars8192.mid(1) << QStringList() << QString() << true << QString();
        QTest::newRow("8192 bytes") << member << false << g1 << chars8192 << QStringList() << QString() << true << QString();
        // One more single-byte letter gives 8193 bytes, the first length over the limit.
        QTest::newRow("8193 bytes") << member << false << g1 << chars8192 + u'c' << QStringList() << QString() << true << badLength;
        QTest::newRow("group not listed") << member << false << QStringLiteral("g9") << hi << QStringList() << QString() << true << notListed;
        // Naming somebody twice is no error; the record is expected to hold the uid once.
        QTest::newRow("duplicate mention") << member << false << g1 << hi << QStringList{QStringLiteral("@peer"), QStringLiteral("@peer")} << QString() << true << QString();
        QTest::newRow("mention of a non-member") << member << false << g1 << hi << QStringList{QStringLiteral("100000000009")} << QString() << true << badMention;
        // "*" stands for everyone. A plain member may not use it, while the next two rows allow it
        // through the admin role and through the group's memberAll policy.
        QTest::newRow("everyone, plain member") << member << false << g1 << hi << QStringList{QStringLiteral("*")} << QString() << true << badMention;
        QTest::newRow("everyone, admin") << QStringLiteral("admin") << false << g1 << hi << QStringList{QStringLiteral("@other"), QStringLiteral("*")} << QString() << true << QString();
        QTest::newRow("everyone, memberAll") << member << true << g1 << hi << QStringList{QStringLiteral("*")} << QString() << true << QString();
        QTest::newRow("visible quote") << member << false << g1 << hi << QStringList() << QStringLiteral("q-here") << true << QString();
        QTest::newRow("withdrawn quote") << member << false << g1 << hi << QStringList() << QStringLiteral("q-gone") << true << badQuote;
        // The message is in the store under g2, so finding the id is not enough: its group has to
        // match too.
        QTest::newRow("quote of another group") << member << false << g1 << hi << QStringList() << QStringLiteral("q-elsewhere") << true << badQuote;
        // The scheme is recognised in capitals and in the middle of a text.
        QTest::newRow("FILE:// by the send action") << member << false << g1 << QStringLiteral("see FILE:///etc/passwd") << QStringList() << QString() << true << localFile;
        // The same kind of text passes through queueGroup(), so the check for local files belongs
        // to sendGroupText() alone.
        QTest::newRow("file:// queued directly") << member << false << g1 << QStringLiteral("see file:///etc/passwd") << QStringList() << QString() << false << QString();
    }
    void queueing()
    {
        QFETCH(QString, myRole);
        QFETCH(bool, memberAll);
        QFETCH(QString, gid);
        QFETCH(QString, text);
        QFETCH(QStringList, mentions);
        QFETCH(QString, quoteId);
        QFETCH(bool, viaSendText);
        QFETCH(QString, refusal);
        LocalGroup g(myRole, memberAll);
        // The uids belong to the fixture, which does not exist yet when the table is built, so the
        // placeholders are replaced here.
        mentions.replaceInStrings(QStringLiteral("@peer"), g.peer.uid).replaceInStrings(QStringLiteral("@other"), g.other.uid);
        // All stored rows were written by "peer", who is therefore the author in every quoting
        // row, including those that are refused.
        const QString quoteFrom = quoteId.isEmpty() ? QString() : g.peer.uid;
        const QJsonArray before = g.stored("groupMessages");

        const bool queued = viaSendText ? g.client().sendGroupText(gid, text, quoteFrom, quoteId, mentions)
                                        : g.client().queueGroup(gid, text, quoteFrom, quoteId, mentions, {});
        if (!refusal.isEmpty()) {
            QVERIFY(!queued);
            QCOMPARE(g.lastFailure(), refusal);
            // The whole array is compared, not its size, so a changed older row would be noticed
            // as well.
            QCOMPARE(g.stored("groupMessages"), before);
            QVERIFY(g.stored("groupOutbox").isEmpty());
            return;
        }
        QVERIFY(queued);
        QCOMPARE(g.stored("groupMessages").size(), before.size() + 1);
        const QJsonObject record = g.stored("groupMessages").last().toObject();
        QCOMPARE(record.value(QStringLiteral("text")).toString(), text);
        QCOMPARE(record.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        QCOMPARE(record.value(QStringLiteral("epoch")).toInteger(), 3);
        QCOMPARE(record.value(QStringLiteral("from")).toString(), g.me.uid);
        // Brings the expected list to the form the record should have: two entries for "peer"
        // become one, and the first position is kept.
        mentions.removeDuplicates();
        // Without mentions the key is left out altogether; the comparison below then sees an empty
        // array on both sides.
        QCOMPARE(record.contains(QStringLiteral("mentions")), !mentions.isEmpty());
        QCOMPARE(record.value(QStringLiteral("mentions")).toArray(), QJsonArray::fromStringList(mentions));
        QCOMPARE(record.value(QStringLiteral("quoteId")).toString(), quoteId);

        const QJsonArray outbox = g.stored("groupOutbox");
        QCOMPARE(outbox.size(), 1);
        const QJsonObject entry = outbox.first().toObject();
        QCOMPARE(entry.value(QStringLiteral("op")).toString(), QStringLiteral("group_send"));
        // The shared id is what ties the entry to its message, so that a later answer can be
        // applied to both.
        QCOMPARE(entry.value(QStringLiteral("id")), record.value(QStringLiteral("id")));
        QCOMPARE(entry.value(QStringLiteral("gid")).toString(), gid);
        QCOMPARE(entry.value(QStringLiteral("epoch")).toInteger(), 3);
        QCOMPARE(entry.value(QStringLiteral("mentionAll")).toBool(), mentions.contains(QStringLiteral("*")));
        // The flag is present only when everyone is mentioned; the line above alone would also
        // accept a stored false.
        QCOMPARE(entry.contains(QStringLiteral("mentionAll")), mentions.contains(QStringLiteral("*")));
        // "other" has two devices, so every member's boxes are keyed by device.
        const QJsonObject boxes = entry.value(QStringLiteral("boxes")).toObject();
        const QStringList named = boxes.keys();
        // The sender is among the recipients too. Compared as sets, because the order of the uids
        // does not matter.
        QCOMPARE(QSet<QString>(named.begin(), named.end()), (QSet<QString>{g.me.uid, g.peer.uid, g.other.uid}));
        QCOMPARE(boxes.value(g.other.uid).toObject().size(), 2);
    }

    // Before this session's group list is in, nothing is queued, even for a stored group.
    void notBeforeTheGroupsAreLoaded()
    {
        LocalGroup g;
        // Reloads the device with the group list marked as not yet in. The store still holds g1,
        // so the refusal comes from the missing load and not from an unknown group.
        g.me.devices.front()->loadLists(true, false);
        QVERIFY(!g.client().sendGroupText(QStringLiteral("g1"), QStringLiteral("hi"), {}, {}, {}));
        QCOMPARE(g.lastFailure(), notListed);
        QVERIFY(g.stored("groupOutbox").isEmpty());
    }

    // A member device nobody confirmed stops the message before anything is stored.
    void unverifiedMemberDevice()
    {
        // The last argument leaves the devices of "other" unconfirmed; "peer" is known as usual,
        // so the refusal has to name "other".
        LocalGroup g(QStringLiteral("member"), false, false);
        const QJsonArray before = g.stored("groupMessages");
        QVERIFY(!g.client().sendGroupText(QStringLiteral("g1"), QStringLiteral("hi"), {}, {}, {}));
        QCOMPARE(g.lastFailure(), unverified.arg(g.other.uid));
        QCOMPARE(g.stored("groupMessages"), before);
        QVERIFY(g.stored("groupOutbox").isEmpty());
    }

    // Retrying a failed message replaces the failed record once the new one is stored.
    void retryReplacesTheFailedRecord()
    {
        LocalGroup g;
        // fixedId gives the message a known id, which the calls below use to address it.
        QVERIFY(g.client().queueGroup(QStringLiteral("g1"), QStringLiteral("first"), {}, {}, {}, {{QStringLiteral("fixedId"), QStringLiteral("m-old")}}));
        // Hands the client the outcome directly, as there is no server here: no seq, and an error
        // code that is final for the message.
        ChatClientTestAccess(g.client()).finishSend(true, QStringLiteral("m-old"), QJsonValue::Null, QStringLiteral("admin_only"));
        QJsonArray rows = g.stored("groupMessages");
        QCOMPARE(rows.last().toObject().value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
        QCOMPARE(rows.last().toObject().value(QStringLiteral("error")).toString(), QStringLiteral("admin_only"));
        QVERIFY(g.stored("groupOutbox").isEmpty());
        const qsizetype count = rows.size();
        QVERIFY(g.client().queueGroup(QStringLiteral("g1"), QStringLiteral("first"), {}, {}, {}, {{QStringLiteral("retryOf"), QStringLiteral("m-old")}}));
        rows = g.stored("groupMessages");
        // The fixture's three rows and the failed one make four. The retry adds its record and
        // drops m-old, so there are still four.
        QCOMPARE(rows.size(), count);
        for (const QJsonValue& v : rows)
            QVERIFY(v.toObject().value(QStringLiteral("id")).toString() != QLatin1String("m-old"));
        // retryOf tells the queue what to replace and is not kept in the message itself.
        QVERIFY(!rows.last().toObject().contains(QStringLiteral("retryOf")));
    }

    // A's message reaches every member device of the group, and only those.
    void sendReachesEveryMemberDevice()
    {
        GroupPeers p;
        // Passing Bob gives him the laptop as a second device; the loop below uses that pointer.
        QVERIFY(p.ready(&p.bob));
        p.server.hooks().setRecording(true);
        QVERIFY(p.alice.client.sendGroupText(p.gid, QStringLiteral("hello all"), {}, {}, {}));
        // Read straight after the call, before the event loop can deliver an answer, so the record
        // must already be stored as pending.
        const QJsonObject pending = p.alice.client.accountStore().value(QStringLiteral("groupMessages")).toArray().last().toObject();
        QCOMPARE(pending.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        const QString id = pending.value(QStringLiteral("id")).toString();
        // The entry leaves the outbox once the server's answer has been applied, which makes this
        // the sign to read the record again.
        QTRY_VERIFY(p.alice.client.accountStore().value(QStringLiteral("groupOutbox")).toArray().isEmpty());
        const QJsonObject accepted = p.alice.client.accountStore().value(QStringLiteral("groupMessages")).toArray().last().toObject();
        QCOMPARE(accepted.value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QVERIFY(accepted.value(QStringLiteral("seq")).toInteger() > 0);
        // Bob's laptop makes the per-device form.
        const QJsonObject sent = p.server.hooks().requests(QStringLiteral("group_send")).first();
        QCOMPARE(sent.value(QStringLiteral("boxes")).toObject().value(p.bob.uid).toObject().size(), 2);

        // Asks the server with each reader's own token, so a device is given just what is meant
        // for it. Bob's two devices are read separately, because each needs a copy it can open
        // itself.
        for (DirectPeer* reader : {&p.bob, p.laptop.get(), &p.carol}) {
            const QJsonObject reply = p.server.call({{QStringLiteral("op"), QStringLiteral("group_sync")},
                                                     {QStringLiteral("v"), 1},
                                                     {QStringLiteral("token"), reader->access.token()},
                                                     {QStringLiteral("after"), 0}});
            const QJsonArray page = reply.value(QStringLiteral("messages")).toArray();
            QCOMPARE(page.size(), 1);
            QJsonObject envelope = page.first().toObject();
            QCOMPARE(envelope.value(QStringLiteral("seq")), accepted.value(QStringLiteral("seq")));
            QCOMPARE(envelope.value(QStringLiteral("multi")), QJsonValue(true));
            QCOMPARE(envelope.value(QStringLiteral("senderKey")).toString(), p.alice.key);
            QCOMPARE(envelope.value(QStringLiteral("key")).toString(), p.alice.key);
            // The fetched row does not carry the reader's uid in the form openEnvelope() is given
            // here, so the test adds it before opening.
            envelope.insert(QStringLiteral("to"), reader->uid);
            const QJsonObject opened = reader->client.openEnvelope(envelope, p.alice.key);
            QCOMPARE(opened.value(QStringLiteral("text")).toString(), QStringLiteral("hello all"));
            // The id travels inside the sealed content and has to equal the id of Alice's own
            // record.
            QCOMPARE(opened.value(QStringLiteral("id")).toString(), id);
        }
        // A device outside the group gets nothing.
        DirectPeer dave(p.server, QStringLiteral("dave"));
        QVERIFY(p.server.call({{QStringLiteral("op"), QStringLiteral("group_sync")}, {QStringLiteral("v"), 1},
                               {QStringLiteral("token"), dave.access.token()}, {QStringLiteral("after"), 0}})
                    .value(QStringLiteral("messages")).toArray().isEmpty());
        QCOMPARE(p.alice.lastFailure(), QString());
    }

    // The reply is lost after the server stored the message; the re-send gets the first seq.
    void resendAfterLostReply()
    {
        GroupPeers p;
        QVERIFY(p.ready());
        // The client gives up after 300 ms while the answer takes 1500 ms, so the send times out
        // although the server receives it.
        p.alice.client.plainTimeoutMs = 300;
        p.server.hooks().setDelay(QStringLiteral("group_send"), 1500);
        QVERIFY(p.alice.client.sendGroupText(p.gid, QStringLiteral("once"), {}, {}, {}));
        QTRY_VERIFY(!p.alice.access.groupSendInFlight());
        // A timeout leaves the outcome open, so the entry has to stay for another try. The next
        // check shows that the server has stored the message already.
        QCOMPARE(p.alice.client.accountStore().value(QStringLiteral("groupOutbox")).toArray().size(), 1);
        QCOMPARE(GroupMessages::rowsFor(p.server.state(), p.bob.uid).size(), 1);
        // Without this the second try would time out just like the first.
        p.server.hooks().setDelay(QStringLiteral("group_send"), 0);
        p.alice.client.flushGroups();
        QTRY_VERIFY(p.alice.client.accountStore().value(QStringLiteral("groupOutbox")).toArray().isEmpty());
        const QJsonArray rows = GroupMessages::rowsFor(p.server.state(), p.bob.uid);
        // Still one row: the server matched the repeated send to the message it had and did not
        // store another.
        QCOMPARE(rows.size(), 1);
        const QJsonObject record = p.alice.client.accountStore().value(QStringLiteral("groupMessages")).toArray().last().toObject();
        QCOMPARE(record.value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QCOMPARE(record.value(QStringLiteral("seq")), rows.first().toObject().value(QStringLiteral("seq")));
    }

    // A reaction keeps its members in the record and in every sealed copy, without the author's
    // recovery key; text messages leave one archive copy per member.
    void reactionAndArchiveCopies()
    {
        GroupPeers p;
        RecoveryKey keys[3];
        // The same order as the keys array, so index 1 is Bob and 2 is Carol when the public keys
        // are entered below.
        DirectPeer* peers[3] = {&p.alice, &p.bob, &p.carol};
        for (int i = 0; i < 3; ++i)
            keys[i].install(p.server, *peers[i]);
        QVERIFY(p.ready());
        // The members' recovery keys as their own messages gave them to Alice: their copies are made.
        QJsonObject store = p.alice.client.accountStore();
        // Alice is not listed, yet the check of the owners expects a copy for her as well.
        store.insert(QStringLiteral("historyPins"),
                     QJsonObject{{p.bob.uid, keys[1].publicKey}, {p.carol.uid, keys[2].publicKey}});
        QVERIFY(p.alice.client.commit(store));
        QVERIFY(p.alice.client.sendGroupText(p.gid, QStringLiteral("archived"), {}, {}, {}));
        QTRY_VERIFY(p.alice.client.accountStore().value(QStringLiteral("groupOutbox")).toArray().isEmpty());
        QSet<QString> owners;
        for (const QJsonValue& v : Archive::items(p.server.state())) {
            const QJsonObject item = v.toObject();
            QCOMPARE(item.value(QStringLiteral("group")), QJsonValue(true));
            QCOMPARE(item.value(QStringLiteral("scope")).toString(), p.gid);
            owners.insert(item.value(QStringLiteral("owner")).toString());
        }
        QCOMPARE(owners, (QSet<QString>{p.alice.uid, p.bob.uid, p.carol.uid}));
        const qsizetype copies = Archive::items(p.server.state()).size();
        // The set of owners would hide a second copy for the same member; the count rules that
        // out.
        QCOMPARE(copies, 3);

        // The last record is the text just sent, and its id becomes the target of Bob's reaction.
        const QString target = p.alice.client.accountStore().value(QStringLiteral("groupMessages")).toArray().last().toObject().value(QStringLiteral("id")).toString();
        const QJsonObject extra{{QStringLiteral("kind"), QStringLiteral("reaction")},
                                {QStringLiteral("add"), true},
                                {QStringLiteral("targetFrom"), p.alice.uid},
                                {QStringLiteral("targetId"), target}};
        QVERIFY(p.bob.client.queueGroup(p.gid, QStringLiteral("+1"), {}, {}, {}, extra));
        QTRY_VERIFY(p.bob.client.accountStore().value(QStringLiteral("groupOutbox")).toArray().isEmpty());
        const QJsonObject record = p.bob.client.accountStore().value(QStringLiteral("groupMessages")).toArray().last().toObject();
        // Goes through the extra fields one by one, since the record also holds the usual message
        // fields and cannot be compared as a whole.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            QCOMPARE(record.value(it.key()), it.value());
        const QJsonArray page = p.server.call({{QStringLiteral("op"), QStringLiteral("group_sync")}, {QStringLiteral("v"), 1},
                                               {QStringLiteral("token"), p.carol.access.token()}, {QStringLiteral("after"), 0}})
                                    .value(QStringLiteral("messages")).toArray();
        // Carol reads from the start, so she gets the text first and the reaction last.
        QCOMPARE(page.size(), 2);
        QJsonObject envelope = page.last().toObject();
        envelope.insert(QStringLiteral("to"), p.carol.uid);
        const QJsonObject opened = p.carol.client.openEnvelope(envelope, p.bob.key);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            QCOMPARE(opened.value(it.key()), it.value());
        QVERIFY(!opened.contains(QStringLiteral("authorRecovery")));
        // Unchanged at three: the reaction was delivered but left no archive copy.
        QCOMPARE(Archive::items(p.server.state()).size(), copies);
    }

    // Slow mode holds one group's entries and lets another group's go; the held one goes once
    // the interval is over.
    void slowModeHoldsOneGroup()
    {
        GroupPeers p;
        TestClock clock;
        // A second group with Bob in it but without slow mode; his sync below happens after both
        // groups are in their final state.
        const QString other = GroupFixture::make(p.server, p.alice.uid, {p.bob.uid}, QStringLiteral("other"));
        QVERIFY(p.ready());
        const QString slowGid = p.gid;
        GroupFixture::setPolicy(p.server, slowGid, {{QStringLiteral("slowSeconds"), 30}});
        QVERIFY(GroupPeers::sync(p.bob));
        QVERIFY(p.bob.client.sendGroupText(slowGid, QStringLiteral("one"), {}, {}, {}));
        QTRY_VERIFY(p.bob.client.accountStore().value(QStringLiteral("groupOutbox")).toArray().isEmpty());
        // 10 of the 30 seconds have passed since "one", so "two" is refused and the message names
        // the remaining 20.
        clock.advanceSeconds(10);
        QVERIFY(p.bob.client.sendGroupText(slowGid, QStringLiteral("two"), {}, {}, {}));
        QTRY_VERIFY(!p.bob.access.groupSendInFlight());
        QCOMPARE(p.bob.lastFailure(), QStringLiteral("发送受限，20 秒后可重试。"));
        QVERIFY(p.bob.client.sendGroupText(other, QStringLiteral("elsewhere"), {}, {}, {}));
        // For a moment the outbox may hold both entries; it drops to one when "elsewhere" is
        // accepted. A queue that stopped at its first entry would never get there.
        QTRY_COMPARE(p.bob.client.accountStore().value(QStringLiteral("groupOutbox")).toArray().size(), 1);
        QTRY_VERIFY(!p.bob.access.groupSendInFlight());
        QCOMPARE(p.bob.client.accountStore().value(QStringLiteral("groupOutbox")).toArray().first().toObject().value(QStringLiteral("gid")).toString(), slowGid);
        QVERIFY(p.bob.client.accountStore().value(QStringLiteral("groupMessages")).toArray().last().toObject().value(QStringLiteral("status")) == QJsonValue(QStringLiteral("accepted")));

        // 10 and 20 seconds make up the full interval. The test does not call flushGroups(): after
        // the sync the held entry has to go by itself.
        clock.advanceSeconds(20);
        QVERIFY(GroupPeers::sync(p.bob));
        QTRY_VERIFY(p.bob.client.accountStore().value(QStringLiteral("groupOutbox")).toArray().isEmpty());
        QVERIFY(!p.bob.client.uid().isEmpty());
    }

    // The server's refusals: terminal ones turn the message failed and leave the outbox;
    // transient ones keep it pending; none ends the sender's session.
    void serverRefusals_data()
    {
        // The first column picks the change made on the server in serverRefusals(); the last
        // decides which state the message must end in.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("admin only") << QStringLiteral("adminOnly") << QStringLiteral("admin_only") << true;
        QTest::newRow("muted") << QStringLiteral("mute") << QStringLiteral("muted") << true;
        QTest::newRow("stale epoch") << QStringLiteral("epoch") << QStringLiteral("stale_epoch") << true;
        QTest::newRow("missing device") << QStringLiteral("device") << QStringLiteral("recipients_mismatch") << true;
        QTest::newRow("removed member") << QStringLiteral("removed") << QStringLiteral("not_member") << true;
        QTest::newRow("transient") << QStringLiteral("busy") << QStringLiteral("server_busy") << false;
    }
    void serverRefusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, code);
        QFETCH(bool, terminal);
        GroupPeers p;
        TestClock clock;
        QVERIFY(p.ready());
        // Each change is made on the server after ready(), and Bob is not synced again, so his
        // client sends from what it knew before. The epoch case gives Carol the role she already
        // has, so the raised epoch is what matters. The laptop object ends with its own branch;
        // the device it registered for Carol is what Bob's boxes lack. The last branch scripts the
        // reply instead.
        if (setup == QLatin1String("adminOnly"))
            GroupFixture::setPolicy(p.server, p.gid, {{QStringLiteral("adminOnly"), true}});
        else if (setup == QLatin1String("mute"))
            GroupFixture::mute(p.server, p.gid, p.bob.uid, clock.seconds() + 60);
        else if (setup == QLatin1String("epoch"))
            GroupFixture::setRole(p.server, p.gid, p.carol.uid, GroupState::kMember, true);
        else if (setup == QLatin1String("device"))
            DirectPeer laptop(p.server, p.carol);
        else if (setup == QLatin1String("removed"))
            GroupFixture::removeMember(p.server, p.gid, p.bob.uid);
        else
            p.server.hooks().setReply(QStringLiteral("group_send"), {{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}});

        QVERIFY(p.bob.client.sendGroupText(p.gid, QStringLiteral("refused"), {}, {}, {}));
        QTRY_VERIFY(!p.bob.access.groupSendInFlight());
        // Waits for the message as well, in case the report comes slightly after the send is
        // marked as finished.
        QTRY_COMPARE(p.bob.lastFailure(), QStringLiteral("服务器返回 ") + code);
        const QJsonObject record = p.bob.client.accountStore().value(QStringLiteral("groupMessages")).toArray().last().toObject();
        QCOMPARE(record.value(QStringLiteral("status")).toString(), terminal ? QStringLiteral("failed") : QStringLiteral("pending"));
        if (terminal)
            QCOMPARE(record.value(QStringLiteral("error")).toString(), code);
        // A failed message must not be sent again, so its entry goes; a pending one keeps its
        // entry for the next try.
        QCOMPARE(p.bob.client.accountStore().value(QStringLiteral("groupOutbox")).toArray().size(), terminal ? 0 : 1);
        // Holds for the removed member too: losing the group does not sign him out.
        QVERIFY(p.bob.client.hasSession());
        QVERIFY(!p.bob.client.uid().isEmpty());

        // A failure that arrives for an id already accepted leaves it accepted.
        if (terminal) {
            QJsonObject store = p.bob.client.accountStore();
            QJsonArray rows = store.value(QStringLiteral("groupMessages")).toArray();
            QJsonObject accepted = rows.last().toObject();
            accepted.insert(QStringLiteral("status"), QStringLiteral("accepted"));
            accepted.insert(QStringLiteral("seq"), 7);
            // QJsonArray hands out copies, so the changed row has to be put back into the array,
            // the array into the store, and the store committed.
            rows.replace(rows.size() - 1, accepted);
            store.insert(QStringLiteral("groupMessages"), rows);
            QVERIFY(p.bob.client.commit(store));
            // Delivers the same refusal again, now for a message that counts as accepted. Applying
            // it would turn a delivered message into a failed one and lose its seq of 7.
            p.bob.access.finishSend(true, accepted.value(QStringLiteral("id")), QJsonValue::Null, code);
            const QJsonObject after = p.bob.client.accountStore().value(QStringLiteral("groupMessages")).toArray().last().toObject();
            QCOMPARE(after.value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
            QCOMPARE(after.value(QStringLiteral("seq")).toInteger(), 7);
        }
    }
};

QTEST_GUILESS_MAIN(TestGroupQueue)
#include "tst_groupqueue.moc"
