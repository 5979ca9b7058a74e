/*
 * Exercises the contact lists of ChatClient against a TestServer running in the same process. A
 * Peer joins one account to its own profile, client and signal spies, and is either registered for
 * real or planted directly on both sides. Tests script replies and delays through the server's
 * hooks, start an action on the client, wait until it is idle and then compare the store, the last
 * failure message and the requests recorded. Hooks and starting counts must be set before the
 * action they concern. Keys are pinned on first sight, and a reply that contradicts a pin must
 * leave the store untouched.
 */
#include "core/chatclient.h"
#include "core/devicevault.h"
#include "server/accountrecords.h"
#include "server/contacts.h"
#include "tests/support/accounts.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/clientrequests.h"
#include "tests/support/friendpair.h"
#include "tests/support/profile.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

#include <sodium.h>

namespace {

// These are the texts the client passes to failed(), written out here so that a message swapped
// for another or reworded fails the comparison.
const QString damaged = QStringLiteral("联系人数据损坏。");
const QString keyChanged = QStringLiteral("联系人公钥无效或发生变化，请核对设备身份。");
const QString signInFirst = QStringLiteral("请先登录。");
const QString notFound = QStringLiteral("未找到该账号");
const QString ownAccount = QStringLiteral("不能屏蔽自己的账号。");
const QString blockedByPeer = QStringLiteral("已屏蔽联系，操作未送达。");
const QString requestChanged = QStringLiteral("好友申请已变更，请刷新后重试。");

// Builds a key of the right length, 32 equal bytes in base64, without a key pair behind it.
// Different small numbers give different keys, so k(5) followed by k(6) for one uid stands for a
// changed key.
QString k(int n)
{
    return QString::fromLatin1(QByteArray(32, char(n)).toBase64());
}

// The uid and key are inserted last, so they win over members of the same name in the extra ones.
QJsonObject contact(const QString& uid, const QJsonValue& key, QJsonObject more = {})
{
    more.insert(QStringLiteral("uid"), uid);
    more.insert(QStringLiteral("key"), key);
    return more;
}

// A default QJsonValue is null, and null leaves the "blocked" member out altogether. Passing an
// empty QJsonArray instead sends an empty list, which the client treats differently once it has
// stored one.
QJsonObject contactsReply(const QJsonValue& friends, const QJsonValue& requests, const QJsonValue& blocked = {},
                          QJsonObject more = {})
{
    more.insert(QStringLiteral("ok"), true);
    more.insert(QStringLiteral("friends"), friends);
    more.insert(QStringLiteral("requests"), requests);
    if (!blocked.isNull())
        more.insert(QStringLiteral("blocked"), blocked);
    return more;
}

// Keeps the order of the rows and turns a row without a uid into an empty string, so a malformed
// row shows up in a comparison instead of vanishing.
QStringList uids(const QJsonArray& rows)
{
    QStringList out;
    for (const QJsonValue& v : rows)
        out.append(v.toObject().value(QStringLiteral("uid")).toString());
    return out;
}

QJsonObject pins(const ChatClient& client)
{
    return client.accountStore().value(QStringLiteral("pins")).toObject();
}

// One account signed in on its own client and profile.
struct Peer {
    // The declaration order matters: the profile has to exist before the client is built, and the
    // access object and spies refer to the client. Destruction runs in reverse, so the client goes
    // before its profile.
    TempProfile profile;
    ChatClient client;
    ChatClientTestAccess access{client};
    QSignalSpy failed{&client, &ChatClient::failed};
    QSignalSpy changed{&client, &ChatClient::changed};
    QString uid;

    enum class SignIn { Real, Direct };
    // Real: registration and the device-key sign-in. Direct: the account put into the server's
    // state and the session into the client, skipping the password hashing of both.
    Peer(TestServer& server, const QString& name, SignIn how = SignIn::Direct)
    {
        server.configure(client);
        if (how == SignIn::Real)
            uid = Accounts::signUp(server, client, name);
        else
            signInDirectly(server, name);
        // Signing in may emit signals of its own. Emptying the spies here lets a test count from
        // zero.
        failed.clear();
        changed.clear();
    }
    void signInDirectly(TestServer& server, const QString& name)
    {
        // The buffer may start uninitialised because randombytes_buf fills all 32 bytes before
        // anything reads them.
        QByteArray secret(32, Qt::Uninitialized);
        randombytes_buf(secret.data(), size_t(secret.size()));
        // The public key is derived from the secret the client receives, so the server's account
        // record, the client's pin for itself and its device list all agree.
        const QString key = QString::fromLatin1(DeviceVault::publicKey(secret).toBase64());
        ServerState& state = server.state();
        uid = AccountRecords::newUid(state);
        const QJsonObject device{{QStringLiteral("key"), key}, {QStringLiteral("status"), QStringLiteral("active")}};
        // The account enters the server's state before createSession() is called for it below. Its
        // one device carries the account key and is active.
        AccountRecords::add(state, {{QStringLiteral("uid"), uid},
                                         {QStringLiteral("username"), name},
                                         {QStringLiteral("key"), key},
                                         {QStringLiteral("recoveryKey"), QString()},
                                         {QStringLiteral("devices"), QJsonArray{device}}});

        // The client starts with a store that holds a single pin, its own key under its own uid.
        // Nothing about other accounts is known yet.
        access.signInOffline(uid, secret, profile.path() + QStringLiteral("/store.box"),
                             QJsonObject{{QStringLiteral("pins"), QJsonObject{{uid, key}}}});
        access.setSessionToken(server.createSession(uid, key));
        access.setAccountKey(key);
        // The row mirrors the device added on the server, with the key doubling as the id and the
        // row marked as the current device.
        access.setDeviceList(QJsonArray{QJsonObject{{QStringLiteral("key"), key},
                                                  {QStringLiteral("id"), key},
                                                  {QStringLiteral("label"), QString()},
                                                  {QStringLiteral("current"), true},
                                                  {QStringLiteral("status"), QStringLiteral("active")}}});
    }
    // A refresh goes on from the contacts to the device list, so both flags must be down. Later
    // steps, such as the stranger inbox, may still be running when this returns true.
    bool idle() { return !access.contactsRefreshInFlight() && !access.deviceListInFlight(); }
    // One contacts refresh cascade, to its end.
    bool refreshed()
    {
        // Waiting first matters because a refresh requested during another one is remembered and
        // causes an extra run, which would upset the request counts.
        if (!QTest::qWaitFor([&] { return idle(); }, 10000))
            return false;
        client.refresh();
        // qWaitFor tests its condition before it waits, so this relies on refresh() having raised
        // the in-flight flag by the time it returns.
        return QTest::qWaitFor([&] { return idle(); }, 10000);
    }
    QString lastFailure() const { return failed.isEmpty() ? QString() : failed.last().at(0).toString(); }
    // Puts members into the store as a session install would have loaded them.
    void seed(const QJsonObject& members)
    {
        for (auto it = members.begin(); it != members.end(); ++it)
            access.setStoreMember(it.key(), it.value());
    }
    // Sends a friend request and turns the two callbacks into one result: true only for a success
    // within ten seconds. The error code is written only when the server refuses, so a timeout
    // leaves it unchanged.
    bool sendRequest(const QString& peer, QString* error = nullptr)
    {
        bool done = false, ok = false;
        client.rpc(
            QJsonObject{{QStringLiteral("op"), QStringLiteral("request")},
                        {QStringLiteral("peer"), peer},
                        {QStringLiteral("source"), QStringLiteral("search")},
                        {QStringLiteral("activity"), true}},
            [&](const QJsonObject&) { done = ok = true; },
            [&](QString code) {
                done = true;
                if (error)
                    *error = code;
            });
        return QTest::qWaitFor([&] { return done; }, 10000) && ok;
    }
};

// Lists the operations in the order the server recorded them, starting at an index taken earlier
// from the size of the same list. Requests from all clients of the server are included.
QStringList opsSince(TestServer& server, qsizetype from)
{
    QStringList ops;
    const QList<QJsonObject>& seen = server.hooks().requests();
    for (qsizetype i = from; i < seen.size(); ++i)
        ops.append(seen.at(i).value(QStringLiteral("op")).toString());
    return ops;
}

}

class TestContacts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Request, accept, pinned keys, block and unblock between two real accounts.
    void twoAccountsBecomeFriendsAndBlock()
    {
        TestServer server;
        QVERIFY(server.ok());
        Peer alice(server, QStringLiteral("alice"), Peer::SignIn::Real);
        Peer bob(server, QStringLiteral("bob"), Peer::SignIn::Real);
        QVERIFY(!alice.uid.isEmpty() && !bob.uid.isEmpty());

        QVERIFY(alice.sendRequest(bob.uid));
        QVERIFY(bob.refreshed());
        QCOMPARE(uids(bob.client.requests()), QStringList{alice.uid});
        // A request that has not been accepted must show up in the requests alone.
        QVERIFY(bob.client.friends().isEmpty());

        bob.client.acceptFriend(alice.uid); // its reply starts the refresh
        QTRY_COMPARE(uids(bob.client.friends()), QStringList{alice.uid});
        QVERIFY(bob.client.requests().isEmpty());
        QVERIFY(alice.refreshed());
        QCOMPARE(uids(alice.client.friends()), QStringList{bob.uid});

        // Each side pinned the other's first device key, and the row serves as a recipient profile.
        QCOMPARE(pins(alice.client).value(bob.uid).toString(), bob.client.publicKey());
        QCOMPARE(pins(bob.client).value(alice.uid).toString(), alice.client.publicKey());
        QCOMPARE(alice.client.friends().at(0).toObject().value(QStringLiteral("devices")).toArray(),
                 QJsonArray{bob.client.publicKey()});

        // blockUser() takes an identity that is looked up first. The prefix names the account by
        // uid where a bare word would be taken as a username.
        alice.client.blockUser(QStringLiteral("uid:") + bob.uid);
        QTRY_COMPARE(uids(alice.client.blocked()), QStringList{bob.uid});
        // Blocking marks the lists as not loaded and starts a reload. The empty friend list means
        // something only after that reload, since the list also reads as empty while it is
        // invalid.
        QTRY_VERIFY(alice.idle() && alice.access.contactsLoaded());
        QVERIFY(alice.client.friends().isEmpty()); // hidden while blocked

        QString error;
        QVERIFY(!bob.sendRequest(alice.uid, &error));
        // The refusal arrives twice: as a code for the caller's callback and as a translated
        // message through failed().
        QCOMPARE(error, QStringLiteral("blocked"));
        QCOMPARE(bob.lastFailure(), blockedByPeer);

        // The local row stays until the contacts reply that follows the unblock replaces the list.
        const qsizetype contactsAsked = server.hooks().requests(QStringLiteral("contacts")).size();
        // The delay opens a window of half a second in which the old row can be observed. With an
        // immediate reply the list could already be replaced when it is read.
        server.hooks().setDelay(QStringLiteral("contacts"), 500);
        alice.client.unblockUser(bob.uid);
        // Both clients' poll ticks ask for contacts too: count only that one more came.
        QTRY_VERIFY(server.hooks().requests(QStringLiteral("contacts")).size() > contactsAsked);
        QCOMPARE(uids(alice.client.blocked()), QStringList{bob.uid});
        QTRY_VERIFY(alice.idle() && alice.access.contactsLoaded());
        QVERIFY(alice.client.blocked().isEmpty());
        QCOMPARE(uids(alice.client.friends()), QStringList{bob.uid});

        // The spy was emptied after sign-in, so this covers the whole exchange on this side.
        QVERIFY(alice.failed.isEmpty());
    }

    void aChangedKeyStoresNothing()
    {
        TestServer server;
        Peer alice(server, QStringLiteral("alice"));
        // The first sight of u-bob pins k(5). The reply leaves out "blocked", which is allowed
        // while the store has no such list.
        server.hooks().setReply(QStringLiteral("contacts"),
                                contactsReply(QJsonArray{contact(QStringLiteral("u-bob"), k(5))}, QJsonArray()));
        QVERIFY(alice.refreshed());
        QCOMPARE(pins(alice.client).value(QStringLiteral("u-bob")).toString(), k(5));
        const QJsonObject before = alice.client.accountStore();

        // The new friend comes before the changed key on purpose. A client that stored pins row by
        // row would already have kept u-carol by the time it reached u-bob, and the comparison of
        // the whole store would show it.
        server.hooks().setReply(QStringLiteral("contacts"),
                                contactsReply(QJsonArray{contact(QStringLiteral("u-carol"), k(7)),
                                                         contact(QStringLiteral("u-bob"), k(6))},
                                              QJsonArray(), QJsonArray()));
        QVERIFY(alice.refreshed());
        QCOMPARE(alice.lastFailure(), keyChanged);
        QCOMPARE(alice.client.accountStore(), before); // not even the new friend's pin
    }

    void refusedReplies_data()
    {
        // The stored members are seeded before the refresh, and the message is what failed() must
        // carry. A wrong shape of a list counts as damaged data, while a wrong uid or key inside a
        // row counts as a changed key.
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");

        const QJsonArray none;
        const QJsonArray good{contact(QStringLiteral("u-bob"), k(5))};
        QTest::newRow("friends not an array") << QJsonObject() << contactsReply(QJsonObject(), none) << damaged;
        QTest::newRow("requests missing") << QJsonObject()
                                          << QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("friends"), good}}
                                          << damaged;
        // Leaving out "blocked" is fine until a store holds that list; from then on its absence is
        // refused, so a reply cannot silently drop the blocks.
        QTest::newRow("blocked dropped once stored")
            << QJsonObject{{QStringLiteral("blocked"), none}} << contactsReply(good, none) << damaged;
        QTest::newRow("blocked not an array") << QJsonObject() << contactsReply(good, none, QStringLiteral("x")) << damaged;
        QTest::newRow("empty uid") << QJsonObject() << contactsReply(QJsonArray{contact(QString(), k(5))}, none) << keyChanged;
        QTest::newRow("row not an object") << QJsonObject() << contactsReply(QJsonArray{QStringLiteral("u-bob")}, none)
                                           << keyChanged;
        // This is valid base64 but decodes to one byte less than the 32 a key needs.
        QTest::newRow("31-byte key")
            << QJsonObject()
            << contactsReply(QJsonArray{contact(QStringLiteral("u-bob"), QString::fromLatin1(QByteArray(31, 'a').toBase64()))},
                             none)
            << keyChanged;
        // Replacing one character keeps the text length of a good key, so a check of the length
        // alone would let it through.
        QTest::newRow("key not base64")
            << QJsonObject() << contactsReply(QJsonArray{contact(QStringLiteral("u-bob"), k(5).replace(3, 1, u'!'))}, none)
            << keyChanged;
        QTest::newRow("key not text") << QJsonObject() << contactsReply(QJsonArray{contact(QStringLiteral("u-bob"), 5)}, none)
                                      << keyChanged;
        // No pin was stored beforehand: the friends list gives k(5) and the request gives k(6) for
        // the same uid. Rows must therefore be checked against each other as well as against the
        // store.
        QTest::newRow("request against a friend's pin in the same reply")
            << QJsonObject() << contactsReply(good, QJsonArray{contact(QStringLiteral("u-bob"), k(6))}) << keyChanged;
        // Blocked rows are held to the pins too, here k(8) in the store against k(9) in the reply,
        // although the friends in the same reply are acceptable.
        QTest::newRow("blocked row against a stored pin")
            << QJsonObject{{QStringLiteral("pins"), QJsonObject{{QStringLiteral("u-eve"), k(8)}}}}
            << contactsReply(good, none, QJsonArray{contact(QStringLiteral("u-eve"), k(9))}) << keyChanged;
    }
    void refusedReplies()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);

        TestServer server;
        Peer alice(server, QStringLiteral("alice"));
        alice.seed(stored);
        // Taken after seeding, so the comparison below isolates what the refused reply changed.
        const QJsonObject before = alice.client.accountStore();
        server.hooks().setReply(QStringLiteral("contacts"), reply);
        QVERIFY(alice.refreshed());
        QCOMPARE(alice.lastFailure(), message);
        QCOMPARE(alice.client.accountStore(), before);
        QVERIFY(!alice.access.contactsLoaded());
        // Nothing past the contacts reply ran, and the next tick may try again.
        QVERIFY(server.hooks().requests(QStringLiteral("device_list")).isEmpty());
        // The second run shows that a refusal releases the in-flight flag. The count of two that
        // follows is one request for each run, with no automatic retry in between.
        QVERIFY(alice.refreshed());
        QCOMPARE(server.hooks().requests(QStringLiteral("contacts")).size(), 2);
    }

    void storesTheListsAsSent()
    {
        TestServer server;
        Peer alice(server, QStringLiteral("alice"));
        const QJsonArray friends{contact(QStringLiteral("u-bob"), k(5), {{QStringLiteral("remark"), QStringLiteral("B")}})};
        // The member "extra" has no meaning to the test; it shows that rows are stored whole, not
        // reduced to known members.
        const QJsonArray requests{contact(QStringLiteral("u-carol"), k(6), {{QStringLiteral("extra"), 1}})};
        server.hooks().setReply(QStringLiteral("contacts"),
                                contactsReply(friends, requests, {}, {{QStringLiteral("friendRevision"), 4}}));
        QVERIFY(alice.refreshed());

        const QJsonObject store = alice.client.accountStore();
        QCOMPARE(store.value(QStringLiteral("friends")).toArray(), friends);
        QCOMPARE(store.value(QStringLiteral("requests")).toArray(), requests);
        QVERIFY(!store.contains(QStringLiteral("blocked"))); // never sent, so never required
        // The reply carries no avatar, and the store records that as an empty string instead of
        // leaving the member out.
        QCOMPARE(store.value(QStringLiteral("selfAvatar")), QJsonValue(QString()));
        // A key is pinned as soon as its account appears in a request, before any friendship
        // exists.
        QCOMPARE(pins(alice.client).value(QStringLiteral("u-carol")).toString(), k(6));
        QCOMPARE(alice.access.friendRevision(), 4);
        QCOMPARE(alice.client.friends(), friends);
        QCOMPARE(uids(alice.client.requests()), QStringList{QStringLiteral("u-carol")});

        // This reply has no revision, and the earlier 4 must not linger: the value goes back to
        // -1, which stands for none.
        server.hooks().setReply(QStringLiteral("contacts"), contactsReply(friends, requests));
        QVERIFY(alice.refreshed());
        QCOMPARE(alice.access.friendRevision(), -1);
    }

    // The lists become readable with the first reply of a session even when the store holds
    // them already, so the screens must hear of it.
    void theFirstReplyAnnouncesTheLists()
    {
        TestServer server;
        Peer alice(server, QStringLiteral("alice"));
        const QJsonArray friends{contact(QStringLiteral("u-bob"), k(5))};
        server.hooks().setReply(QStringLiteral("contacts"), contactsReply(friends, QJsonArray(), QJsonArray()));
        // The seed matches what the reply will store, down to the empty avatar and the pin. The
        // store therefore stays the same, and a signal from the contacts step can come only from
        // the lists becoming readable.
        alice.seed({{QStringLiteral("friends"), friends},
                    {QStringLiteral("requests"), QJsonArray()},
                    {QStringLiteral("blocked"), QJsonArray()},
                    {QStringLiteral("selfAvatar"), QString()},
                    {QStringLiteral("pins"), QJsonObject{{QStringLiteral("u-bob"), k(5)}}}});
        // The seeded lists stay hidden until a reply has confirmed them in this session.
        QVERIFY(alice.client.friends().isEmpty());
        // Later steps of the cascade (devices, the withdrawal log, the stranger inbox) announce
        // their own first loads; the contacts step must announce before it chains to them.
        int fromContactsStep = 0;
        // An emission counts only if the friends are already readable and the server has not yet
        // seen a device list request. That separates the contacts step from the steps chained
        // after it.
        connect(&alice.client, &ChatClient::changed, this, [&] {
            if (alice.client.friends() == friends && server.hooks().requests(QStringLiteral("device_list")).isEmpty())
                ++fromContactsStep;
        });
        QVERIFY(alice.refreshed());
        QCOMPARE(fromContactsStep, 1);
        QCOMPARE(alice.client.friends(), friends);
        // The steps the first run chained announce their own first loads: those are not the
        // second run's.
        QVERIFY(Accounts::settled(alice.client));

        // From here on the lists are loaded and the reply is identical, so a refresh has nothing
        // to announce.
        alice.changed.clear();
        QVERIFY(alice.refreshed());
        QCOMPARE(alice.changed.size(), 0);
    }

    void theCascadeRunsInOrder_data()
    {
        // The stored revision is compared with the one in the reply: 3 against 2 allows a request
        // for the friend log, while 3 against 3 or no revision at all forbids it. A true in the
        // last column only permits the request; the test does not demand it.
        QTest::addColumn<QJsonValue>("revision");
        QTest::addColumn<int>("storedRevision");
        QTest::addColumn<bool>("activity");

        QTest::newRow("new friend revision") << QJsonValue(3) << 2 << true;
        QTest::newRow("revision already loaded") << QJsonValue(3) << 3 << false;
        QTest::newRow("no friend revision") << QJsonValue() << 2 << false;
    }
    void theCascadeRunsInOrder()
    {
        QFETCH(QJsonValue, revision);
        QFETCH(int, storedRevision);
        QFETCH(bool, activity);

        TestServer server;
        Peer alice(server, QStringLiteral("alice"));
        alice.seed({{QStringLiteral("activityRevision"), storedRevision}});
        QJsonObject more;
        if (!revision.isNull()) {
            more.insert(QStringLiteral("friendRevision"), revision);
            // The log agrees with the list, or its answer would ask for a second cascade.
            server.hooks().setReply(QStringLiteral("friend_activity"),
                                    {{QStringLiteral("ok"), true}, {QStringLiteral("revision"), revision},
                                     {QStringLiteral("rows"), QJsonArray()}, {QStringLiteral("more"), false}});
        }
        server.hooks().setReply(QStringLiteral("contacts"), contactsReply(QJsonArray(), QJsonArray(), {}, more));

        // Remembers how many requests came before, so that only those after this point are put in
        // order.
        const qsizetype from = server.hooks().requests().size();
        QVERIFY(alice.refreshed());
        // What each step sends, in the order the steps run; steps whose feature has not landed
        // yet send nothing, and the rest must still keep their places.
        const QStringList order{QStringLiteral("contacts"),  QStringLiteral("friend_activity"),
                                QStringLiteral("device_list"), QStringLiteral("recalls"),
                                QStringLiteral("stranger_inbox"), QStringLiteral("groups"),
                                QStringLiteral("sync")};
        // Operations outside the expected order are skipped, because they say nothing about the
        // sequence of the steps.
        QStringList seen;
        for (const QString& op : opsSince(server, from))
            if (order.contains(op))
                seen.append(op);
        // This also fails on an empty list, on which the loop below would pass without comparing
        // anything.
        QVERIFY2(seen.startsWith(QStringLiteral("contacts")), qPrintable(seen.join(u' ')));
        QVERIFY2(seen.contains(QStringLiteral("device_list")), qPrintable(seen.join(u' ')));
        // Positions must strictly rise. Contacts, device_list, groups gives 0, 2, 5 and passes,
        // while a repeated operation fails just like one out of place.
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY2(order.indexOf(seen.at(i - 1)) < order.indexOf(seen.at(i)), qPrintable(seen.join(u' ')));
        if (!activity)
            QVERIFY(!seen.contains(QStringLiteral("friend_activity")));
        QCOMPARE(alice.access.friendRevision(), revision.isNull() ? -1 : revision.toInteger());
    }

    void invalidationRestartsARunningRefresh()
    {
        TestServer server;
        Peer alice(server, QStringLiteral("alice"));
        const QJsonArray friends{contact(QStringLiteral("u-bob"), k(5))};
        server.hooks().setReply(QStringLiteral("contacts"), contactsReply(friends, QJsonArray(), QJsonArray()));
        QVERIFY(alice.refreshed());
        QCOMPARE(alice.client.friends(), friends);
        const qsizetype asked = server.hooks().requests(QStringLiteral("contacts")).size();

        // Holding the reply back for 300 ms ensures that the invalidation falls while the refresh
        // is still waiting for its answer.
        server.hooks().setDelay(QStringLiteral("contacts"), 300);
        alice.client.refresh();
        // Emptied after refresh() so that the single signal counted below belongs to the
        // invalidation.
        alice.changed.clear();
        alice.client.invalidateContacts();
        QCOMPARE(alice.changed.size(), 1);
        // The lists become unreadable at once, without waiting for the new reply.
        QVERIFY(alice.client.friends().isEmpty());

        // The reply of the older refresh is dropped and asked for again.
        QTRY_COMPARE(server.hooks().requests(QStringLiteral("contacts")).size(), asked + 2);
        QTRY_VERIFY(alice.idle());
        // The repeated request has restored the list, so dropping the older answer lost nothing.
        QCOMPARE(alice.client.friends(), friends);
    }

    // A refresh asked for while one is under way is not lost: the run under way was answered
    // before the change, so the cascade runs once more when it ends.
    void turnedAwayRefreshRunsAgain()
    {
        TestServer server;
        Peer alice(server, QStringLiteral("alice"));
        const QJsonArray before{contact(QStringLiteral("u-bob"), k(5))};
        const QJsonArray after{contact(QStringLiteral("u-bob"), k(5)), contact(QStringLiteral("u-dan"), k(9))};
        server.hooks().setReply(QStringLiteral("contacts"), contactsReply(before, QJsonArray(), QJsonArray()));
        QVERIFY(alice.refreshed());
        const qsizetype asked = server.hooks().requests(QStringLiteral("contacts")).size();

        server.hooks().setDelay(QStringLiteral("contacts"), 300);
        alice.client.refresh();
        // The first request must have reached the server before the scripted reply changes, and
        // the second refresh must come before the delayed answer. Only then is the second one
        // turned away by a run that knows the older list.
        QTRY_COMPARE(server.hooks().requests(QStringLiteral("contacts")).size(), asked + 1);
        server.hooks().setReply(QStringLiteral("contacts"), contactsReply(after, QJsonArray(), QJsonArray()));
        alice.client.refresh();
        QTRY_COMPARE(server.hooks().requests(QStringLiteral("contacts")).size(), asked + 2);
        QTRY_VERIFY(alice.idle());
        QCOMPARE(alice.client.friends(), after);
        // Checked again once idle: the waiting refresh causes exactly one more run, and that run
        // does not set off another.
        QCOMPARE(server.hooks().requests(QStringLiteral("contacts")).size(), asked + 2);
    }

    void blockChecksTheLookedUpAccount_data()
    {
        QTest::addColumn<QJsonObject>("lookup");
        QTest::addColumn<QString>("message"); // empty: the block is sent

        // A missing uid, a uid that is not text and an empty uid are all reported as an account
        // not found, even though the key beside them is well formed.
        QTest::newRow("no uid") << QJsonObject{{QStringLiteral("username"), QStringLiteral("bob")}, {QStringLiteral("key"), k(5)}}
                                << notFound;
        QTest::newRow("uid not text") << QJsonObject{{QStringLiteral("uid"), 42}, {QStringLiteral("key"), k(5)}} << notFound;
        QTest::newRow("empty uid") << QJsonObject{{QStringLiteral("uid"), QString()}, {QStringLiteral("key"), k(5)}} << notFound;
        // The uid is generated for each run, so the table holds a marker that the test replaces
        // with the real one.
        QTest::newRow("own uid") << QJsonObject{{QStringLiteral("uid"), QStringLiteral("$self")}, {QStringLiteral("key"), k(5)}}
                                 << ownAccount;
        QTest::newRow("key against the pin")
            << QJsonObject{{QStringLiteral("uid"), QStringLiteral("u-bob")}, {QStringLiteral("key"), k(6)}} << keyChanged;
        // For a pinned account a missing key is refused like a different one; treating it as
        // unknown would let a lookup bypass the pin. An account without a pin is accepted with the
        // key it brings.
        QTest::newRow("no key against the pin") << QJsonObject{{QStringLiteral("uid"), QStringLiteral("u-bob")}} << keyChanged;
        QTest::newRow("pinned key") << QJsonObject{{QStringLiteral("uid"), QStringLiteral("u-bob")}, {QStringLiteral("key"), k(5)}}
                                    << QString();
        QTest::newRow("not pinned yet")
            << QJsonObject{{QStringLiteral("uid"), QStringLiteral("u-dan")}, {QStringLiteral("key"), k(9)}} << QString();
    }
    void blockChecksTheLookedUpAccount()
    {
        QFETCH(QJsonObject, lookup);
        QFETCH(QString, message);

        TestServer server;
        Peer alice(server, QStringLiteral("alice"));
        // The replacement has to happen before the reply is scripted, since the lookup object is
        // what the server will return.
        if (lookup.value(QStringLiteral("uid")) == QJsonValue(QStringLiteral("$self")))
            lookup.insert(QStringLiteral("uid"), alice.uid);
        alice.seed({{QStringLiteral("pins"), QJsonObject{{QStringLiteral("u-bob"), k(5)}}}});
        lookup.insert(QStringLiteral("ok"), true);
        server.hooks().setReply(QStringLiteral("lookup"), lookup);
        server.hooks().setReply(QStringLiteral("block"), QJsonObject{{QStringLiteral("ok"), true}});
        server.hooks().setDelay(QStringLiteral("contacts"), 5000); // keeps the server's list away

        // Attached before the call so that a request is counted when the client begins it, even if
        // it has not reached the server.
        ClientRequests began(alice.client);
        alice.client.blockUser(QStringLiteral("bob"));
        if (message.isEmpty()) {
            // The row appears from the client's own handling of the block, as the server's list is
            // still held back.
            QTRY_COMPARE(uids(alice.client.blocked()).size(), 1);
            const QList<QJsonObject> sent = server.hooks().requests(QStringLiteral("block"));
            QCOMPARE(sent.size(), 1);
            // The block names the uid from the lookup, not the word "bob" that was typed.
            QCOMPARE(sent.first().value(QStringLiteral("peer")), lookup.value(QStringLiteral("uid")));
            QVERIFY(alice.failed.isEmpty());
        } else {
            QTRY_COMPARE(alice.lastFailure(), message);
            QCOMPARE(began.begun(QStringLiteral("block")), 0);
            // The store had no blocked list at the start, so even an empty one would show that a
            // refused block had written something.
            QVERIFY(!alice.client.accountStore().contains(QStringLiteral("blocked")));
        }
        // In both branches the text given to blockUser() reaches the lookup unchanged.
        QCOMPARE(server.hooks().requests(QStringLiteral("lookup")).first().value(QStringLiteral("identity")),
                 QJsonValue(QStringLiteral("bob")));
    }

    void blockingDropsWhatWasQueued_data()
    {
        // Tells whether the account is already in the blocked list. The expected result is the
        // same in both cases: one row, with no duplicate.
        QTest::addColumn<bool>("listed");
        QTest::newRow("first block") << false;
        QTest::newRow("already listed") << true;
    }
    void blockingDropsWhatWasQueued()
    {
        QFETCH(bool, listed);
        TestServer server;
        Peer alice(server, QStringLiteral("alice"));
        const QString bob = QStringLiteral("u-bob"), carol = QStringLiteral("u-carol");
        auto to = [](const QString& peer, const QString& status, const QString& id) {
            return QJsonObject{{QStringLiteral("to"), peer}, {QStringLiteral("status"), status}, {QStringLiteral("id"), id}};
        };
        const QJsonObject bobRow{{QStringLiteral("uid"), bob}, {QStringLiteral("username"), QStringLiteral("bob")},
                                 {QStringLiteral("key"), k(5)}};
        // Each queue holds one entry for bob and one for carol, so the test sees both that bob's
        // are dropped and that carol's are kept. The messages add an accepted one to bob, which
        // was already delivered to the server's care and must keep its status.
        alice.seed({{QStringLiteral("blocked"), listed ? QJsonArray{bobRow} : QJsonArray()},
                    {QStringLiteral("outbox"), QJsonArray{QJsonObject{{QStringLiteral("peer"), bob}},
                                                          QJsonObject{{QStringLiteral("peer"), carol}}}},
                    {QStringLiteral("strangerOutbox"), QJsonArray{QJsonObject{{QStringLiteral("peer"), bob}},
                                                                  QJsonObject{{QStringLiteral("peer"), carol}}}},
                    {QStringLiteral("strangerInbox"), QJsonArray{QJsonObject{{QStringLiteral("uid"), bob}},
                                                                 QJsonObject{{QStringLiteral("uid"), carol}}}},
                    {QStringLiteral("messages"),
                     QJsonArray{to(bob, QStringLiteral("pending"), QStringLiteral("a")),
                                to(bob, QStringLiteral("accepted"), QStringLiteral("b")),
                                to(carol, QStringLiteral("pending"), QStringLiteral("c"))}}});

        // The lookup answers with more than is kept: "ok" and "devices" must not end up in the
        // stored row.
        QJsonObject lookup = bobRow;
        lookup.insert(QStringLiteral("ok"), true);
        lookup.insert(QStringLiteral("devices"), QJsonArray{k(5)});
        server.hooks().setReply(QStringLiteral("lookup"), lookup);
        server.hooks().setReply(QStringLiteral("block"), QJsonObject{{QStringLiteral("ok"), true}});
        server.hooks().setDelay(QStringLiteral("contacts"), 5000); // keeps the server's list away

        alice.client.blockUser(QStringLiteral("bob"));
        // Reads the store anew on each call, as a copy taken once would never show the change
        // awaited below.
        const auto messages = [&] { return alice.client.accountStore().value(QStringLiteral("messages")).toArray(); };
        // The first message turning to failed marks the point at which the block has been handled;
        // the snapshot taken after it is then complete.
        QTRY_COMPARE(messages().at(0).toObject().value(QStringLiteral("status")).toString(), QStringLiteral("failed"));

        const QJsonObject store = alice.client.accountStore();
        QCOMPARE(store.value(QStringLiteral("blocked")).toArray(), QJsonArray{bobRow}); // the three members, once
        const QJsonArray onlyCarol{QJsonObject{{QStringLiteral("peer"), carol}}};
        QCOMPARE(store.value(QStringLiteral("outbox")).toArray(), onlyCarol);
        QCOMPARE(store.value(QStringLiteral("strangerOutbox")).toArray(), onlyCarol);
        const QJsonArray carolOnly{QJsonObject{{QStringLiteral("uid"), carol}}};
        QCOMPARE(store.value(QStringLiteral("strangerInbox")).toArray(), carolOnly);
        // Only the pending message to the blocked account changes. It gains an error member with
        // the same code the server uses for a refused contact.
        QJsonObject failed = to(bob, QStringLiteral("failed"), QStringLiteral("a"));
        failed.insert(QStringLiteral("error"), QStringLiteral("blocked"));
        QCOMPARE(messages(), (QJsonArray{failed, to(bob, QStringLiteral("accepted"), QStringLiteral("b")),
                                         to(carol, QStringLiteral("pending"), QStringLiteral("c"))}));
        // The lists are invalid until the delayed reply arrives, so the friends read as empty. The
        // blocked list is the exception and stays readable.
        QVERIFY(!alice.access.contactsLoaded());
        QVERIFY(alice.client.friends().isEmpty());
        QCOMPARE(uids(alice.client.blocked()), QStringList{bob}); // readable while the lists reload
        QVERIFY(alice.failed.isEmpty());
    }

    // The numbers select the branch of the switch in signedOutRefusals() and must be kept in step
    // with it.
    void signedOutRefusals_data()
    {
        QTest::addColumn<int>("action");
        QTest::newRow("accept") << 0;
        QTest::newRow("reject") << 1;
        QTest::newRow("block") << 2;
        QTest::newRow("unblock") << 3;
    }
    void formerFriendsKeepTheirHistory_data()
    {
        QTest::addColumn<bool>("retired");
        QTest::newRow("the friend retired the account") << true;
        QTest::newRow("the friend ended the friendship") << false;
    }

    // A friend leaving the list takes nothing of the history with it. A retired account's
    // conversation stays listed, marked, across later refreshes; an ended friendship's is not
    // listed. Neither shows the lookup that tells them apart.
    void formerFriendsKeepTheirHistory()
    {
        QFETCH(bool, retired);
        // Supplies two accounts that are already friends, with both clients signed in to the same
        // server.
        FriendPair pair;
        QVERIFY(pair.ready());
        // Counts the messages from bob in alice's store, where the history lives whether or not
        // the conversation is listed.
        const auto fromBob = [&] {
            qsizetype n = 0;
            for (const QJsonValue& v : pair.alice.client.accountStore().value(QStringLiteral("messages")).toArray())
                n += v.toObject().value(QStringLiteral("from")).toString() == pair.bob.uid ? 1 : 0;
            return n;
        };
        // Returns an empty object when there is no such conversation. It searches again on each
        // call, so the retrying checks below can wait for a row to appear.
        const auto bobRow = [&] {
            for (const QJsonValue& v : pair.alice.client.conversations())
                if (v.toObject().value(QStringLiteral("id")).toString() == pair.bob.uid)
                    return v.toObject();
            return QJsonObject();
        };
        QVERIFY(pair.bob.client.sendText(pair.alice.uid, QStringLiteral("晚安"), QString(), QString()));
        // An empty outbox shows that the message has left bob's client; syncing alice earlier
        // could miss it.
        QTRY_VERIFY(pair.bob.outbox().isEmpty());
        QVERIFY(FriendPair::sync(pair.alice));
        QCOMPARE(fromBob(), 1);

        if (retired) { // what "account_delete" leaves behind
            Contacts::forget(pair.server.state(), pair.bob.uid);
            AccountRecords::remove(pair.server.state(), pair.bob.uid);
        } else {
            pair.bob.client.deleteFriend(pair.alice.uid);
            // Waits for bob's own reloaded list, so the server has dealt with the deletion before
            // alice asks for hers.
            QTRY_VERIFY(pair.bob.access.contactsLoaded() && pair.bob.client.friends().isEmpty());
        }
        QVERIFY(FriendPair::sync(pair.alice));
        QVERIFY(pair.alice.client.friends().isEmpty());
        // In both cases alice's list merely lacks bob. The lookup is what tells a retired account
        // from an ended friendship, so it must have been sent before the results are compared.
        QTRY_VERIFY(!pair.server.hooks().requests(QStringLiteral("lookup")).isEmpty());
        if (retired) {
            QTRY_VERIFY(!bobRow().isEmpty());
            // The row keeps the old username with a suffix for the retired account and still
            // previews the last message, although the server no longer knows the account.
            QCOMPARE(bobRow().value(QStringLiteral("retired")), QJsonValue(true));
            QCOMPARE(bobRow().value(QStringLiteral("name")).toString(), QString::fromUtf8("bob（已注销）"));
            QCOMPARE(bobRow().value(QStringLiteral("preview")).toString(), QString::fromUtf8("晚安"));
        } else {
            // Once the lookup has found the account alive, the note kept for it under
            // "formerFriends" is removed and no row is shown.
            QTRY_VERIFY(!pair.alice.client.accountStore().contains(QStringLiteral("formerFriends")));
            QVERIFY(bobRow().isEmpty());
        }
        // Settled, the row asks the server nothing more.
        const qsizetype lookups = pair.server.hooks().requests(QStringLiteral("lookup")).size();
        // A further sync must leave the outcome as it is: the row is present only for the retired
        // account, the message is still stored and the number of lookups has not grown.
        QVERIFY(FriendPair::sync(pair.alice));
        QCOMPARE(bobRow().isEmpty(), !retired);
        QCOMPARE(fromBob(), 1);
        QCOMPARE(pair.server.hooks().requests(QStringLiteral("lookup")).size(), lookups);
        QVERIFY2(pair.alice.failed.isEmpty(), qPrintable(pair.alice.lastFailure()));
    }

    void signedOutRefusals()
    {
        QFETCH(int, action);
        TestServer server;
        TempProfile profile;
        ChatClient client;
        server.configure(client);
        QSignalSpy failed(&client, &ChatClient::failed);
        const QString peer = QStringLiteral("100000000001");
        // Watches from before the action, so the final check covers the refused action and the
        // refresh after it together.
        ClientRequests began(client);
        switch (action) {
        case 0: client.acceptFriend(peer); break;
        case 1: client.rejectFriend(peer); break;
        case 2: client.blockUser(peer); break;
        case 3: client.unblockUser(peer); break;
        }
        // There is no waiting here: the refusal is expected before the call returns, since no
        // request is made that could be answered later.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toString(), signInFirst);
        // A refresh without a session does nothing, and unlike the four actions it is not expected
        // to start any request or need an answer.
        client.refresh();
        QCOMPARE(began.begun(), QStringList());
    }

    // A refused answer is shown by the reply handling and refreshes nothing.
    void aStaleAnswerIsReported()
    {
        TestServer server;
        Peer alice(server, QStringLiteral("alice"));
        Peer bob(server, QStringLiteral("bob"));
        ClientRequests began(alice.client);
        // Bob has sent no friend request, so there is nothing to reject and the server refuses the
        // call.
        alice.client.rejectFriend(bob.uid);
        QTRY_COMPARE(began.answered(QStringLiteral("reject")), 1);
        QCOMPARE(alice.lastFailure(), requestChanged);
        // The observer belongs to alice's client alone, so requests from bob's client cannot
        // disturb the count.
        QCOMPARE(began.begun(QStringLiteral("contacts")), 0);
        QCOMPARE(server.hooks().requests(QStringLiteral("reject")).first().value(QStringLiteral("peer")),
                 QJsonValue(bob.uid));
    }
};

// Runs the tests under a QCoreApplication, which gives sockets and timers an event loop without
// needing a display. The moc output is included after it because the Q_OBJECT class is defined in
// a source file.
QTEST_GUILESS_MAIN(TestContacts)
#include "tst_contacts.moc"
