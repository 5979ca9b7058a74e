/*
 * Runs chat clients against a test server to check how a message to someone who is not yet a
 * friend is sent, listed, answered, refused and expired. sendStranger puts the request in the
 * sender's stored outbox, the server holds it under the recipient with one slot per sender, and
 * refreshStrangers copies it into the recipient's stored inbox, where accepting or rejecting ends
 * it. The tests look at both ends of that path: server state directly, and each client's account
 * store. Server hooks count requests and substitute replies, delays or dropped connections. Each
 * test builds its own pair of accounts and needs ready() to succeed before it sends anything.
 */
#include "server/contacts.h"
#include "server/passwords.h"
#include "server/messagelog.h"
#include "server/strangers.h"
#include "core/chatclient.h"
#include "tests/support/clientrequests.h"
#include "tests/support/directpeer.h"
#include "tests/support/testclock.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// These texts are compared in full with the last failure a client reported, so rewording a message
// in the client means changing it here too.
const QString wrongInput = QStringLiteral("请输入 1 至 8192 字节的请求消息并登录。");
const QString badTarget = QStringLiteral("请求对象无效或对方设备公钥已变更。");
const QString unblockFirst = QStringLiteral("请先解除屏蔽。");
const QString alreadyQueued = QStringLiteral("已有请求消息等待发送。");
const QString tooLarge = QStringLiteral("请求消息加密后过大。");
const QString badList = QStringLiteral("陌生人请求列表无效。");
const QString badKey = QStringLiteral("陌生人请求公钥无效。");
const QString notOpened = QStringLiteral("请求消息身份校验失败，可以拒绝此请求。");
const QString gone = QStringLiteral("该请求已处理，请刷新。");

// An entry leaves the outbox when the server takes the request and also when it refuses it for
// good, so an empty outbox alone does not prove delivery.
QJsonArray strangerOutbox(const DirectPeer& peer)
{
    return peer.client.accountStore().value(QStringLiteral("strangerOutbox")).toArray();
}

// Maps an account's uid to the base64 key this client has fixed for it. A later key that differs
// from the pinned one is refused, both when sending and when reading the inbox.
QJsonObject pins(const DirectPeer& peer)
{
    return peer.client.accountStore().value(QStringLiteral("pins")).toObject();
}

// What the server holds for `recipient`: sender uid -> request.
QJsonObject waitingOnServer(TestServer& server, const QString& recipient)
{
    return StrangerRequests::waiting(server.state(), recipient);
}

// The buffer starts uninitialized because randombytes_buf overwrites all of it. 31 and 32 bytes
// both encode to 44 base64 characters, so a key one byte short shows only after decoding, not by
// its text length.
QString randomKey(int bytes = 32)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    return QString::fromLatin1(raw.toBase64());
}

QJsonObject refusal(const QString& code)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}};
}

// Two accounts that are not friends, each with its contacts loaded.
struct Strangers {
    // The server is declared first because both peers are constructed from it. Members are
    // destroyed in reverse order, so the clients also go away before the server they talk to.
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};

    bool ready() { return server.ok() && alice.refreshed() && bob.refreshed(); }

    // Alice writes to bob and the server takes it.
    bool delivered(const QString& text)
    {
        // Needs a server that holds no earlier request from alice, since an old one would satisfy
        // the first wait at once.
        alice.client.sendStranger(QStringLiteral("bob"), text);
        // The server has the request before its reply gets back to alice. The second wait covers
        // that gap: while the entry is still in her outbox, another sendStranger to bob would be
        // refused as already queued. Either wait gives up after 5 seconds and makes the result
        // false.
        return QTest::qWaitFor([&] { return waitingOnServer(server, bob.uid).contains(alice.uid); }, 5000)
               && QTest::qWaitFor([&] { return strangerOutbox(alice).isEmpty(); }, 5000);
    }
    // Bob's next inbox reply is stored and lists `count` requests.
    bool bobSees(qsizetype count)
    {
        bob.client.refreshStrangers();
        return QTest::qWaitFor([&] { return bob.client.strangerRequests().size() == count; }, 5000);
    }
};

}

// Qt Test runs each private slot as a test and calls a slot once per row of the _data function
// that shares its name. No fixture is kept in the class, so rows cannot influence each other
// through it.
class TestStrangers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so the setting is already in force when the fixtures set up
    // their accounts.
    void initTestCase() { Passwords::setLightHashing(true); }

    void answer_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accept") << true;
        QTest::newRow("reject") << false;
    }
    // The whole road: written once, listed opened, answered; accepting makes a conversation.
    void answer()
    {
        QFETCH(bool, accept);
        Strangers s;
        QVERIFY(s.ready());
        // The blanks at both ends are deliberate: the text must come through untrimmed in the
        // request row and in the final message, although a text made only of blanks is refused.
        QVERIFY(s.delivered(QStringLiteral(" 你好，我们见过 ")));
        // Sending is what pins the recipient's key on alice's side.
        QCOMPARE(pins(s.alice).value(s.bob.uid).toString(), s.bob.key);

        QVERIFY(s.bobSees(1));
        const QJsonObject row = s.bob.client.strangerRequests().at(0).toObject();
        QCOMPARE(row.value(QStringLiteral("uid")).toString(), s.alice.uid);
        QCOMPARE(row.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
        QCOMPARE(row.value(QStringLiteral("text")).toString(), QStringLiteral(" 你好，我们见过 "));
        QVERIFY(row.value(QStringLiteral("valid")).toBool());
        // Bob learns alice's key from the inbox listing alone, before he has answered anything.
        QCOMPARE(pins(s.bob).value(s.alice.uid).toString(), s.alice.key);

        if (accept)
            s.bob.client.acceptStranger(s.alice.uid);
        else
            s.bob.client.rejectStranger(s.alice.uid);
        QTRY_VERIFY(waitingOnServer(s.server, s.bob.uid).isEmpty());
        // The server is done before its reply reaches the client.
        QTRY_VERIFY(s.bob.client.strangerRequests().isEmpty());
        QVERIFY(s.bobSees(0));

        QVERIFY(s.alice.refreshed() && s.bob.refreshed());
        // A rejection is silent. Bob gains neither a friend nor a stored message, and alice's
        // client reports no failure that would tell her about it.
        if (!accept) {
            QVERIFY(s.bob.client.friends().isEmpty());
            QVERIFY(s.bob.client.accountStore().value(QStringLiteral("messages")).toArray().isEmpty());
            QVERIFY(s.alice.failed.isEmpty() && s.bob.failed.isEmpty());
            return;
        }
        QCOMPARE(s.bob.client.friends().size(), 1);
        QCOMPARE(s.alice.client.friends().size(), 1);
        // The request became the first message of the conversation, on both sides.
        const QString id = row.value(QStringLiteral("id")).toString();
        // The request id lives on as the message id. Both stores are searched with alice's uid and
        // that id, but the status differs by side: "received" for bob, "accepted" for alice.
        QCOMPARE(s.bob.record(s.alice.uid, id).value(QStringLiteral("text")).toString(), QStringLiteral(" 你好，我们见过 "));
        QCOMPARE(s.bob.record(s.alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("received"));
        QCOMPARE(s.alice.record(s.alice.uid, id).value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));
        QVERIFY2(s.alice.failed.isEmpty() && s.bob.failed.isEmpty(),
                 qPrintable(s.alice.lastFailure() + s.bob.lastFailure()));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("failure");
        // The limit counts UTF-8 bytes, not characters: 8190 one-byte letters plus a two-byte "é"
        // make 8192 bytes in 8191 characters. One more "a" gives 8193 bytes but only 8192
        // characters, so a check on the character count would wrongly let that row pass.
        const QString longest = QString(8190, u'a') + QStringLiteral("é"); // 8192 bytes
        QTest::newRow("8192 bytes") << "bob" << longest << "" << QString();
        QTest::newRow("8193 bytes") << "bob" << longest + u'a' << "" << wrongInput;
        QTest::newRow("blanks only") << "bob" << " \t\n " << "" << wrongInput;
        QTest::newRow("own account") << "alice" << "hi" << "" << badTarget;
        QTest::newRow("pinned key differs") << "bob" << "hi" << "pin" << badTarget;
        QTest::newRow("blocked here") << "bob" << "hi" << "block" << unblockFirst;
        // Escaped control characters grow the sealed body past the single-box limit.
        QTest::newRow("box too large") << "bob" << QString(5000, QChar(1)) << "" << tooLarge;
        QTest::newRow("no such account") << "nobody" << "hi" << "" << QStringLiteral("未找到该账号");
    }
    // A refused request stores nothing, not even the pin of the looked-up account.
    void refusals()
    {
        QFETCH(QString, identity);
        QFETCH(QString, text);
        QFETCH(QString, setup);
        QFETCH(QString, failure);
        Strangers s;
        QVERIFY(s.ready());
        if (setup == QLatin1String("pin")) {
            QJsonObject store = s.alice.client.accountStore();
            // QJsonObject holds values, so p is a copy. The changed pins have to be inserted back
            // into the store, and the store committed, before the client works with the random key
            // that contradicts bob's real one.
            QJsonObject p = store.value(QStringLiteral("pins")).toObject();
            p.insert(s.bob.uid, randomKey());
            store.insert(QStringLiteral("pins"), p);
            QVERIFY(s.alice.client.commit(store));
        } else if (setup == QLatin1String("block")) {
            QJsonObject store = s.alice.client.accountStore();
            store.insert(QStringLiteral("blocked"), QJsonArray{QJsonObject{{QStringLiteral("uid"), s.bob.uid}}});
            QVERIFY(s.alice.client.commit(store));
        }
        // Taken after the setup has been committed, so the comparison below shows only what the
        // refused send itself changed.
        const QJsonObject before = s.alice.client.accountStore();
        s.alice.client.sendStranger(identity, text);
        // An empty failure marks the row that must succeed, the one with exactly 8192 bytes.
        if (failure.isEmpty()) {
            QTRY_VERIFY(waitingOnServer(s.server, s.bob.uid).contains(s.alice.uid));
            QVERIFY(s.alice.failed.isEmpty());
            return;
        }
        QTRY_COMPARE(s.alice.lastFailure(), failure);
        // One refused send reports one failure, not a series of them.
        QCOMPARE(s.alice.failed.size(), 1);
        QCOMPARE(s.alice.client.accountStore(), before);
        // These refusals all happen before a stranger_send goes out, so the server sees no trace
        // of the attempt.
        QVERIFY(s.server.hooks().requests(QStringLiteral("stranger_send")).isEmpty());
    }

    void sendErrors_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("busy") << "server_busy" << false;
        QTest::newRow("transport") << "" << false;
        QTest::newRow("invalid input") << "invalid_input" << true;
        QTest::newRow("blocked there") << "blocked" << true;
    }
    // A transient refusal keeps the one request per recipient (a second is refused); a terminal
    // one drops it as if sent, and the recipient may be written to again.
    void sendErrors()
    {
        QFETCH(QString, code);
        QFETCH(bool, terminal);
        Strangers s;
        QVERIFY(s.ready());
        // An empty code stands for a connection closed without a reply; the other rows get an
        // ordinary error reply.
        if (code.isEmpty())
            s.server.hooks().setClose(QStringLiteral("stranger_send"));
        else
            s.server.hooks().setReply(QStringLiteral("stranger_send"), refusal(code));
        // Has to exist before the send so that this request is among those it counts.
        ClientRequests began(s.alice.client);
        s.alice.client.sendStranger(QStringLiteral("bob"), QStringLiteral("first"));
        QTRY_COMPARE(s.server.hooks().requests(QStringLiteral("stranger_send")).size(), 1);
        // The server records a request before the client has handled the answer. Only after this
        // wait has the client decided whether to keep or drop the outbox entry.
        QTRY_COMPARE(began.answered(QStringLiteral("stranger_send")), 1);
        QVERIFY(!s.alice.failed.isEmpty());
        QCOMPARE(strangerOutbox(s.alice).size(), terminal ? 0 : 1);

        // Cleared so that the failure compared below can only come from the second send.
        s.alice.failed.clear();
        s.alice.client.sendStranger(QStringLiteral("bob"), QStringLiteral("second"));
        if (!terminal) {
            QTRY_COMPARE(s.alice.lastFailure(), alreadyQueued);
            QCOMPARE(strangerOutbox(s.alice).size(), 1);
            // With the real server behaviour restored, flushStrangers sends the entry that stayed
            // queued. That is why bob later reads "first" here and "second" in the terminal rows.
            s.server.hooks().reset();
            s.alice.client.flushStrangers();
        } else {
            // The reset must take effect before the server handles the second send, or the
            // prepared refusal would drop that request as well.
            s.server.hooks().reset();
        }
        QTRY_VERIFY(waitingOnServer(s.server, s.bob.uid).contains(s.alice.uid));
        QTRY_VERIFY(strangerOutbox(s.alice).isEmpty());
        QVERIFY(s.bobSees(1));
        QCOMPARE(s.bob.client.strangerRequests().at(0).toObject().value(QStringLiteral("text")).toString(),
                 terminal ? QStringLiteral("second") : QStringLiteral("first"));
    }

    // Once the server holds one request, a further one is queued here but refused there for good.
    void oneWaitingRequestPerSender()
    {
        Strangers s;
        QVERIFY(s.ready());
        QVERIFY(s.delivered(QStringLiteral("first")));
        s.alice.client.sendStranger(QStringLiteral("bob"), QStringLiteral("second"));
        // The count includes the first delivery, so 2 shows that the second request really reached
        // the server and was not stopped in the client.
        QTRY_COMPARE(s.server.hooks().requests(QStringLiteral("stranger_send")).size(), 2);
        // The refusal is terminal, so the entry is dropped without a retry, and the waiting
        // request keeps its original text.
        QTRY_VERIFY(strangerOutbox(s.alice).isEmpty());
        QVERIFY(s.bobSees(1));
        QCOMPARE(s.bob.client.strangerRequests().at(0).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("first"));
    }

    // A request whose sender device this client does not trust is listed, unopened; it can only
    // be rejected.
    void unopenedRequest()
    {
        Strangers s;
        // A second device on alice's account. Its request is filed under her uid like any other,
        // but bob's client cannot verify the device that sent it.
        DirectPeer laptop(s.server, s.alice);
        QVERIFY(s.ready() && laptop.refreshed());
        laptop.client.sendStranger(QStringLiteral("bob"), QStringLiteral("from the laptop"));
        QTRY_VERIFY(waitingOnServer(s.server, s.bob.uid).contains(s.alice.uid));
        QVERIFY(laptop.failed.isEmpty());

        QVERIFY(s.bobSees(1));
        const QJsonObject row = s.bob.client.strangerRequests().at(0).toObject();
        // The row stays in the list with its uid and id, which is all a rejection needs. Its text
        // stays empty instead of showing unverified content.
        QVERIFY(!row.value(QStringLiteral("valid")).toBool());
        QCOMPARE(row.value(QStringLiteral("text")).toString(), QString());

        {
            // Both calls fail inside the client: the failure is there without waiting, and no
            // operation is begun. Accepting fails on the unverified sender, rejecting fails
            // because no listed request has that uid.
            ClientRequests began(s.bob.client);
            s.bob.client.acceptStranger(s.alice.uid);
            QCOMPARE(s.bob.lastFailure(), notOpened);
            s.bob.client.rejectStranger(QStringLiteral("000000000001"));
            QCOMPARE(s.bob.lastFailure(), gone);
            QCOMPARE(began.begun(QStringLiteral("stranger_accept")) + began.begun(QStringLiteral("stranger_reject")), 0);
        }
        QVERIFY(s.server.hooks().requests(QStringLiteral("stranger_accept")).isEmpty());

        s.bob.client.rejectStranger(s.alice.uid);
        QTRY_VERIFY(waitingOnServer(s.server, s.bob.uid).isEmpty());
        const QJsonObject sent = s.server.hooks().requests(QStringLiteral("stranger_reject")).at(0);
        QCOMPARE(sent.value(QStringLiteral("peer")).toString(), s.alice.uid);
        // The id from the listed row goes along with the peer, so the answer applies to this very
        // request and not to whichever one the sender has waiting.
        QCOMPARE(sent.value(QStringLiteral("id")), row.value(QStringLiteral("id")));
    }

    void badInbox_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("failure");
        // Wraps a row in an otherwise successful reply, so that only the row itself can be the
        // cause of the failure.
        const auto withRow = [](const QJsonObject& row) {
            return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("requests"), QJsonArray{row}}};
        };
        QTest::newRow("no array") << QJsonObject{{QStringLiteral("ok"), true}} << badList;
        // An expiry of 4000000000 seconds lies in the year 2096, so these rows cannot be passed
        // over as expired before their key is checked.
        QTest::newRow("31-byte key") << withRow({{QStringLiteral("uid"), QStringLiteral("000000000009")},
                                                 {QStringLiteral("key"), randomKey(31)},
                                                 {QStringLiteral("expires"), 4000000000LL}})
                                     << badKey;
        QTest::newRow("no uid") << withRow({{QStringLiteral("key"), randomKey()},
                                            {QStringLiteral("expires"), 4000000000LL}})
                                << badKey;
        QTest::newRow("pin differs") << withRow({{QStringLiteral("uid"), QStringLiteral("alice")},
                                                 {QStringLiteral("key"), randomKey()},
                                                 {QStringLiteral("expires"), 4000000000LL}})
                                     << badKey;
    }
    // A damaged inbox reply leaves the stored inbox as it was; a bad key also hides the list.
    void badInbox()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, failure);
        Strangers s;
        QVERIFY(s.ready());
        QVERIFY(s.delivered(QStringLiteral("hello")));
        QVERIFY(s.bobSees(1));
        // "alice" in a row stands for her real uid, whose key is pinned by now.
        QJsonArray rows = reply.value(QStringLiteral("requests")).toArray();
        // The data rows are built before any account exists, so alice's uid can only be filled in
        // here. Array elements are copies too, hence the changed row is put back with replace.
        if (!rows.isEmpty() && rows.at(0).toObject().value(QStringLiteral("uid")) == QJsonValue(QStringLiteral("alice"))) {
            QJsonObject row = rows.at(0).toObject();
            row.insert(QStringLiteral("uid"), s.alice.uid);
            rows.replace(0, row);
            reply.insert(QStringLiteral("requests"), rows);
        }
        const QJsonObject before = s.bob.client.accountStore();
        s.bob.failed.clear();
        s.server.hooks().setReply(QStringLiteral("stranger_inbox"), reply);
        s.bob.client.refreshStrangers();
        QTRY_COMPARE(s.bob.lastFailure(), failure);
        QCOMPARE(s.bob.failed.size(), 1);
        QCOMPARE(s.bob.client.accountStore(), before);
        // The stored inbox is unchanged in every row, but what the client shows differs: after a
        // bad key it lists nothing, while after a malformed list it still shows the earlier
        // request.
        QCOMPARE(s.bob.client.strangerRequests().size(), failure == badKey ? 0 : 1);
    }

    // Expired rows are not kept but their keys are pinned; a request is gone from its last second.
    void expiry()
    {
        // Declared before the fixture, so it exists while the accounts are set up and outlives
        // both clients and the server.
        TestClock clock;
        Strangers s;
        QVERIFY(s.ready());
        QVERIFY(s.delivered(QStringLiteral("hello")));
        QVERIFY(s.bobSees(1));
        const qint64 expires = s.bob.client.strangerRequests().at(0).toObject().value(QStringLiteral("expires")).toInteger();
        QVERIFY(expires > clock.seconds());

        // Expiry is in seconds and the clock in milliseconds. With an expiry of 1000, the request
        // is still listed at 999000 ms and gone at 1000000 ms, so it counts only while the expiry
        // is greater than the current second.
        clock.setMs(expires * 1000 - 1000);
        QCOMPARE(s.bob.client.strangerRequests().size(), 1);
        clock.setMs(expires * 1000);
        QVERIFY(s.bob.client.strangerRequests().isEmpty());
        // The list already hides the expired request by itself; this call is what removes it from
        // the stored inbox.
        s.bob.client.expireStrangers();
        QVERIFY(s.bob.client.accountStore().value(QStringLiteral("strangerInbox")).toArray().isEmpty());
        s.bob.client.acceptStranger(s.alice.uid);
        QCOMPARE(s.bob.lastFailure(), gone);

        // A stale server row: the key is learned, the row is not kept.
        const QString carolKey = randomKey();
        s.server.hooks().setReply(QStringLiteral("stranger_inbox"),
                                  {{QStringLiteral("ok"), true},
                                   {QStringLiteral("requests"),
                                    QJsonArray{QJsonObject{{QStringLiteral("uid"), QStringLiteral("000000000077")},
                                                           {QStringLiteral("key"), carolKey},
                                                           {QStringLiteral("expires"), expires}}}}});
        QVERIFY(s.bobSees(0));
        // The list was empty before this reply, so bobSees(0) can return before the reply is
        // handled. The pin is polled because its arrival proves that the reply was processed,
        // which gives the check of the stored inbox its meaning.
        QTRY_COMPARE(pins(s.bob).value(QStringLiteral("000000000077")).toString(), carolKey);
        QVERIFY(s.bob.client.accountStore().value(QStringLiteral("strangerInbox")).toArray().isEmpty());

        // The server forgets it too; alice may write again.
        s.server.hooks().reset();
        s.bob.client.refreshStrangers();
        QTRY_VERIFY(waitingOnServer(s.server, s.bob.uid).isEmpty());
        QVERIFY(s.delivered(QStringLiteral("again")));
        QVERIFY(s.bobSees(1));
        QCOMPARE(s.bob.client.strangerRequests().at(0).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("again"));
    }

    // An inbox reply overtaken by an answer is not used; a fresh one is fetched instead.
    void staleInboxAfterAnswer()
    {
        Strangers s;
        QVERIFY(s.ready());
        QVERIFY(s.delivered(QStringLiteral("hello")));
        QVERIFY(s.bobSees(1));
        const auto fetches = [&] { return s.server.hooks().requests(QStringLiteral("stranger_inbox")).size(); };
        const qsizetype before = fetches();
        // The delay holds the reply back for 600 ms, leaving time for the rejection to overtake
        // it.
        s.server.hooks().setDelay(QStringLiteral("stranger_inbox"), 600);
        ClientRequests began(s.bob.client);
        s.bob.client.refreshStrangers();
        QTRY_COMPARE(fetches(), before + 1); // answered late, still listing the request
        s.bob.client.rejectStranger(s.alice.uid);
        QTRY_VERIFY(waitingOnServer(s.server, s.bob.uid).isEmpty());
        // At least one more fetch must follow the late one; the comparison leaves room for further
        // ones.
        QTRY_VERIFY(fetches() >= before + 2);
        // Every fetch begun, the late one first, has come back and been handled.
        QTRY_VERIFY_WITH_TIMEOUT(began.begun(QStringLiteral("stranger_inbox")) >= 2 && began.idle(), 10000);
        // Checked only once no fetch is outstanding. Earlier, the list could be empty simply
        // because the late reply, which still names the request, had not arrived yet.
        QVERIFY(s.bob.client.strangerRequests().isEmpty());
        QVERIFY(s.bob.client.accountStore().value(QStringLiteral("strangerInbox")).toArray().isEmpty());
        // Discarding an overtaken reply is normal operation and is not reported to the user as a
        // failure.
        QVERIFY(s.bob.failed.isEmpty());
    }

    void serverChecks_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("change"); // what the request or the state differs in
        QTest::addColumn<QString>("error");  // empty: ok
        QTest::newRow("send again with the same id") << "stranger_send" << "" << "";
        QTest::newRow("send to oneself") << "stranger_send" << "self" << "invalid_input";
        QTest::newRow("send to nobody") << "stranger_send" << "nobody" << "not_found";
        // The box sent for this row has 32769 characters, one over the limit.
        QTest::newRow("box over 32768") << "stranger_send" << "big" << "invalid_input";
        QTest::newRow("send to a friend") << "stranger_send" << "friends" << "already_friends";
        QTest::newRow("accept another id") << "stranger_accept" << "id" << "no_request";
        QTest::newRow("accept after a block") << "stranger_accept" << "block" << "blocked";
        QTest::newRow("reject another id") << "stranger_reject" << "id" << "no_request";
    }
    // What the server refuses, with one request from alice waiting for bob.
    void serverChecks()
    {
        QFETCH(QString, op);
        QFETCH(QString, change);
        QFETCH(QString, error);
        Strangers s;
        QVERIFY(s.ready());
        QVERIFY(s.delivered(QStringLiteral("hello")));
        // Kept for the comparison at the end: no row may alter the waiting request, not even the
        // repeated send that succeeds.
        const QJsonObject waiting = waitingOnServer(s.server, s.bob.uid);
        const QJsonObject sent = s.server.hooks().requests(QStringLiteral("stranger_send")).at(0);
        const bool sending = op == QLatin1String("stranger_send");

        // Sends replay alice's own recorded request; answers are built as bob would send them,
        // with his token and the id of the waiting request. Both are valid at this point, so the
        // change applied next is the only reason for a refusal.
        QJsonObject request = sending ? sent
                                      : QJsonObject{{QStringLiteral("op"), op},
                                                    {QStringLiteral("v"), 1},
                                                    {QStringLiteral("token"), s.bob.access.token()},
                                                    {QStringLiteral("peer"), s.alice.uid},
                                                    {QStringLiteral("id"), sent.value(QStringLiteral("id"))}};
        // "friends" and "block" alter the server's state and leave the request valid, which shows
        // that the server judges by the relationship at the moment of the call. The other changes
        // spoil one field of the request.
        if (change == QLatin1String("self"))
            request.insert(QStringLiteral("peer"), s.alice.uid);
        else if (change == QLatin1String("nobody"))
            request.insert(QStringLiteral("peer"), QStringLiteral("999999999999"));
        else if (change == QLatin1String("big"))
            request.insert(QStringLiteral("box"), QString(32769, u'A'));
        else if (change == QLatin1String("friends"))
            DirectPeer::befriend(s.server, s.alice.uid, s.bob.uid);
        else if (change == QLatin1String("id"))
            request.insert(QStringLiteral("id"), QStringLiteral("another"));
        else if (change == QLatin1String("block"))
            Contacts::block(s.server.state(), s.alice.uid, s.bob.uid);

        // Calls the server directly because the client has checks of its own; it would, for
        // example, never send a request to its own account.
        const QJsonObject reply = s.server.call(request);
        if (error.isEmpty()) {
            QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), qPrintable(reply.value(QStringLiteral("error")).toString()));
        } else {
            QCOMPARE(reply.value(QStringLiteral("error")).toString(), error);
        }
        QCOMPARE(waitingOnServer(s.server, s.bob.uid), waiting);
        // No message has been logged, so none of the refused accepts got as far as starting a
        // conversation.
        QCOMPARE(Messages::count(s.server.state()), 0);
    }

    // A blocked sender's request never reaches the blocker, whether it came before or after.
    void blockedSender()
    {
        Strangers s;
        QVERIFY(s.ready());
        QVERIFY(s.delivered(QStringLiteral("before")));
        QVERIFY(s.bobSees(1));
        // Kept to show later that the second send neither replaces nor removes the request the
        // server already holds.
        const QJsonObject first = waitingOnServer(s.server, s.bob.uid).value(s.alice.uid).toObject();
        s.bob.client.blockUser(QStringLiteral("alice"));
        QTRY_VERIFY(!s.bob.client.blocked().isEmpty());
        // Checked without waiting: by the time the block is visible in the client, the stored
        // inbox has been cleared as well.
        QVERIFY(s.bob.client.accountStore().value(QStringLiteral("strangerInbox")).toArray().isEmpty());
        QVERIFY(s.bob.refreshed());
        // The server still holds the request, as the comparison with first shows below, yet
        // fetching again does not bring it back to bob.
        QVERIFY(s.bobSees(0));
        QVERIFY(s.bob.client.accountStore().value(QStringLiteral("strangerInbox")).toArray().isEmpty());
        s.bob.client.acceptStranger(s.alice.uid);
        QCOMPARE(s.bob.lastFailure(), gone);

        s.alice.client.sendStranger(QStringLiteral("bob"), QStringLiteral("after"));
        // Alice's client does not know about the block, so her second request goes out. The
        // server's refusal is terminal: it empties her outbox and tells her that nothing was
        // delivered.
        QTRY_COMPARE(s.server.hooks().requests(QStringLiteral("stranger_send")).size(), 2);
        QTRY_VERIFY(strangerOutbox(s.alice).isEmpty());
        QCOMPARE(s.alice.lastFailure(), QStringLiteral("已屏蔽联系，操作未送达。"));
        QCOMPARE(waitingOnServer(s.server, s.bob.uid).value(s.alice.uid).toObject(), first);
        QVERIFY(s.bobSees(0));
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included after the class
// definition, otherwise the meta-object code is missing at link time.
QTEST_MAIN(TestStrangers)
#include "tst_strangers.moc"
