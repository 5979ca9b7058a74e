/*
 * Follows a private message from sendText() through the sender's outbox to the server and on to
 * the stores of the friend and of the sender's other device. A message is kept both as a record
 * and as an outbox entry; the server's reply then settles it as accepted or failed and removes the
 * entry, while a transient error leaves both as they are. The tests shape the server's replies
 * through its hooks, wait with the QTRY macros because replies arrive through the event loop, and
 * then read the record, the outbox and the server's message count. The choice of the next entry
 * and the sorting of error codes are also tested directly through the client's test access.
 */
#include "server/contacts.h"
#include "server/messagelog.h"
#include "core/chatclient.h"
#include "tests/support/clientrequests.h"
#include "tests/support/directpeer.h"
#include "tests/support/settle.h"
#include "tests/support/testclock.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

namespace {

// The client's failure texts, word for word. refusals() compares them exactly, so a change of
// wording in the client has to be made here too.
const QString wrongLength = QStringLiteral("请输入 1 至 8192 字节的消息并确认已登录。");
const QString localFile = QStringLiteral("本机文件请作为附件发送。");
const QString notFriend = QStringLiteral("请选择已通过验证的好友。");

// Takes the last stored record without looking at its sender, so it gives the id of an own message
// only when called right after sending, before anything else is appended. With no messages the id
// is empty.
QString lastOwnId(const DirectPeer& peer)
{
    const QJsonArray messages = peer.client.accountStore().value(QStringLiteral("messages")).toArray();
    return messages.isEmpty() ? QString() : messages.last().toObject().value(QStringLiteral("id")).toString();
}

// Counts what the server itself holds, which is how a test tells a message stored once from one
// stored again by a resend, whatever the client believes.
qsizetype storedOnServer(TestServer& server)
{
    return Messages::count(server.state());
}

// Two friends whose clients have loaded their contacts.
struct Pair {
    // The server must stay declared first: both peers are constructed with it, and since members
    // are destroyed in reverse order they are gone before it is.
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};
    // Has to succeed before a test sends anything. The friendship is made before the refresh, so
    // that the refresh brings it into both contact lists; without it sendText() would refuse the
    // friend as a stranger.
    bool ready()
    {
        DirectPeer::befriend(server, alice.uid, bob.uid);
        return server.ok() && alice.refreshed() && bob.refreshed() && !alice.client.friends().isEmpty()
               && !bob.client.friends().isEmpty();
    }
};

}

class TestSendQueue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The main road: pending, accepted, received by the friend, echoed to the sender's devices.
    void messageTravelsToFriendAndOwnDevices()
    {
        TestServer server;
        QVERIFY(server.ok());
        DirectPeer alice(server, QStringLiteral("alice"));
        // Built from alice and not from a name, so it is a second device of the same account and
        // should receive an echo of what the first one sends.
        DirectPeer aliceLaptop(server, alice);
        DirectPeer bob(server, QStringLiteral("bob"));
        DirectPeer::befriend(server, alice.uid, bob.uid);
        QVERIFY(alice.refreshed() && aliceLaptop.refreshed() && bob.refreshed());

        // The blanks around the text are part of the check: they must reach the friend and the
        // other device untrimmed.
        QVERIFY2(alice.client.sendText(bob.uid, QStringLiteral("  你好 "), QString(), QString()),
                 qPrintable(alice.lastFailure()));
        const QString id = lastOwnId(alice);
        // Read before the test waits for anything, so the server's reply has not been handled yet:
        // the record is pending and its entry is in the outbox.
        QCOMPARE(alice.record(alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        QCOMPARE(alice.outbox().size(), 1);
        QTRY_COMPARE(alice.record(alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QVERIFY(alice.outbox().isEmpty());
        const qint64 seq = alice.record(alice.uid, id).value(QStringLiteral("seq")).toInteger();
        QVERIFY(seq > 0);

        QVERIFY(bob.refreshed());
        // The friend's copy is found under the same sender and id as the original, and further
        // down it must carry the same seq.
        const QJsonObject received = bob.record(alice.uid, id);
        QCOMPARE(received.value(QStringLiteral("status")).toString(), QStringLiteral("received"));
        QCOMPARE(received.value(QStringLiteral("text")).toString(), QStringLiteral("  你好 "));
        QCOMPARE(received.value(QStringLiteral("to")).toString(), bob.uid);
        QCOMPARE(received.value(QStringLiteral("seq")).toInteger(), seq);
        // This is the first message Bob receives, so it gets arrival number 1.
        QCOMPARE(received.value(QStringLiteral("arrival")).toInteger(), 1);
        // The seq of the message is also how far Bob's sync has come, so "after" must have moved
        // up to it.
        QCOMPARE(bob.client.accountStore().value(QStringLiteral("after")).toInteger(), seq);

        QVERIFY(aliceLaptop.refreshed());
        const QJsonObject echo = aliceLaptop.record(alice.uid, id);
        // On the sender's other device the message is an own one: accepted, not received, and
        // without an arrival number.
        QCOMPARE(echo.value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QCOMPARE(echo.value(QStringLiteral("text")).toString(), QStringLiteral("  你好 "));
        QVERIFY(!echo.contains(QStringLiteral("arrival")));

        // The sender's own echo settles its record and gives it no arrival number.
        QVERIFY(alice.refreshed());
        QCOMPARE(alice.record(alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QVERIFY(!alice.record(alice.uid, id).contains(QStringLiteral("arrival")));
        // The echo is matched to the existing record and not appended as a second one.
        QCOMPARE(alice.client.accountStore().value(QStringLiteral("messages")).toArray().size(), 1);
        QVERIFY(alice.failed.isEmpty() && bob.failed.isEmpty() && aliceLaptop.failed.isEmpty());
    }

    // The reply of the first send is lost after the server stored the message.
    void resendAfterLostReplyStoresOnce()
    {
        Pair p;
        QVERIFY(p.ready());
        // The client gives up after 300 ms while the server holds its reply back for 2000 ms, so
        // the message is stored but the sender does not learn of it. Both values have to be set
        // before sending.
        p.alice.client.plainTimeoutMs = 300;
        p.server.hooks().setDelay(QStringLiteral("send"), 2000);
        QVERIFY(p.alice.client.sendText(p.bob.uid, QStringLiteral("once"), QString(), QString()));
        const QString id = lastOwnId(p.alice);
        // Waits for the server to store the message first and for the client to give up second.
        // Only then does a pending record show that the reply was lost, and not merely that it is
        // still on its way.
        QTRY_COMPARE(storedOnServer(p.server), 1);
        QTRY_VERIFY(!p.alice.access.sendInFlight());
        QCOMPARE(p.alice.record(p.alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        QCOMPARE(p.alice.outbox().size(), 1);

        // Takes the delay away, as the second attempt would otherwise run into the same 300 ms
        // limit.
        p.server.hooks().reset();
        // Sends the entry still in the outbox again under its old id, by which the server can tell
        // that it already has the message: the count stays at 1.
        p.alice.client.flush();
        QTRY_COMPARE(p.alice.record(p.alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QCOMPARE(storedOnServer(p.server), 1);
        // The repeated send must be answered with the number of the message already stored, so the
        // sender's record and the server's log agree.
        QCOMPARE(p.alice.record(p.alice.uid, id).value(QStringLiteral("seq")).toInteger(),
                 Messages::lastSeq(p.server.state()));
        QVERIFY(p.bob.refreshed());
        QCOMPARE(p.bob.client.accountStore().value(QStringLiteral("messages")).toArray().size(), 1);
    }

    // terminal tells whether the error must fail the message for good; waitSeconds is the time a
    // limit keeps the client from trying again, 0 for none.
    void sendErrors_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<qint64>("waitSeconds");
        // Adds "ok": false and the code to any extra members, so the rate limit row becomes a
        // refusal that also carries retryAfter 30.
        const auto refusal = [](const char* code, QJsonObject more = {}) {
            more.insert(QStringLiteral("ok"), false);
            more.insert(QStringLiteral("error"), QLatin1String(code));
            return more;
        };
        QTest::newRow("busy") << refusal("server_busy") << false << qint64(0);
        QTest::newRow("storage") << refusal("storage_error") << false << qint64(0);
        QTest::newRow("rate limited") << refusal("rate_limited", {{QStringLiteral("retryAfter"), 30}}) << false << qint64(30);
        QTest::newRow("slow mode") << refusal("slow_mode", {{QStringLiteral("retryAfter"), 20}}) << false << qint64(20);
        QTest::newRow("not friends") << refusal("not_friends") << true << qint64(0);
        // Codes are compared exactly. In capitals this is not the known transient code, and a code
        // the client does not know is terminal.
        QTest::newRow("case differs") << refusal("SERVER_BUSY") << true << qint64(0);
    }
    // Transient refusals keep the message queued (waiting out a limit); terminal ones fail it.
    void sendErrors()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(bool, terminal);
        QFETCH(qint64, waitSeconds);
        TestClock clock;
        Pair p;
        QVERIFY(p.ready());
        // Every "send" now gets this refusal instead of being handled by the server, until the
        // hooks are reset.
        p.server.hooks().setReply(QStringLiteral("send"), reply);
        QVERIFY(p.alice.client.sendText(p.bob.uid, QStringLiteral("hello"), QString(), QString()));
        const QString id = lastOwnId(p.alice);
        // One request must have reached the server and its reply must have been dealt with before
        // the record is read; otherwise a pending status would prove nothing.
        QTRY_COMPARE(p.server.hooks().requests(QStringLiteral("send")).size(), 1);
        QTRY_VERIFY(!p.alice.access.sendInFlight());
        const QJsonObject record = p.alice.record(p.alice.uid, id);
        // The record fails with the server's code kept in it, and its entry leaves the outbox.
        // With nothing left to send again, the test ends here.
        if (terminal) {
            QCOMPARE(record.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
            QCOMPARE(record.value(QStringLiteral("error")).toString(), reply.value(QStringLiteral("error")).toString());
            QVERIFY(p.alice.outbox().isEmpty());
            return;
        }
        QCOMPARE(record.value(QStringLiteral("status")).toString(), QStringLiteral("pending"));
        QCOMPARE(p.alice.outbox().size(), 1);

        // Removes the canned refusal so that the next attempt can be accepted.
        p.server.hooks().reset();
        p.server.hooks().setRecording(true);
        if (waitSeconds > 0) {
            // Watches from before the flush, so a send begun by it cannot be missed. Posted work
            // is run before counting, because a send started from there would break the limit as
            // well.
            ClientRequests began(p.alice.client);
            p.alice.client.flush();
            runPosted();
            QCOMPARE(began.begun(QStringLiteral("send")), 0);
            // Moves on by exactly the time the server named, 30 seconds for rate_limited and 20
            // for slow_mode; after that the limit must no longer hold the message back.
            clock.advanceSeconds(waitSeconds);
        }
        p.alice.client.flush();
        QTRY_COMPARE(p.alice.record(p.alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QVERIFY(p.alice.outbox().isEmpty());
    }

    // An empty failure means that the text must be queued and accepted. The other rows must be
    // turned down by the client itself, before anything is stored or sent.
    void refusals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("toSelf");
        QTest::addColumn<bool>("toStranger");
        QTest::addColumn<QString>("failure");
        // The limit counts UTF-8 bytes, not characters: 8190 letters plus "é", which takes two
        // bytes, make 8192 bytes in 8191 characters. One more "a" gives 8192 characters but 8193
        // bytes, so counting characters would let it through.
        const QString longest = QString(8190, u'a') + QStringLiteral("é"); // 8192 bytes
        QTest::newRow("8192 bytes") << longest << false << false << QString();
        QTest::newRow("8193 bytes") << longest + u'a' << false << false << wrongLength;
        // Within the length limit but without any visible character, so it is refused with the
        // same text as an empty message.
        QTest::newRow("blanks only") << QStringLiteral(" \t\n ") << false << false << wrongLength;
        QTest::newRow("empty") << QString() << false << false << wrongLength;
        // The scheme has to be recognised whatever its case and also in the middle of a text.
        QTest::newRow("file link in capitals") << QStringLiteral("see FILE:///etc/passwd") << false << false << localFile;
        QTest::newRow("not a friend") << QStringLiteral("hi") << false << true << notFriend;
        // The own account is accepted as a peer although it is not in the list of friends.
        QTest::newRow("self chat") << QStringLiteral("note to self") << true << false << QString();
    }
    void refusals()
    {
        QFETCH(QString, text);
        QFETCH(bool, toSelf);
        QFETCH(bool, toStranger);
        QFETCH(QString, failure);
        Pair p;
        QVERIFY(p.ready());
        // Has an account on the same server but is not befriended with anyone, so the refusal is
        // about friendship and not about an unknown user.
        DirectPeer carol(p.server, QStringLiteral("carol"));
        const QString peer = toSelf ? p.alice.uid : toStranger ? carol.uid : p.bob.uid;
        // The whole store is compared after a refusal, so a leftover record, outbox entry or any
        // other change would show.
        const QJsonObject before = p.alice.client.accountStore();
        const bool queued = p.alice.client.sendText(peer, text, QString(), QString());
        if (!failure.isEmpty()) {
            QVERIFY(!queued);
            QCOMPARE(p.alice.lastFailure(), failure);
            QCOMPARE(p.alice.client.accountStore(), before);
            return;
        }
        QVERIFY2(queued, qPrintable(p.alice.lastFailure()));
        const QString id = lastOwnId(p.alice);
        QTRY_COMPARE(p.alice.record(p.alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QVERIFY(p.alice.refreshed()); // the echo of the self-chat comes back to this device
        QCOMPARE(p.alice.record(p.alice.uid, id).value(QStringLiteral("text")).toString(), text);
        // Still one record once the echo is back, also for the self-chat, where sender and
        // recipient are the same account.
        QCOMPARE(p.alice.client.accountStore().value(QStringLiteral("messages")).toArray().size(), 1);
    }

    // fixedId, retryOf, extra members and the conversation's expiry go into record and entry.
    void queueOptions()
    {
        TestClock clock;
        Pair p;
        QVERIFY(p.ready());
        // "too_bad" is not one of the transient codes, so the first message fails at once and
        // leaves a failed record for the retry below to replace.
        p.server.hooks().setReply(QStringLiteral("send"),
                                  {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("too_bad")}});
        // fixedId sets the id of the new message, so its record can be looked up as "x".
        QVERIFY(p.alice.client.queuePrivate(p.bob.uid, QStringLiteral("first"), QString(), QString(),
                                            {{QStringLiteral("fixedId"), QStringLiteral("x")}}));
        QTRY_COMPARE(p.alice.record(p.alice.uid, QStringLiteral("x")).value(QStringLiteral("status")).toString(),
                     QStringLiteral("failed"));

        p.server.hooks().reset();
        // Set after the first message was queued, so the expiry applies from the retry on.
        QVERIFY(p.alice.client.setConversationOption(false, p.bob.uid, QStringLiteral("expireSeconds"), 30));
        QVERIFY(p.alice.client.queuePrivate(p.bob.uid, QStringLiteral("again"), QString(), QString(),
                                            {{QStringLiteral("retryOf"), QStringLiteral("x")},
                                             {QStringLiteral("note"), QStringLiteral("kept")}}));
        // Queuing the retry removes the failed record, so the conversation does not show the
        // message twice.
        QVERIFY(p.alice.record(p.alice.uid, QStringLiteral("x")).isEmpty());
        const QString id = lastOwnId(p.alice);
        QVERIFY(id != QLatin1String("x"));
        // The retry gets an id of its own, a random UUID in lower case, and does not take over
        // "x".
        QVERIFY(QUuid::fromString(id).version() == QUuid::Random && id == id.toLower());
        const QJsonObject record = p.alice.record(p.alice.uid, id);
        QCOMPARE(record.value(QStringLiteral("note")).toString(), QStringLiteral("kept"));
        // retryOf is an instruction to the queue and is not stored, whereas an extra member such
        // as note is kept in the record.
        QVERIFY(!record.contains(QStringLiteral("retryOf")));
        // The 30 seconds become a fixed point in time when the message is queued. Record, outbox
        // entry and the friend's copy must all hold that same time, so the delivery does not
        // extend it.
        QCOMPARE(record.value(QStringLiteral("disappears")).toInteger(), clock.seconds() + 30);
        QCOMPARE(p.alice.outbox().at(0).toObject().value(QStringLiteral("disappears")).toInteger(), clock.seconds() + 30);
        QTRY_COMPARE(p.alice.record(p.alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QVERIFY(p.bob.refreshed());
        QCOMPARE(p.bob.record(p.alice.uid, id).value(QStringLiteral("disappears")).toInteger(), clock.seconds() + 30);
    }

    // The server refuses a send between blocked accounts, whichever side blocked.
    void blockedPeerRefused()
    {
        Pair p;
        QVERIFY(p.ready());
        // Set directly in the server's state after both clients have refreshed. Alice's client
        // does not know of the block, so it queues the message and the refusal comes with the
        // server's reply.
        Contacts::block(p.server.state(), p.bob.uid, p.alice.uid);
        QVERIFY(p.alice.client.sendText(p.bob.uid, QStringLiteral("hi"), QString(), QString()));
        const QString id = lastOwnId(p.alice);
        QTRY_COMPARE(p.alice.record(p.alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
        QCOMPARE(p.alice.record(p.alice.uid, id).value(QStringLiteral("error")).toString(), QStringLiteral("blocked"));
        QCOMPARE(storedOnServer(p.server), 0);
    }

    // A terminal error that arrives after the echo leaves the message accepted.
    void lateTerminalErrorKeepsAccepted()
    {
        Pair p;
        QVERIFY(p.ready());
        QVERIFY(p.alice.client.sendText(p.bob.uid, QStringLiteral("hi"), QString(), QString()));
        const QString id = lastOwnId(p.alice);
        QTRY_COMPARE(p.alice.record(p.alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        // Reports a refusal by hand for a message that is already accepted. The record must keep
        // its status and must not gain an error either.
        p.alice.access.finishSend(false, id, QJsonValue::Null, QStringLiteral("too_late"));
        QCOMPARE(p.alice.record(p.alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QVERIFY(!p.alice.record(p.alice.uid, id).contains(QStringLiteral("error")));
    }

    // A key is the name of the operation, which holds back every send, or that name with a peer,
    // which holds back one conversation.
    void nextSendOrder_data()
    {
        QTest::addColumn<QStringList>("limited"); // rate-limit keys in the future
        QTest::addColumn<QString>("expected");    // id of the entry sent next, empty for none
        QTest::newRow("free") << QStringList() << QStringLiteral("to-p1");
        QTest::newRow("whole op waits") << QStringList{QStringLiteral("send")} << QString();
        // The entry for p1 is passed over and does not block the queue, so the one behind it goes
        // first.
        QTest::newRow("one conversation waits") << QStringList{QStringLiteral("send:p1")} << QStringLiteral("to-p2");
        QTest::newRow("both wait") << QStringList{QStringLiteral("send:p1"), QStringLiteral("send:p2")} << QString();
        QTest::newRow("other op's limit") << QStringList{QStringLiteral("group_send")} << QStringLiteral("to-p1");
    }
    // Entries with an attachment wait until it is prepared and need not be relayed.
    void nextSendOrder()
    {
        QFETCH(QStringList, limited);
        QFETCH(QString, expected);
        TestClock clock;
        TestServer server;
        DirectPeer alice(server, QStringLiteral("alice"));
        // The transfer b1 exists but is not prepared, as its manifest is empty, and the b9 named
        // further down has no transfer at all. Neither entry may be picked, although both stand
        // ahead of the others.
        alice.access.setStoreMember(
            QStringLiteral("transfers"),
            QJsonObject{{QStringLiteral("b1"), QJsonObject{{QStringLiteral("manifest"), QJsonObject()}}}});
        for (const QString& key : limited)
            alice.access.setRateLimit(key, clock.seconds() + 5);
        // A limit that ends at the current second no longer counts. The entries for p3 are thus
        // held back by their attachments and not by a limit.
        alice.access.setRateLimit(QStringLiteral("send:p3"), clock.seconds()); // expired
        const QJsonArray queue{
            QJsonObject{{QStringLiteral("id"), QStringLiteral("blob-waits")},
                        {QStringLiteral("peer"), QStringLiteral("p3")},
                        {QStringLiteral("blob"), QStringLiteral("b1")}},
            QJsonObject{{QStringLiteral("id"), QStringLiteral("no-transfer")},
                        {QStringLiteral("peer"), QStringLiteral("p3")},
                        {QStringLiteral("blob"), QStringLiteral("b9")}},
            QJsonObject{{QStringLiteral("id"), QStringLiteral("to-p1")}, {QStringLiteral("peer"), QStringLiteral("p1")}},
            QJsonObject{{QStringLiteral("id"), QStringLiteral("to-p2")}, {QStringLiteral("peer"), QStringLiteral("p2")}}};
        // When nothing may be sent, the id reads as an empty string, which is what the rows
        // without an expected entry compare with.
        QCOMPARE(alice.access.nextSend(queue, QStringLiteral("send")).value(QStringLiteral("id")).toString(), expected);
    }

    // Transient codes keep a message queued. An empty code is one of them, and so are lost
    // connections and sign-in errors, since a later attempt may still succeed. Codes outside the
    // known ones are terminal, which includes "Rate_Limited" because of its capitals.
    void transientCodes()
    {
        for (const char* code : {"", "storage_error", "server_busy", "transport_timeout", "transport_closed",
                                 "upload_busy", "backup_busy", "unauthorized", "device_revoked", "rate_limited",
                                 "slow_mode"})
            QVERIFY2(!ChatClientTestAccess::terminalSendError(QString::fromLatin1(code)), code);
        for (const char* code : {"blocked", "invalid_input", "Rate_Limited", "not_friends"})
            QVERIFY2(ChatClientTestAccess::terminalSendError(QString::fromLatin1(code)), code);
    }
};

QTEST_GUILESS_MAIN(TestSendQueue)
#include "tst_sendqueue.moc"
