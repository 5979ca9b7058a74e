/*
 * Tests how a chat client exchanges delivery receipts, status probes and typing notices with its
 * server. One group of tests gives a client a hand-made store, starts a refresh and compares the
 * exact requests that reach the server's hooks, or scripts the replies and checks what they do to
 * the stored records. The other signs in several users against the test server and follows a
 * message or a typing notice from one side to the other. Both take time from a test clock, so
 * deadlines pass by advancing it, while network traffic is awaited with polling checks.
 */
#include "core/chatclient.h"
#include "tests/support/directpeer.h"
#include "tests/support/openstore.h"
#include "tests/support/records.h"
#include "tests/support/testclock.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString me = QStringLiteral("u-me");
const QString ann = QStringLiteral("u-ann");
// Friends has a member of the same name, which hides this constant inside that struct. Tests built
// on Friends take uids from the peers, not from these constants.
const QString bob = QStringLiteral("u-bob");
const QString cat = QStringLiteral("u-cat");
const QString eve = QStringLiteral("u-eve"); // blocked
const QString team = QStringLiteral("g-team");

using TestRecords::merged;

// A private or group text as the sync stores it; `more` overrides or adds members.
QJsonObject pm(const QString& from, const QString& to, qint64 seq, const QJsonObject& more = {})
{
    // The direction decides the row's part in a refresh: pm(ann, me, 5) is received and can owe a
    // receipt, while pm(me, ann, 5) is an own row and can be probed for its status.
    return TestRecords::numbered(me, {{"from", from}, {"to", to}}, QStringLiteral("m"), seq, more);
}

QJsonObject gm(const QString& from, qint64 seq, const QJsonObject& more = {})
{
    // Group rows sit in an array of their own, so a private and a group row may share a seq;
    // requests and replies tell them apart by the group flag.
    return TestRecords::numbered(me, {{"from", from}, {"gid", team}}, QStringLiteral("g"), seq, more);
}

// Options with typing switched on for these private conversations.
QJsonObject typingOn(const QStringList& peers)
{
    QJsonObject options;
    // The store keys a private conversation's options by "p:" and the peer's uid. A peer left out
    // of the list has no options at all, which the tests use as typing switched off.
    for (const QString& peer : peers)
        options.insert("p:" + peer, QJsonObject{{"typing", true}});
    return options;
}

QJsonObject receipt(bool group, qint64 seq, bool read)
{
    // Serves both as the expected request row and as a scripted reply row. QJsonObject comparison
    // ignores the order of members but not extra ones, so a request row with any further member
    // fails the test.
    return {{"group", group}, {"seq", seq}, {"read", read}};
}

// A client with a hand-made store whose signal ops the server answers through hooks, so each
// request can be read back exactly as it was sent.
struct Local {
    // Members are built in this order and destroyed in reverse: the spy needs s.client to exist,
    // and the client goes away while the server and the clock are still there.
    TestClock clock;
    TestServer server;
    OpenStore s;
    QSignalSpy failed{&s.client, &ChatClient::failed};

    explicit Local(const QJsonObject& store)
        : s(me, merged({{"blocked", QJsonArray{QJsonObject{{"uid", eve}}}}}, store))
    {
        // Configuring ends the session, so the store's session is put back afterwards.
        const QJsonObject initial = s.client.accountStore();
        server.configure(s.client);
        s.access.signInOffline(me, s.key, s.path, initial);
        s.access.setSessionToken(QStringLiteral("hooked")); // hooks answer before any session check
        // These default replies succeed but name no rows, so a request is answered without marking
        // any record. A row that owed a receipt still owes it afterwards, which
        // laterChangesAreSeen relies on.
        for (const char* op : {"receipts", "status_batch", "typing", "typing_get"})
            server.hooks().setReply(QLatin1String(op), {{"ok", true}, {"rows", QJsonArray()}, {"users", QJsonObject()}});
        s.loadLists();
    }
    QJsonArray sentRows(const QString& op, int i = 0)
    {
        // QList::value gives an empty object when there is no request number i, so a missing
        // request reads as an empty array instead of stopping the test.
        return server.hooks().requests(op).value(i).value("rows").toArray();
    }
    // "scope:1" or "scope:0" for every typing request, in arrival order.
    QStringList typingSent()
    {
        QStringList out;
        for (const QJsonObject& r : server.hooks().requests("typing"))
            out.append(r.value("scope").toString() + (r.value("active").toBool() ? ":1" : ":0"));
        return out;
    }
    // Waits up to 10 s for receipts, status probes and the typing poll to finish, and returns
    // false on timeout. Outgoing typing notices are not covered, so tests wait for those on the
    // server side through typingSent or the request count.
    bool idle()
    {
        return QTest::qWaitFor([&] {
            return !s.access.receiptsInFlight() && !s.access.statusBatchInFlight() && !s.access.typingPollInFlight();
        }, 10000);
    }
    // Reads the store anew on each call; the returned object is a value and does not follow later
    // changes. An index past the end would assert in at(), so the caller must know the record
    // exists.
    QJsonObject record(const char* array, qsizetype i) const
    {
        return s.client.accountStore().value(QLatin1String(array)).toArray().at(i).toObject();
    }
};

// A row without a seq would show up as 0 here rather than being skipped, so the list is as long as
// the rows.
QList<qint64> seqs(const QJsonArray& rows)
{
    QList<qint64> out;
    for (const QJsonValue& v : rows)
        out.append(v.toObject().value("seq").toInteger());
    return out;
}

// Both ends are included: range(41, 50) has ten entries. If first is above last the result is
// empty.
QList<qint64> range(qint64 first, qint64 last)
{
    QList<qint64> out;
    for (qint64 i = first; i <= last; ++i)
        out.append(i);
    return out;
}

// Two friends signed in on the reference server, contacts loaded.
struct Friends {
    // The peers hold on to the server, so clock and server must be declared before them and
    // outlive them.
    TestClock clock; // the server reads the same clock
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};

    bool ready()
    {
        // The friendship has to exist on the server before the peers refresh, because the refresh
        // is what brings the contacts into each client.
        DirectPeer::befriend(server, alice.uid, bob.uid);
        if (!server.ok() || !alice.refreshed() || !bob.refreshed())
            return false;
        // Nothing is signalled before the withdrawal log has been read, which gates the history; the
        // refresh chains its reading, so it may come after the refresh itself is done.
        return !alice.client.friends().isEmpty() && !bob.client.friends().isEmpty()
               && QTest::qWaitFor([&] { return alice.access.withdrawalLogRead() && bob.access.withdrawalLogRead(); }, 10000);
    }
    // Sends a request straight to the server with the peer's own token, bypassing the client's
    // checks. The version and token are inserted last and replace any the request brought along.
    QJsonObject call(DirectPeer& who, const QJsonObject& request)
    {
        QJsonObject r = request;
        r.insert("v", 1);
        r.insert("token", who.access.token());
        return server.call(r);
    }
};

}

// Qt Test runs each private slot as a test. A slot whose name ends in _data supplies the rows for
// its namesake, which then runs once per row with a fresh fixture.
class TestReceipts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Which received rows a receipts request carries, and with which read state.
    void receiptRows_data()
    {
        QTest::addColumn<QJsonArray>("messages");
        QTest::addColumn<QJsonArray>("groupMessages");
        QTest::addColumn<QJsonObject>("options"); // of the conversation with ann
        QTest::addColumn<QJsonArray>("expected");

        // The limit is inclusive: with readArrival 5, a row that arrived as 5 is read and one that
        // arrived as 6 is not.
        const QJsonObject on{{"readReceipts", true}, {"readArrival", 5}, {"readThrough", 5}};
        QTest::newRow("delivery only while read receipts are off")
            << QJsonArray{pm(ann, me, 5)} << QJsonArray() << QJsonObject{{"readArrival", 5}} << QJsonArray{receipt(false, 5, false)};
        QTest::newRow("read by arrival")
            << QJsonArray{pm(ann, me, 5), pm(ann, me, 6)} << QJsonArray() << on
            << QJsonArray{receipt(false, 5, true), receipt(false, 6, false)};
        // By seq the row would be read, since 3 is within readThrough 5. Its arrival 7 lies beyond
        // readArrival 5, and that wins, so only delivery is reported.
        QTest::newRow("arrival decides over readThrough")
            << QJsonArray{pm(ann, me, 3, {{"arrival", 7}})} << QJsonArray() << on << QJsonArray{receipt(false, 3, false)};
        // An arrival of 0 means there is none to compare, so the seq is held against readThrough
        // instead: 5 is read, 6 is not.
        QTest::newRow("no arrival: readThrough decides")
            << QJsonArray{pm(ann, me, 5, {{"arrival", 0}}), pm(ann, me, 6, {{"arrival", 0}})} << QJsonArray() << on
            << QJsonArray{receipt(false, 5, true), receipt(false, 6, false)};
        QTest::newRow("delivered and still unread: nothing more")
            << QJsonArray{pm(ann, me, 6, {{"ack", true}, {"readAck", false}})} << QJsonArray() << on << QJsonArray();
        // The ack member alone does not settle a row. While readAck is false and the row has since
        // been read, it is sent once more with read set.
        QTest::newRow("delivered, now read: reported again")
            << QJsonArray{pm(ann, me, 5, {{"ack", true}, {"readAck", false}})} << QJsonArray() << on
            << QJsonArray{receipt(false, 5, true)};
        QTest::newRow("read acknowledged, then switched off: nothing")
            << QJsonArray{pm(ann, me, 5, {{"ack", true}, {"readAck", true}})} << QJsonArray() << QJsonObject{{"readArrival", 5}}
            << QJsonArray();
        // Each row is left out for its own reason: recovered from the cloud, local media,
        // retracted, no server number (seq 0), and sent by the user, privately or in the group.
        // With nothing left, no request goes out.
        QTest::newRow("rows that take no part")
            << QJsonArray{pm(ann, me, 1, {{"cloudRecovered", true}}), pm(ann, me, 2, {{"localMedia", true}}),
                          pm(ann, me, 3, {{"status", "retracted"}}), pm(ann, me, 0), pm(me, ann, 4)}
            << QJsonArray{gm(me, 9)} << on << QJsonArray();

        // 40 waiting rows: the first 32 in history order, private before group.
        QJsonArray many, manyGroup, first32;
        // Thirty private rows fill the first thirty places, which leaves two for the group: 31 and
        // 32. Group rows 33 to 40 have to wait.
        for (int i = 1; i <= 30; ++i) {
            many.append(pm(ann, me, i));
            first32.append(receipt(false, i, false));
        }
        for (int i = 31; i <= 40; ++i)
            manyGroup.append(gm(ann, i));
        first32.append(receipt(true, 31, false));
        first32.append(receipt(true, 32, false));
        QTest::newRow("at most 32, private first") << many << manyGroup << QJsonObject() << first32;
    }
    void receiptRows()
    {
        QFETCH(QJsonArray, messages);
        QFETCH(QJsonArray, groupMessages);
        QFETCH(QJsonObject, options);
        QFETCH(QJsonArray, expected);
        Local l({{"messages", messages}, {"groupMessages", groupMessages}, {"options", QJsonObject{{"p:" + ann, options}}}});
        l.s.client.refreshConversationSignals();
        // The flag is checked without returning to the event loop, so it must already be set when
        // the refresh call returns. It also proves the empty case at once, with no need to wait
        // for a request that should not come.
        QCOMPARE(l.s.access.receiptsInFlight(), !expected.isEmpty()); // set exactly when one is sent
        if (!expected.isEmpty()) {
            QTRY_COMPARE(l.server.hooks().requests("receipts").size(), 1);
            QCOMPARE(l.sentRows("receipts"), expected);
        }
        QVERIFY(l.idle());
        QVERIFY(l.failed.isEmpty());
    }

    // A second refresh sees whatever changed in the store since the first: what owes a receipt is
    // not kept from one refresh to the next beyond the stored rows it was read from.
    void laterChangesAreSeen_data()
    {
        QTest::addColumn<QJsonObject>("edit"); // store members replaced after the first refresh
        QTest::addColumn<qint64>("advance");   // seconds the clock moves meanwhile
        QTest::addColumn<QList<qint64>>("expected");

        const QJsonObject fading{{"disappears", TestClock().seconds() + 60}}; // as the test's clock starts
        const QJsonArray blocked{QJsonObject{{"uid", eve}}};
        // The first reply acknowledged no rows, so both are still owed and are sent again.
        QTest::newRow("nothing changed") << QJsonObject() << qint64(0) << QList<qint64>{5, 6};
        QTest::newRow("a record filed")
            << QJsonObject{{"messages", QJsonArray{pm(ann, me, 5), pm(bob, me, 6, fading), pm(cat, me, 7)}}} << qint64(0)
            << QList<qint64>{5, 6, 7};
        QTest::newRow("acknowledged")
            << QJsonObject{{"messages", QJsonArray{pm(ann, me, 5, {{"ack", true}}), pm(bob, me, 6, fading)}}} << qint64(0)
            << QList<qint64>{6};
        // The edit replaces the whole blocked list, so it repeats eve and adds bob. Bob's row 6
        // then drops out although the row itself is unchanged.
        QTest::newRow("sender blocked")
            << QJsonObject{{"blocked", QJsonArray{blocked.first(), QJsonObject{{"uid", bob}}}}} << qint64(0)
            << QList<qint64>{5};
        // The deadline is 60 s after the start and counts as passed when the clock reaches it: at
        // 60 s bob's row is gone, at 59 s it is still reported.
        QTest::newRow("deadline passed") << QJsonObject() << qint64(60) << QList<qint64>{5};
        QTest::newRow("deadline not yet") << QJsonObject() << qint64(59) << QList<qint64>{5, 6};
    }
    void laterChangesAreSeen()
    {
        QFETCH(QJsonObject, edit);
        QFETCH(qint64, advance);
        QFETCH(QList<qint64>, expected);
        Local l({});
        // Bob's row gets the same deadline as the fading rows in the data function, so an edit
        // that repeats this row changes nothing about it.
        l.s.access.setStoreMember("messages", QJsonArray{pm(ann, me, 5), pm(bob, me, 6, {{"disappears", l.clock.seconds() + 60}})});
        l.s.client.refreshConversationSignals();
        QVERIFY(l.idle());
        QCOMPARE(seqs(l.sentRows("receipts")), (QList<qint64>{5, 6}));

        // Each edited member is replaced as a whole, not merged, so the data rows list every
        // record that should remain.
        for (auto i = edit.constBegin(); i != edit.constEnd(); ++i)
            l.s.access.setStoreMember(i.key(), i.value());
        l.clock.advanceSeconds(advance);
        l.s.client.refreshConversationSignals();
        QVERIFY(l.idle());
        QCOMPARE(l.server.hooks().requests("receipts").size(), 2);
        QCOMPARE(seqs(l.sentRows("receipts", 1)), expected);
    }

    // Own rows are probed 32 at a time in a window that wraps around the list.
    void statusWindow()
    {
        QJsonArray messages;
        for (int i = 1; i <= 50; ++i)
            messages.append(pm(me, ann, i));
        // The three extra rows shift the positions in the array but must not count in the window.
        // Position 40 of the raw list would be seq 38; among the 50 rows that take part it is seq
        // 41.
        messages.insert(10, pm(me, me, 60));                        // the self-chat has no one to ask
        messages.insert(20, pm(me, ann, 70, {{"localMedia", true}})); // relayed media takes no part
        messages.insert(30, pm(ann, me, 80));                       // received: a receipt, no probe
        Local l({{"messages", messages}});
        l.s.access.setStatusCursor(40);
        l.s.client.refreshConversationSignals();
        QTRY_COMPARE(l.server.hooks().requests("status_batch").size(), 1);
        // Ten rows remain from position 40 to the end, and 22 more from the start make up 32. The
        // cursor then stands at (40 + 32) mod 50 = 22.
        QCOMPARE(seqs(l.sentRows("status_batch")), range(41, 50) + range(1, 22));
        QCOMPARE(l.sentRows("status_batch").first().toObject(), (QJsonObject{{"group", false}, {"seq", 41}}));
        QCOMPARE(l.s.access.statusCursor(), 22);

        QVERIFY(l.idle());
        l.s.client.refreshConversationSignals();
        QTRY_COMPARE(l.server.hooks().requests("status_batch").size(), 2);
        // The next window starts where the last one stopped: 28 rows up to the end and 4 from the
        // start, which leaves the cursor at (22 + 32) mod 50 = 4.
        QCOMPARE(seqs(l.sentRows("status_batch", 1)), range(23, 50) + range(1, 4));
        QCOMPARE(l.s.access.statusCursor(), 4);
    }

    // Replies mark the first matching record of the array they name; nothing else.
    void applyReplies()
    {
        // Without a seq this record would read as number 0, just like a reply row that has none.
        // Its read member is there to reveal a wrong match, because a status reply without read
        // removes that member.
        QJsonObject pending = pm(me, ann, 0, {{"status", "pending"}, {"read", true}});
        pending.remove("seq");
        // Two own rows share seq 8, the first of them retracted, and the group has a seq 8 as
        // well. This shows both that retracted rows are skipped and that the group flag picks the
        // array.
        Local l({{"messages", QJsonArray{pm(ann, me, 5), pm(me, ann, 8, {{"status", "retracted"}}),
                                         pm(me, ann, 8, {{"id", "again"}, {"read", true}}), pending}},
                 {"groupMessages", QJsonArray{gm(ann, 7), gm(me, 8)}}});
        // The four rows cover a full match, a row without read, which stores readAck as false, a
        // seq that no record has, and a row without any seq.
        l.server.hooks().setReply("receipts", {{"ok", true},
                                               {"rows", QJsonArray{receipt(false, 5, true), QJsonObject{{"group", true}, {"seq", 7}},
                                                                   receipt(false, 999, true), QJsonObject{{"read", true}}}}});
        l.server.hooks().setReply("status_batch",
                                  {{"ok", true},
                                   {"rows", QJsonArray{QJsonObject{{"group", true}, {"seq", 8}, {"delivered", true}, {"read", false}},
                                                       QJsonObject{{"group", false}, {"seq", 8}, {"delivered", true}},
                                                       QJsonObject{{"group", false}, {"delivered", true}}}}});
        QSignalSpy changed(&l.s.client, &ChatClient::changed);
        l.s.client.refreshConversationSignals();
        QVERIFY(l.idle());
        QVERIFY(!changed.isEmpty());

        QCOMPARE(l.record("messages", 0).value("ack"), QJsonValue(true));
        QCOMPARE(l.record("messages", 0).value("readAck"), QJsonValue(true));
        QCOMPARE(l.record("groupMessages", 0).value("ack"), QJsonValue(true));
        QCOMPARE(l.record("groupMessages", 0).value("readAck"), QJsonValue(false));
        QVERIFY(!l.record("messages", 1).contains("delivered")); // withdrawn rows are passed over
        QCOMPARE(l.record("messages", 2).value("delivered"), QJsonValue(true));
        QVERIFY(!l.record("messages", 2).contains("read")); // absent in the reply, so absent here
        QCOMPARE(l.record("groupMessages", 1).value("delivered"), QJsonValue(true));
        QCOMPARE(l.record("groupMessages", 1).value("read"), QJsonValue(false));
        // A reply row without a seq names no record, not the one that has none yet.
        QCOMPARE(l.record("messages", 3), pending);
        QVERIFY(!l.record("messages", 3).contains("ack"));
        // The marks must have reached the file as well as the store in memory.
        QCOMPARE(l.s.onDisk(), l.s.client.accountStore());
    }

    void failuresStaySilent_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("error reply") << false;
        QTest::newRow("connection closed") << true;
    }
    void failuresStaySilent()
    {
        QFETCH(bool, close);
        // One received row, one own row and a conversation with typing on, so that each of the
        // three requests has a reason to be sent.
        Local l({{"messages", QJsonArray{pm(ann, me, 5), pm(me, ann, 6)}},
                 {"options", typingOn({ann})}});
        // Reading the conversation marks it read and so changes the store. It has to happen before
        // the snapshot, or the final comparison would fail for that reason.
        l.s.client.setReading(false, ann);
        const QJsonObject before = l.s.client.accountStore();
        for (const char* op : {"receipts", "status_batch", "typing_get"}) {
            if (close)
                l.server.hooks().setClose(QLatin1String(op));
            else
                l.server.hooks().setReply(QLatin1String(op), {{"ok", false}, {"error", "not_found"}});
        }
        // The second round shows that a failure clears the in-flight state and leaves the rows
        // owed: each request count must equal the round number.
        for (int round = 1; round <= 2; ++round) {
            l.s.client.refreshConversationSignals();
            l.s.client.refreshTyping();
            QVERIFY(l.idle());
            for (const char* op : {"receipts", "status_batch", "typing_get"})
                QTRY_COMPARE(l.server.hooks().requests(QLatin1String(op)).size(), round); // tried again
        }
        QVERIFY(l.failed.isEmpty());
        QCOMPARE(l.s.client.accountStore(), before);
        // A failed background request must not sign the user out either.
        QVERIFY(!l.s.client.uid().isEmpty());
    }

    // Starts at most every 2 s, every stop, never in the self-chat or where typing is off.
    void sendTyping()
    {
        // The self-chat has typing on, so its silence below comes from being the self-chat and not
        // from the option. Bob has no options and stands for typing switched off.
        Local l({{"options", typingOn({ann, me})}});
        ChatClient& c = l.s.client;
        c.sendTyping(false, me, true);
        c.sendTyping(false, bob, true);
        c.sendTyping(false, QString(), true);
        c.sendTyping(false, ann, true);
        l.clock.advanceSeconds(1);
        c.sendTyping(false, ann, true); // within 2 s
        // The clock is now exactly 2 s past the first start, which is enough for the next one to
        // go out.
        l.clock.advanceSeconds(1);
        c.sendTyping(false, ann, true);
        c.sendTyping(false, ann, false);
        c.sendTyping(false, ann, true); // a stop ends the throttle
        c.sendTyping(false, ann, false);
        // Seven calls for ann give five requests at most in this order: the start after 1 s is
        // missing, and the ignored calls for the other conversations would show up at the front.
        const QStringList expected{ann + ":1", ann + ":1", ann + ":0", ann + ":1", ann + ":0"};
        QTRY_COMPARE(l.typingSent(), expected);
        QCOMPARE(l.server.hooks().requests("typing").first().value("group"), QJsonValue(false));
    }

    // Changing the reading conversation stops typing in the old one, forgets who typed there and
    // marks the new one read; naming the current one again changes nothing.
    void setReading()
    {
        Local l({{"messages", QJsonArray{pm(ann, me, 1), pm(ann, me, 2), pm(bob, me, 3)}},
                 {"options", typingOn({ann, bob})}});
        ChatClient& c = l.s.client;
        const auto readArrival = [&](const QString& peer) {
            return c.conversationOptions(false, peer).value("readArrival").toInteger();
        };
        // Each entry maps a uid to the second at which the typing runs out.
        l.server.hooks().setReply("typing_get", {{"ok", true}, {"users", QJsonObject{{ann, l.clock.seconds() + 5}}}});

        c.setReading(false, ann);
        QCOMPARE(readArrival(ann), 2);
        c.sendTyping(false, ann, true);
        // Created after setReading, so the count covers only what the polls report and not the
        // change from marking the conversation read.
        QSignalSpy changed(&c, &ChatClient::changed);
        c.refreshTyping();
        QTRY_COMPARE(c.typingUsers(false, ann), QStringList{ann});
        QCOMPARE(changed.size(), 1);
        c.refreshTyping(); // the same answer again: no change to tell
        QVERIFY(l.idle());
        QCOMPARE(changed.size(), 1);

        // Leaving ann's conversation sends the stop for the start that is still open there.
        c.setReading(false, bob);
        QCOMPARE(readArrival(bob), 3);
        QVERIFY(c.typingUsers(false, bob).isEmpty());
        QVERIFY(c.typingUsers(false, ann).isEmpty());
        // Marks the conversation unread by hand so that the repeated setReading can be observed:
        // if it marked the conversation read again, manualUnread would be lost.
        c.markConversationUnread(false, bob);
        c.setReading(false, bob);
        QVERIFY(c.conversationOptions(false, bob).value("manualUnread").toBool());
        c.setReading(false, QString()); // nothing was started for bob: no stop
        // An explicit stop goes out even when no start is open. It also closes the sequence: a
        // wrong stop for bob would have been sent before it and would appear in the list.
        c.sendTyping(false, ann, false);
        QTRY_COMPARE(l.typingSent(), (QStringList{ann + ":1", ann + ":0", ann + ":0"}));
    }

    // Who is shown: live, unblocked entries of the reading conversation, while typing is on there.
    void typingUsers()
    {
        Local l({{"options", typingOn({ann, bob})}});
        ChatClient& c = l.s.client;
        const qint64 now = l.clock.seconds();
        // Bob's entry ends at the current second and is already over, and eve is blocked, so ann
        // and cat remain. The names belong to whichever conversation is being read, not to the
        // person named.
        l.server.hooks().setReply("typing_get",
                                  {{"ok", true}, {"users", QJsonObject{{ann, now + 5}, {cat, now + 1}, {bob, now}, {eve, now + 5}}}});
        c.refreshTyping(); // reading nothing: no poll
        QVERIFY(!l.s.access.typingPollInFlight());
        c.setReading(false, ann);
        c.refreshTyping();
        QTRY_COMPARE(c.typingUsers(false, ann), (QStringList{ann, cat}));
        QVERIFY(c.typingUsers(false, bob).isEmpty());
        QVERIFY(c.typingUsers(true, ann).isEmpty());
        // Cat's entry ended at now + 1 and disappears by the clock alone, with no new poll.
        l.clock.advanceSeconds(1);
        QCOMPARE(c.typingUsers(false, ann), QStringList{ann});
        QVERIFY(c.setConversationOption(false, ann, "typing", false));
        QVERIFY(c.typingUsers(false, ann).isEmpty());
        c.refreshTyping();
        QVERIFY(!l.s.access.typingPollInFlight());

        // An answer that arrives after the user moved on is dropped.
        l.server.hooks().setDelay("typing_get", 300);
        // The poll is started for bob and its delayed answer arrives while ann's conversation is
        // the one being read.
        c.setReading(false, bob);
        c.refreshTyping();
        c.setReading(false, ann);
        QVERIFY(l.idle());
        QVERIFY(c.typingUsers(false, bob).isEmpty());
        // With typing off the list would be empty in any case. Switching it on shows that the late
        // answer was not stored for ann, whose entry would still be live, 1 s into its 5.
        QVERIFY(c.setConversationOption(false, ann, "typing", true));
        QVERIFY(c.typingUsers(false, ann).isEmpty());
    }

    // Alice's message is delivered to Bob, then read; Alice sees both steps, and Bob's choice
    // decides whether she ever learns of the second.
    void deliveredThenRead_data()
    {
        QTest::addColumn<bool>("readReceipts");
        QTest::newRow("read receipts on") << true;
        QTest::newRow("read receipts off") << false;
    }
    void deliveredThenRead()
    {
        QFETCH(bool, readReceipts);
        Friends f;
        QVERIFY(f.ready());
        QVERIFY(f.bob.client.setConversationOption(false, f.alice.uid, "readReceipts", readReceipts));
        QVERIFY2(f.alice.client.sendText(f.bob.uid, "hello", QString(), QString()), qPrintable(f.alice.lastFailure()));
        // An empty outbox means the message was handed over, so the record is complete enough to
        // be looked up by its id.
        QTRY_VERIFY(f.alice.outbox().isEmpty());
        const QJsonArray sent = f.alice.client.accountStore().value("messages").toArray();
        const QString id = sent.last().toObject().value("id").toString();
        // Both lookups fetch the record anew each time, so the checks below see the store as it
        // stands after the latest refresh.
        const auto mine = [&] { return f.alice.record(f.alice.uid, id); };
        const auto theirs = [&] { return f.bob.record(f.alice.uid, id); };

        QVERIFY(f.alice.refreshed());
        // The refresh can be done while the status probe it set off is still running, so the
        // result is read after the probe ends.
        QTRY_VERIFY(!f.alice.access.statusBatchInFlight());
        QCOMPARE(mine().value("delivered"), QJsonValue(false));

        QVERIFY(f.bob.refreshed());
        QTRY_VERIFY(!f.bob.access.receiptsInFlight());
        // Bob has fetched the message but not opened the conversation, so his receipt reports
        // delivery alone, whatever his read receipt choice is.
        QCOMPARE(theirs().value("ack"), QJsonValue(true));
        QCOMPARE(theirs().value("readAck"), QJsonValue(false));
        QVERIFY(f.alice.refreshed());
        QTRY_VERIFY(!f.alice.access.statusBatchInFlight());
        QCOMPARE(mine().value("delivered"), QJsonValue(true));
        QCOMPARE(mine().value("read"), QJsonValue(false));

        // Marks the message read on Bob's side. With read receipts off nothing more is owed, and
        // readAck stays false.
        f.bob.client.setReading(false, f.alice.uid);
        QVERIFY(f.bob.refreshed());
        QTRY_VERIFY(!f.bob.access.receiptsInFlight());
        QCOMPARE(theirs().value("readAck"), QJsonValue(readReceipts));
        QVERIFY(f.alice.refreshed());
        QTRY_VERIFY(!f.alice.access.statusBatchInFlight());
        QCOMPARE(mine().value("read"), QJsonValue(readReceipts));

        // Looks through every receipts request the server got, so with read receipts off the test
        // proves that the read state never left Bob's client, not merely that Alice was not shown
        // it.
        bool toldRead = false;
        for (const QJsonObject& r : f.server.hooks().requests("receipts"))
            for (const QJsonValue& row : r.value("rows").toArray())
                toldRead = toldRead || row.toObject().value("read").toBool();
        QCOMPARE(toldRead, readReceipts);
        QVERIFY(f.alice.failed.isEmpty() && f.bob.failed.isEmpty());
    }

    // Alice, reading her conversation with Bob, sees him type until the start runs out or he stops.
    void typingEndToEnd()
    {
        Friends f;
        QVERIFY(f.ready());
        QVERIFY(f.alice.client.setConversationOption(false, f.bob.uid, "typing", true));
        QVERIFY(f.bob.client.setConversationOption(false, f.alice.uid, "typing", true));
        const QStringList bobTyping{f.bob.uid};
        f.alice.client.setReading(false, f.bob.uid);

        f.bob.client.sendTyping(false, f.alice.uid, true);
        // Waits until the notice has reached the server; otherwise Alice's poll could overtake it
        // and find nobody typing.
        QTRY_COMPARE(f.server.hooks().requests("typing").size(), 1);
        QVERIFY(f.alice.refreshed()); // the end of the sync polls the reading conversation
        QTRY_COMPARE(f.alice.client.typingUsers(false, f.bob.uid), bobTyping);

        // After 5 s the start has run out on both sides: Alice's client drops it without a poll,
        // and the server no longer lists it when asked directly.
        f.clock.advanceSeconds(5);
        QVERIFY(f.alice.client.typingUsers(false, f.bob.uid).isEmpty());
        const QJsonObject asked{{"op", "typing_get"}, {"scope", f.bob.uid}, {"group", false}};
        QCOMPARE(f.call(f.alice, asked).value("users").toObject(), QJsonObject());

        // The last start is 5 s old, beyond the 2 s throttle, so this one is sent.
        f.bob.client.sendTyping(false, f.alice.uid, true);
        QTRY_COMPARE(f.server.hooks().requests("typing").size(), 2);
        f.alice.client.refreshTyping();
        QTRY_COMPARE(f.alice.client.typingUsers(false, f.bob.uid), bobTyping);
        f.bob.client.sendTyping(false, f.alice.uid, false);
        QTRY_COMPARE(f.server.hooks().requests("typing").size(), 3);
        f.alice.client.refreshTyping();
        QTRY_VERIFY(f.alice.client.typingUsers(false, f.bob.uid).isEmpty());
        QVERIFY(f.alice.failed.isEmpty() && f.bob.failed.isEmpty());
    }

    // The server answers only for the parties of a conversation, each about its own side.
    void serverChecksCaller()
    {
        Friends f;
        QVERIFY(f.ready());
        // Carol is a friend of Bob but not of Alice, which makes her an outsider to their
        // conversation with a valid session of her own.
        DirectPeer carol(f.server, QStringLiteral("carol"));
        DirectPeer::befriend(f.server, f.bob.uid, carol.uid);
        const auto error = [](const QJsonObject& reply) { return reply.value("error").toString(); };

        // Bob types towards Alice; Carol, Bob's friend, learns nothing of it.
        QVERIFY(f.call(f.bob, {{"op", "typing"}, {"scope", f.alice.uid}, {"group", false}, {"active", true}}).value("ok").toBool());
        // In a private typing request the scope is the other party's uid. Alice and Carol send the
        // same request, yet each is asking about her own conversation with Bob.
        const QJsonObject aboutBob{{"op", "typing_get"}, {"scope", f.bob.uid}, {"group", false}};
        QCOMPARE(f.call(f.alice, aboutBob).value("users").toObject().keys(), QStringList{f.bob.uid});
        QVERIFY(f.call(carol, aboutBob).value("users").toObject().isEmpty());
        QCOMPARE(error(f.call(carol, {{"op", "typing"}, {"scope", f.alice.uid}, {"active", true}})), QStringLiteral("not_friends"));
        QCOMPARE(error(f.call(carol, {{"op", "typing_get"}, {"scope", f.alice.uid}})), QStringLiteral("not_friends"));
        QCOMPARE(error(f.call(f.bob, {{"op", "typing"}, {"scope", "g-none"}, {"group", true}, {"active", true}})),
                 QStringLiteral("not_found"));
        // A typing request must say whether it is a start or a stop; a missing active is refused
        // and not taken as a stop.
        QCOMPARE(error(f.call(f.bob, {{"op", "typing"}, {"scope", f.alice.uid}})), QStringLiteral("invalid_input"));

        // Receipts only from the recipient, status only for the sender.
        QVERIFY(f.alice.client.sendText(f.bob.uid, "hi", QString(), QString()));
        QTRY_VERIFY(f.alice.outbox().isEmpty());
        const qint64 seq = f.alice.client.accountStore().value("messages").toArray().last().toObject().value("seq").toInteger();
        // The same receipt is sent by an outsider, by the sender and by the recipient. The first
        // two get ok-shaped replies with no rows, and the status asked for afterwards is still
        // undelivered, so they left no trace.
        const QJsonObject told{{"op", "receipts"}, {"rows", QJsonArray{receipt(false, seq, true)}}};
        QVERIFY(f.call(carol, told).value("rows").toArray().isEmpty());
        QVERIFY(f.call(f.alice, told).value("rows").toArray().isEmpty());
        const QJsonObject status{{"op", "status_batch"}, {"rows", QJsonArray{QJsonObject{{"group", false}, {"seq", seq}}}}};
        QCOMPARE(f.call(f.alice, status).value("rows").toArray(),
                 (QJsonArray{QJsonObject{{"seq", seq}, {"group", false}, {"delivered", false}, {"read", false}}}));
        // For the recipient the server echoes the rows it accepted, which is the form of reply
        // that marks records in applyReplies.
        QCOMPARE(f.call(f.bob, told).value("rows").toArray(), told.value("rows").toArray());
        // A later delivery-only receipt from another device does not unread it.
        QVERIFY(f.call(f.bob, {{"op", "receipts"}, {"rows", QJsonArray{receipt(false, seq, false)}}}).value("ok").toBool());
        QCOMPARE(f.call(f.alice, status).value("rows").toArray(),
                 (QJsonArray{QJsonObject{{"seq", seq}, {"group", false}, {"delivered", true}, {"read", true}}}));
        QVERIFY(f.call(f.bob, status).value("rows").toArray().isEmpty());

        // One row more than the 32 a client puts in a request; the whole request is refused, not
        // cut short.
        QJsonArray tooMany;
        for (int i = 1; i <= 33; ++i)
            tooMany.append(receipt(false, i, false));
        QCOMPARE(error(f.call(f.bob, {{"op", "receipts"}, {"rows", tooMany}})), QStringLiteral("invalid_input"));
        QCOMPARE(error(f.call(f.bob, {{"op", "status_batch"}, {"rows", QJsonArray{QJsonObject{{"seq", 1.5}}}}})),
                 QStringLiteral("invalid_input"));
    }
};

// Runs the tests with a QCoreApplication and no GUI, which provides the event loop the waiting
// macros need. The moc include follows because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestReceipts)
#include "tst_receipts.moc"
