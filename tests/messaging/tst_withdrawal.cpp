/*
 * Runs withdrawals from end to end between clients and a test server whose state the tests read
 * and change directly. A sender's retraction goes out as a withdraw request; the server writes an
 * event into the logs of the accounts concerned, devices read it with recalls requests from the
 * cursor they store as recallAfter, and the rows named turn into placeholders, or a mark is left
 * for a message still to come. Chat sets up the accounts and devices, and its ready() has to
 * succeed before anything else. Some tests script the server's replies or put events into its log
 * to bring about pages and failures.
 */
#include "server/archive.h"
#include "server/withdrawals.h"
#include "server/wire.h"
#include "core/chatclient.h"
#include "messaging/history.h"
#include "tests/support/directpeer.h"
#include "tests/support/recoverykeys.h"
#include "tests/support/testclock.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString notOwn = QStringLiteral("只能撤回自己已发送的消息。");
// badLog is expected when events is not an array at all, invalidLog when the array holds an event
// that breaks a rule.
const QString badLog = QStringLiteral("撤回记录格式错误。");
const QString invalidLog = QStringLiteral("撤回记录无效。");

// Alice on two devices and her friend Bob, all with their contacts and withdrawal log read.
struct Chat {
    // Members are built in this order and destroyed in reverse, so the clock and the server
    // outlive the peers, and alice exists before the laptop that is made from her.
    TestClock clock;
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer aliceLaptop{server, alice};
    DirectPeer bob{server, QStringLiteral("bob")};
    RecoveryKey aliceRecovery, bobRecovery;

    bool ready()
    {
        aliceRecovery.install(server, alice);
        aliceRecovery.install(server, aliceLaptop);
        bobRecovery.install(server, bob);
        DirectPeer::befriend(server, alice.uid, bob.uid);
        // Bob has compared Alice's second device, so he may write to her.
        return server.ok() && bob.access.trustKey(alice.uid, aliceLaptop.key) && alice.refreshed()
               && aliceLaptop.refreshed() && bob.refreshed() && alice.access.withdrawalLogRead()
               && bob.access.withdrawalLogRead();
    }
    // A message from `from` to `to`, accepted by the server; its id.
    QString send(DirectPeer& from, const QString& to, const QString& text = QStringLiteral("hello"))
    {
        // An empty string stands for failure, either a refused send or an outbox not drained
        // within ten seconds, so callers check the id before they use it.
        if (!from.client.sendText(to, text, QString(), QString()))
            return {};
        // The id is taken from the last row right after sendText(), before the wait runs the event
        // loop, in which other rows could be appended behind it.
        const QString id =
            from.client.accountStore().value(QStringLiteral("messages")).toArray().last().toObject().value(QStringLiteral("id")).toString();
        if (!QTest::qWaitFor([&] { return from.outbox().isEmpty(); }, 10000))
            return {};
        return id;
    }
    QJsonObject call(DirectPeer& who, QJsonObject request)
    {
        // The request is a copy, so a caller can send the same object again for another device
        // without carrying over this token. It goes to the server directly; the checks in the
        // client's own retraction calls stay out of it.
        request.insert(QStringLiteral("v"), 1);
        request.insert(QStringLiteral("token"), who.access.token());
        return server.call(request);
    }
    QJsonArray log(const QString& uid)
    {
        return Withdrawals::log(server.state(), uid);
    }
    // One recalls read of `who` to its end: loaded, or a failure, or nothing in flight.
    bool readLog(DirectPeer& who)
    {
        // A true result says that the read is over, not that it went well; callers look at
        // lastFailure() or withdrawalLogRead() for that.
        who.client.refreshRecalls();
        return QTest::qWaitFor([&] { return !who.access.recallsInFlight(); }, 10000);
    }
};

QString status(const QJsonObject& record)
{
    return record.value(QStringLiteral("status")).toString();
}

// The same shape serves as an entry of the server's log, in comparisons, and as an event in a
// scripted recalls reply.
QJsonObject withdrawalEvent(const QString& kind, qint64 seq, const QString& from, const QString& id)
{
    return {{QStringLiteral("kind"), kind}, {QStringLiteral("seq"), seq}, {QStringLiteral("from"), from},
            {QStringLiteral("id"), id}};
}

QJsonObject page(const QJsonValue& events, bool more = false)
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("events"), events}, {QStringLiteral("more"), more}};
}

}

class TestWithdrawal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The main road: the sender's devices and the friend all end with the placeholder, whether
    // they held the message already or fetch it only afterwards, and its cloud copies are gone.
    void withdrawalReachesEveryDevice()
    {
        Chat c;
        QVERIFY(c.ready());
        // Bob's recovery key as one of his own messages gave it to Alice: his copy is made.
        QJsonObject store = c.alice.client.accountStore();
        store.insert(QStringLiteral("historyPins"), QJsonObject{{c.bob.uid, c.bobRecovery.publicKey}});
        QVERIFY(c.alice.client.commit(store));
        const QString id = c.send(c.alice, c.bob.uid, QStringLiteral("oops"));
        QVERIFY(!id.isEmpty());
        QVERIFY(c.aliceLaptop.refreshed()); // the laptop holds it; Bob has not fetched it yet
        QCOMPARE(status(c.aliceLaptop.record(c.alice.uid, id)), QStringLiteral("accepted"));

        c.alice.client.retractText(id);
        QTRY_COMPARE(status(c.alice.record(c.alice.uid, id)), QStringLiteral("retracted"));
        // The row alone does not tell that the log read has ended, hence this second wait before
        // the cursor is checked.
        QTRY_VERIFY(!c.alice.access.recallsInFlight());
        QCOMPARE(c.alice.client.accountStore().value(QStringLiteral("recallAfter")).toInteger(), 1);
        QCOMPARE(c.alice.lastFailure(), QString());

        QVERIFY(c.aliceLaptop.refreshed());
        // Bob's first fetch of the message comes after the withdrawal, while the laptop already
        // holds the accepted text and must replace it.
        QVERIFY(c.bob.refreshed());
        for (DirectPeer* device : {&c.alice, &c.aliceLaptop, &c.bob}) {
            const QJsonObject record = device->record(c.alice.uid, id);
            QCOMPARE(status(record), QStringLiteral("retracted"));
            QCOMPARE(record.value(QStringLiteral("text")).toString(), QString());
            QVERIFY(!record.contains(QStringLiteral("authorRecovery")));
            // Besides the row itself the store keeps a mark, by which a copy that arrives later
            // can be recognised as withdrawn.
            QVERIFY(History::wasWithdrawn(device->client.accountStore(), QStringLiteral("private"), record));
            QCOMPARE(device->client.accountStore().value(QStringLiteral("recallAfter")).toInteger(), 1);
            bool shown = false;
            for (const QJsonValue& row : device->client.messages())
                shown = shown || (row.toObject().value(QStringLiteral("id")).toString() == id
                                  && status(row.toObject()) == QLatin1String("retracted"));
            QVERIFY(shown);
        }
        // Each account has its own log with its own numbering, so the one event is number 1 in
        // both.
        QCOMPARE(c.log(c.alice.uid), QJsonArray{withdrawalEvent(QStringLiteral("private"), 1, c.alice.uid, id)});
        QCOMPARE(c.log(c.bob.uid), QJsonArray{withdrawalEvent(QStringLiteral("private"), 1, c.alice.uid, id)});

        // The server serves the message as a mark only, and its archive copies hold nothing.
        const QJsonArray synced =
            c.call(c.bob, {{QStringLiteral("op"), QStringLiteral("sync")}, {QStringLiteral("after"), 0}})
                .value(QStringLiteral("messages"))
                .toArray();
        // The message keeps its place in the sync reply, with the withdrawn flag and without its
        // box.
        QCOMPARE(synced.size(), 1);
        QVERIFY(synced.at(0).toObject().value(QStringLiteral("withdrawn")).toBool());
        QVERIFY(!synced.at(0).toObject().contains(QStringLiteral("box")));
        const QJsonArray items =
            Archive::items(c.server.state());
        // One message, two archive copies: Alice's own and Bob's, made thanks to the pin set
        // above. Both remain as entries with the id, so the withdrawal empties them instead of
        // removing them.
        QCOMPARE(items.size(), 2);
        for (const QJsonValue& item : items) {
            QCOMPARE(item.toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("redacted"));
            QVERIFY(!item.toObject().contains(QStringLiteral("box")));
            QCOMPARE(item.toObject().value(QStringLiteral("id")).toString(), id);
        }
    }

    void timeLimit_data()
    {
        QTest::addColumn<int>("waited");
        QTest::addColumn<bool>("withdrawn");
        // The limit includes its last second: 120 still passes and 121 does not.
        QTest::newRow("at two minutes") << 120 << true;
        QTest::newRow("one second late") << 121 << false;
    }
    void timeLimit()
    {
        QFETCH(int, waited);
        QFETCH(bool, withdrawn);
        Chat c;
        QVERIFY(c.ready());
        const QString id = c.send(c.alice, c.bob.uid);
        QVERIFY(!id.isEmpty());
        // The clock moves after the server has accepted the message, so the wait counts from
        // there.
        c.clock.advanceSeconds(waited);
        c.alice.client.retractText(id);
        // The request goes out in both cases: the client does not judge the time limit, and the
        // server's answer decides.
        QTRY_COMPARE(c.server.hooks().requests(QStringLiteral("withdraw")).size(), 1);
        if (withdrawn) {
            QTRY_COMPARE(status(c.alice.record(c.alice.uid, id)), QStringLiteral("retracted"));
            return;
        }
        QTRY_COMPARE(c.alice.lastFailure(), QStringLiteral("服务器返回 withdraw_expired"));
        // A refusal leaves the message as it was: the sender's row stays accepted, neither log
        // gets an event, and Bob fetches it as an ordinary received one.
        QCOMPARE(status(c.alice.record(c.alice.uid, id)), QStringLiteral("accepted"));
        QVERIFY(c.log(c.alice.uid).isEmpty() && c.log(c.bob.uid).isEmpty());
        QVERIFY(c.bob.refreshed());
        QCOMPARE(status(c.bob.record(c.alice.uid, id)), QStringLiteral("received"));
    }

    // Only the own accepted message the user sees can be withdrawn; nothing else is even asked.
    void retractPicksOwnAcceptedRow_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("sent");
        // The row names double as the target, and the last branch of the test takes whatever the
        // others do not name, so a new row needs a branch of its own. QByteArray makes the
        // comparison one of text and not of pointers.
        for (const char* row : {"own accepted", "own group message", "friend's message", "own pending",
                                "unknown id", "private id as a group message", "group id of another group",
                                "log not read yet"})
            QTest::newRow(row) << QString::fromLatin1(row)
                               << (QByteArray(row) == "own accepted" || QByteArray(row) == "own group message");
    }
    void retractPicksOwnAcceptedRow()
    {
        QFETCH(QString, target);
        QFETCH(bool, sent);
        Chat c;
        QVERIFY(c.ready());
        const QString own = c.send(c.alice, c.bob.uid);
        const QString theirs = c.send(c.bob, c.alice.uid);
        // The refresh brings Bob's message into Alice's list, so that the friend's message case is
        // refused for its sender and not as an unknown id.
        QVERIFY(!own.isEmpty() && !theirs.isEmpty() && c.alice.refreshed());
        // A group row as the group sync stores it, of a message the server never got.
        QJsonObject store = c.alice.client.accountStore();
        store.insert(QStringLiteral("groupMessages"),
                     QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("g-msg")},
                                            {QStringLiteral("from"), c.alice.uid},
                                            {QStringLiteral("gid"), QStringLiteral("g1")},
                                            {QStringLiteral("text"), QStringLiteral("hi all")},
                                            {QStringLiteral("status"), QStringLiteral("accepted")}}});
        QVERIFY(c.alice.client.commit(store));
        c.alice.access.setGroupsLoaded(true);
        c.alice.failed.clear();

        if (target == QLatin1String("own accepted")) {
            c.alice.client.retractText(own);
        } else if (target == QLatin1String("own group message")) {
            c.alice.client.retractGroupText(QStringLiteral("g1"), QStringLiteral("g-msg"));
        } else if (target == QLatin1String("friend's message")) {
            c.alice.client.retractText(theirs);
        } else if (target == QLatin1String("own pending")) {
            c.alice.access.holdSendQueue(true); // holds the queue
            // With the queue held the message stays in the outbox, so its row is the user's own
            // but not accepted.
            QVERIFY(c.alice.client.sendText(c.bob.uid, QStringLiteral("later"), QString(), QString()));
            c.alice.client.retractText(
                c.alice.outbox().last().toObject().value(QStringLiteral("id")).toString());
        } else if (target == QLatin1String("unknown id")) {
            c.alice.client.retractText(QStringLiteral("no-such-id"));
        } else if (target == QLatin1String("private id as a group message")) {
            c.alice.client.retractGroupText(QStringLiteral("g1"), own);
        } else if (target == QLatin1String("group id of another group")) {
            c.alice.client.retractGroupText(QStringLiteral("g2"), QStringLiteral("g-msg"));
        } else {
            // The target is the same own accepted message that the first case withdraws; the
            // unread log alone makes the difference.
            c.alice.access.setWithdrawalLogRead(false);
            c.alice.client.retractText(own);
        }

        if (!sent) {
            // The refusal is there as soon as the call returns, without waiting, because it is
            // decided locally before a request is made.
            QCOMPARE(c.alice.lastFailure(), notOwn);
            QVERIFY(c.server.hooks().requests(QStringLiteral("withdraw")).isEmpty());
            return;
        }
        QTRY_COMPARE(c.server.hooks().requests(QStringLiteral("withdraw")).size(), 1);
        const QJsonObject request = c.server.hooks().requests(QStringLiteral("withdraw")).first();
        const bool group = target == QLatin1String("own group message");
        QCOMPARE(request.value(QStringLiteral("kind")).toString(), group ? QStringLiteral("group") : QStringLiteral("private"));
        QCOMPARE(request.value(QStringLiteral("id")).toString(), group ? QStringLiteral("g-msg") : own);
        // The gid picks the row on the client and goes no further; the server is given kind and
        // id.
        QVERIFY(!request.contains(QStringLiteral("gid")));
        if (group) // the server never got this group message, so it knows none
            QTRY_COMPARE(c.alice.lastFailure(), QStringLiteral("服务器返回 not_found"));
        else
            QTRY_COMPARE(status(c.alice.record(c.alice.uid, own)), QStringLiteral("retracted"));
    }

    // The server withdraws only the caller's own message, once.
    void serverWithdrawRules_data()
    {
        QTest::addColumn<QString>("asker"); // "alice" sent the message
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("error");
        const QJsonObject own{{QStringLiteral("kind"), QStringLiteral("private")}, {QStringLiteral("id"), QStringLiteral("$id")}};
        QTest::newRow("sender") << "alice" << own << QString();
        QTest::newRow("recipient") << "bob" << own << QStringLiteral("not_found");
        QTest::newRow("as a group message")
            << "alice" << QJsonObject{{QStringLiteral("kind"), QStringLiteral("group")}, {QStringLiteral("id"), QStringLiteral("$id")}}
            << QStringLiteral("not_found");
        // A kind outside private and group is bad input; a valid kind that does not fit the
        // message, as in the row above, is simply not found.
        QTest::newRow("unknown kind")
            << "alice" << QJsonObject{{QStringLiteral("kind"), QStringLiteral("reaction")}, {QStringLiteral("id"), QStringLiteral("$id")}}
            << QStringLiteral("invalid_input");
        QTest::newRow("id not text")
            << "alice" << QJsonObject{{QStringLiteral("kind"), QStringLiteral("private")}, {QStringLiteral("id"), 5}}
            << QStringLiteral("invalid_input");
        QTest::newRow("unknown id")
            << "alice" << QJsonObject{{QStringLiteral("kind"), QStringLiteral("private")}, {QStringLiteral("id"), QStringLiteral("x")}}
            << QStringLiteral("not_found");
    }
    void serverWithdrawRules()
    {
        QFETCH(QString, asker);
        QFETCH(QJsonObject, request);
        QFETCH(QString, error);
        Chat c;
        QVERIFY(c.ready());
        // Sender and recipient are the same account, so a success gives one entry, where a message
        // to Bob would give one in each of two logs. Bob has no part in this message, and his
        // request ends in not_found.
        const QString id = c.send(c.alice, c.alice.uid); // self-chat: one log entry
        QVERIFY(!id.isEmpty());
        // The data rows are made before any message exists, so the id is filled in here; the
        // number 5 and the unknown x go to the server as they are.
        if (request.value(QStringLiteral("id")) == QJsonValue(QStringLiteral("$id")))
            request.insert(QStringLiteral("id"), id);
        request.insert(QStringLiteral("op"), QStringLiteral("withdraw"));
        DirectPeer& who = asker == QLatin1String("alice") ? c.alice : c.bob;
        const QJsonObject reply = c.call(who, request);
        QCOMPARE(reply.value(QStringLiteral("error")).toString(), error);
        QCOMPARE(c.log(c.alice.uid).size(), error.isEmpty() ? 1 : 0);
        QVERIFY(c.log(c.bob.uid).isEmpty());
        if (error.isEmpty()) { // again, from the other device: done already
            // The repeat succeeds too, so a device that missed the first answer can ask again, yet
            // it adds no second event for the devices to read.
            QVERIFY(c.call(c.aliceLaptop, request).value(QStringLiteral("ok")).toBool());
            QCOMPARE(c.log(c.alice.uid).size(), 1);
        }
    }

    // A page is taken whole or not at all; a refused page is asked for again from the same place.
    void recallsPages_data()
    {
        QTest::addColumn<QJsonValue>("events"); // "$bob" and "$id" name Bob and his message
        QTest::addColumn<QString>("failure");
        const QString p = QStringLiteral("private");
        const QString bob = QStringLiteral("$bob"), id = QStringLiteral("$id");
        QTest::newRow("valid") << QJsonValue(QJsonArray{withdrawalEvent(p, 1, bob, id)}) << QString();
        // The cursor is still 0 after the setup, so the first acceptable seq is 1.
        QTest::newRow("seq not above the cursor") << QJsonValue(QJsonArray{withdrawalEvent(p, 0, bob, id)}) << invalidLog;
        // The first event is fine by itself; the second repeats seq 2. The page is refused as a
        // whole, so the first must not take effect either.
        QTest::newRow("later event out of order")
            << QJsonValue(QJsonArray{withdrawalEvent(p, 2, bob, id), withdrawalEvent(p, 2, bob, QStringLiteral("other"))}) << invalidLog;
        QTest::newRow("unknown kind") << QJsonValue(QJsonArray{withdrawalEvent(QStringLiteral("reaction"), 1, bob, id)}) << invalidLog;
        QTest::newRow("no sender") << QJsonValue(QJsonArray{withdrawalEvent(p, 1, QString(), id)}) << invalidLog;
        QTest::newRow("no id") << QJsonValue(QJsonArray{withdrawalEvent(p, 1, bob, QString())}) << invalidLog;
        QTest::newRow("events not an array") << QJsonValue(QJsonObject()) << badLog;
    }
    void recallsPages()
    {
        QFETCH(QJsonValue, events);
        QFETCH(QString, failure);
        Chat c;
        QVERIFY(c.ready());
        const QString id = c.send(c.bob, c.alice.uid);
        QVERIFY(!id.isEmpty() && c.alice.refreshed());
        QCOMPARE(status(c.alice.record(c.bob.uid, id)), QStringLiteral("received"));
        // Her delivery receipt may still be under way, and the store is compared whole below.
        QTRY_VERIFY(c.alice.record(c.bob.uid, id).value(QStringLiteral("ack")).toBool());
        // Bob withdraws; Alice's device has not read its log since.
        QVERIFY(c.call(c.bob, {{QStringLiteral("op"), QStringLiteral("withdraw")},
                               {QStringLiteral("kind"), QStringLiteral("private")},
                               {QStringLiteral("id"), id}})
                    .value(QStringLiteral("ok"))
                    .toBool());
        // An events value that is not an array becomes an empty list here, which is why the reply
        // below uses the original value in that case.
        QJsonArray list = events.toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            QJsonObject e = list.at(i).toObject();
            for (const char* key : {"from", "id"}) {
                const QString v = e.value(QLatin1String(key)).toString();
                if (v == QLatin1String("$bob"))
                    e.insert(QLatin1String(key), c.bob.uid);
                else if (v == QLatin1String("$id"))
                    e.insert(QLatin1String(key), id);
            }
            list.replace(i, e);
        }
        // Cleared by hand, so that a flag found set later must come from a read made here. The
        // store is copied before the reply is scripted, as the reference for a refused page.
        c.alice.access.setWithdrawalLogRead(false);
        const QJsonObject before = c.alice.client.accountStore();
        c.alice.failed.clear();
        c.server.hooks().setReply(QStringLiteral("recalls"), page(events.isArray() ? QJsonValue(list) : events));
        QVERIFY(c.readLog(c.alice));
        QCOMPARE(c.alice.lastFailure(), failure);
        if (failure.isEmpty()) {
            QVERIFY(c.alice.access.withdrawalLogRead());
            QCOMPARE(status(c.alice.record(c.bob.uid, id)), QStringLiteral("retracted"));
            QCOMPARE(c.alice.client.accountStore().value(QStringLiteral("recallAfter")).toInteger(), 1);
            return;
        }
        // The whole store is compared: cursor, rows and marks must be untouched. With the log
        // unread the client shows no messages at all, rather than ones that may have been
        // withdrawn.
        QCOMPARE(c.alice.client.accountStore(), before);
        QVERIFY(!c.alice.access.withdrawalLogRead());
        QVERIFY(c.alice.client.messages().isEmpty());

        // Removes the scripted reply and the requests recorded so far, so first() below is the
        // retry, now answered from the server's real log, in which Bob's withdrawal stands.
        c.server.hooks().reset();
        QVERIFY(c.readLog(c.alice));
        QCOMPARE(c.server.hooks().requests(QStringLiteral("recalls")).first().value(QStringLiteral("after")).toInteger(),
                 before.value(QStringLiteral("recallAfter")).toInteger());
        QVERIFY(c.alice.access.withdrawalLogRead());
        QCOMPARE(status(c.alice.record(c.bob.uid, id)), QStringLiteral("retracted"));
    }

    // One event of each reach: the own message still queued here, a held-back envelope, a group
    // row, and a message not received yet, whose mark waits for it.
    void eventsReachQueuesAndMarks()
    {
        Chat c;
        QVERIFY(c.ready());
        // Held before sending, so the message is still in the outbox when its withdrawal is read.
        c.alice.access.holdSendQueue(true);
        QVERIFY(c.alice.client.sendText(c.bob.uid, QStringLiteral("never"), QString(), QString()));
        const QString queued = c.alice.outbox().last().toObject().value(QStringLiteral("id")).toString();
        QJsonObject store = c.alice.client.accountStore();
        const QJsonObject held{{QStringLiteral("kind"), QStringLiteral("private")},
                               {QStringLiteral("from"), c.bob.uid},
                               {QStringLiteral("id"), QStringLiteral("held")}};
        // Same sender and same id as the one above but another kind, to show that the kind is part
        // of what an event names: the private event removes held and leaves heldGroup.
        const QJsonObject heldGroup{{QStringLiteral("kind"), QStringLiteral("group")},
                                    {QStringLiteral("from"), c.bob.uid},
                                    {QStringLiteral("id"), QStringLiteral("held")}};
        store.insert(QStringLiteral("deferred"), QJsonArray{held, heldGroup});
        store.insert(QStringLiteral("groupMessages"),
                     QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("g-msg")},
                                            {QStringLiteral("from"), c.bob.uid},
                                            {QStringLiteral("gid"), QStringLiteral("g1")},
                                            {QStringLiteral("epoch"), 2},
                                            {QStringLiteral("text"), QStringLiteral("hi all")},
                                            {QStringLiteral("mentions"), QJsonArray{QStringLiteral("*")}},
                                            {QStringLiteral("status"), QStringLiteral("received")}}});
        QVERIFY(c.alice.client.commit(store));
        // Counted before the read and compared at the end, since sends from the setup may already
        // be recorded.
        const qsizetype sendsBefore = c.server.hooks().requests(QStringLiteral("send")).size();

        const QString later = QStringLiteral("later");
        c.server.hooks().setReply(QStringLiteral("recalls"),
                                  page(QJsonArray{withdrawalEvent(QStringLiteral("private"), 1, c.alice.uid, queued),
                                                  withdrawalEvent(QStringLiteral("private"), 2, c.bob.uid, QStringLiteral("held")),
                                                  withdrawalEvent(QStringLiteral("group"), 3, c.bob.uid, QStringLiteral("g-msg")),
                                                  withdrawalEvent(QStringLiteral("private"), 4, c.bob.uid, later)}));
        QVERIFY(c.readLog(c.alice));
        QCOMPARE(c.alice.lastFailure(), QString());
        const QJsonObject after = c.alice.client.accountStore();
        QVERIFY(c.alice.outbox().isEmpty());
        // Applying placeholder() once more changes nothing, which shows that the row has already
        // lost whatever it strips.
        QCOMPARE(c.alice.record(c.alice.uid, queued),
                 History::placeholder(c.alice.record(c.alice.uid, queued)));
        QCOMPARE(status(c.alice.record(c.alice.uid, queued)), QStringLiteral("retracted"));
        QCOMPARE(after.value(QStringLiteral("deferred")).toArray(), QJsonArray{heldGroup});
        // Identity and place remain, that is id, from, gid and epoch. The text is emptied but kept
        // as a field, and the mentions are gone.
        const QJsonObject expectedGroupRow{{QStringLiteral("id"), QStringLiteral("g-msg")},
                                           {QStringLiteral("from"), c.bob.uid},
                                           {QStringLiteral("gid"), QStringLiteral("g1")},
                                           {QStringLiteral("epoch"), 2},
                                           {QStringLiteral("text"), QString()},
                                           {QStringLiteral("status"), QStringLiteral("retracted")}};
        QCOMPARE(after.value(QStringLiteral("groupMessages")).toArray(), QJsonArray{expectedGroupRow});
        QVERIFY(History::wasWithdrawn(after, QStringLiteral("private"),
                                      {{QStringLiteral("from"), c.bob.uid}, {QStringLiteral("id"), later}}));
        QVERIFY(c.alice.record(c.bob.uid, later).isEmpty());
        QCOMPARE(after.value(QStringLiteral("recallAfter")).toInteger(), 4);

        // The withdrawn message never goes out.
        c.alice.access.holdSendQueue(false);
        // With the queue free again, a flush and a refresh give a leftover message its chance to
        // go out; the count must not move.
        c.alice.client.flush();
        QVERIFY(c.alice.refreshed());
        QCOMPARE(c.server.hooks().requests(QStringLiteral("send")).size(), sendsBefore);
    }

    // Pages follow while the log has more; triggers meanwhile are dropped, not queued.
    void pagesFollowWhileMore()
    {
        Chat c;
        QVERIFY(c.ready());
        Wire::pageLimits(c.server.state()).items = 100; // the 101 come in two pages
        // Events are written straight into Alice's log for messages that were never sent, so
        // reading them leaves her with 101 marks.
        for (int i = 1; i <= 101; ++i)
            Withdrawals::append(c.server.state(), c.alice.uid, QStringLiteral("private"), c.bob.uid, QStringLiteral("m%1").arg(i));
        c.server.hooks().reset();
        c.alice.access.setWithdrawalLogRead(false);
        QSignalSpy changed(&c.alice.client, &ChatClient::changed);
        c.alice.client.refreshRecalls();
        // This call comes while the first read is under way. Had it started or queued another one,
        // more than two requests would be counted below.
        c.alice.client.refreshRecalls();
        QTRY_VERIFY(c.alice.access.withdrawalLogRead());
        QVERIFY(!changed.isEmpty());
        const QList<QJsonObject> asked = c.server.hooks().requests(QStringLiteral("recalls"));
        // The first request asks after 0 and gets events 1 to 100 with more set; the second asks
        // after 100 and gets 101, the last.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(0).value(QStringLiteral("after")).toInteger(), 0);
        QCOMPARE(asked.at(1).value(QStringLiteral("after")).toInteger(), 100);
        QCOMPARE(c.alice.client.accountStore().value(QStringLiteral("recallAfter")).toInteger(), 101);
        QCOMPARE(c.alice.client.accountStore().value(QStringLiteral("withdrawn")).toObject().size(), 101);

        // "More" without progress ends the reading like a last page.
        c.server.hooks().reset();
        c.alice.access.setWithdrawalLogRead(false);
        // An empty page cannot move the cursor, so asking again would bring the same answer for
        // ever. One request is made, the log counts as read, and the cursor stays at 101.
        c.server.hooks().setReply(QStringLiteral("recalls"), page(QJsonArray(), true));
        QVERIFY(c.readLog(c.alice));
        QCOMPARE(c.server.hooks().requests(QStringLiteral("recalls")).size(), 1);
        QVERIFY(c.alice.access.withdrawalLogRead());
        QCOMPARE(c.alice.client.accountStore().value(QStringLiteral("recallAfter")).toInteger(), 101);
    }

    // A server without a withdrawal log must not hide the history for good, but one that had a
    // log and fails now must not show what it may have withdrawn meanwhile.
    void serverWithoutLog_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("cursorStored");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("failure");
        // Without a stored cursor this error and the next are taken for a server that has no log:
        // the history opens and no failure is reported.
        QTest::newRow("unknown op, never read") << "unknown_operation" << false << true << QString();
        QTest::newRow("invalid input, never read") << "invalid_input" << false << true << QString();
        // The same error with a cursor stored leaves the history closed, though without a failure
        // message.
        QTest::newRow("unknown op, read before") << "unknown_operation" << true << false << QString();
        // Being busy says nothing about whether a log exists, so it counts as a failure even when
        // none was ever read.
        QTest::newRow("server busy") << "server_busy" << false << false << QStringLiteral("服务器返回 server_busy");
    }
    void serverWithoutLog()
    {
        QFETCH(QString, code);
        QFETCH(bool, cursorStored);
        QFETCH(bool, loaded);
        QFETCH(QString, failure);
        Chat c;
        QVERIFY(c.ready());
        QJsonObject store = c.alice.client.accountStore();
        if (!cursorStored)
            store.remove(QStringLiteral("recallAfter"));
        QVERIFY(c.alice.client.commit(store));
        QCOMPARE(store.contains(QStringLiteral("recallAfter")), cursorStored);
        c.alice.access.setWithdrawalLogRead(false);
        c.alice.failed.clear();
        // Set up after the commit and the flag, so that what it records comes from the read
        // itself.
        QSignalSpy changed(&c.alice.client, &ChatClient::changed);
        c.server.hooks().setReply(QStringLiteral("recalls"), {{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}});
        QVERIFY(c.readLog(c.alice));
        QCOMPARE(c.alice.access.withdrawalLogRead(), loaded);
        QCOMPARE(!changed.isEmpty(), loaded);
        QCOMPARE(c.alice.lastFailure(), failure);
    }
};

QTEST_GUILESS_MAIN(TestWithdrawal)
#include "tst_withdrawal.moc"
