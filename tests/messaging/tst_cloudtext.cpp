/*
 * Checks how a sent text message also yields archive copies, sealed for the recovery keys of its
 * participants. It starts with the choice of message members that go into a copy, then follows
 * real sends from a client through the server to the stored archive items. Other tests call the
 * client's attach step directly with hand-made recipient rows and account stores, or send
 * hand-made requests to the server. The state that links these steps is the client's
 * "historyPins", which holds the recovery key a copy was last sealed for, by uid. A friend's key
 * has to be vouched for by a message from that friend, or already be pinned, before a copy is made
 * for them.
 */
#include "server/archive.h"
#include "server/messagelog.h"
#include "core/base64.h"
#include "core/chatclient.h"
#include "core/messagebox.h"
#include "messaging/cloudtext.h"
#include "server/accountrecords.h"
#include "tests/support/directpeer.h"
#include "tests/support/recoverykeys.h"
#include "tests/support/testclock.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Compared character for character with the client's last failure in the row where the pinned key
// and the listed key differ, so a change of wording in the client must be made here too.
const QString keyChanged = QStringLiteral("账户恢复公钥已变化，旧核验关系已停止用于云端归档。");

// Two friends with recovery keys, their clients signed in as a sign-in leaves them.
struct Friends {
    // Members are built in this order and destroyed in reverse, so the server exists before both
    // peers that take a reference to it and outlives them.
    TestClock clock;
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};
    RecoveryKey aliceRecovery, bobRecovery;

    // Keys and friendship go to the server first and the refreshes come last, so that both clients
    // pick them up. Tests that need recovery keys must call this and stop on false;
    // serverChecksArchive leaves it out because it never seals anything.
    bool ready()
    {
        aliceRecovery.install(server, alice);
        bobRecovery.install(server, bob);
        DirectPeer::befriend(server, alice.uid, bob.uid);
        return server.ok() && alice.refreshed() && bob.refreshed() && !alice.client.friends().isEmpty();
    }
    // Matches by message id alone, whoever owns the item, so one message between two friends gives
    // up to two entries here.
    QJsonArray items(const QString& id)
    {
        QJsonArray out;
        for (const QJsonValue& v : Archive::items(server.state()))
            if (v.toObject().value(QStringLiteral("id")).toString() == id)
                out.append(v);
        return out;
    }
};

// Relies on the newest message standing last in the "messages" array, so call it straight after a
// send and before anything else can reach that account.
QString lastId(const DirectPeer& peer)
{
    return peer.client.accountStore().value(QStringLiteral("messages")).toArray().last().toObject().value(QStringLiteral("id")).toString();
}

}

// Qt Test calls each _data function before its test and then runs the test once per row, so every
// row builds its own server and clients. The recovery keys are members because a row stores a
// public key that the test body later has to match with the same key's secret.
class TestCloudText : public QObject {
    Q_OBJECT

    // Made once: _data rows name them.
    RecoveryKey ownKey, peerKey, otherKey;

private Q_SLOTS:
    void textFields_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<bool>("archived");
        const QJsonObject base{{QStringLiteral("text"), QStringLiteral("hi")}};
        // Adds a single member to a message that would otherwise be archived, so the outcome of
        // the row can only come from that member.
        const auto with = [&](const char* key, const QJsonValue& value) {
            QJsonObject m = base;
            m.insert(QLatin1String(key), value);
            return m;
        };
        QTest::newRow("plain") << base << true;
        // The size limit counts UTF-8 bytes, not characters: U+00E9 takes two bytes, so 4096 of
        // them make exactly 8192 and still pass.
        QTest::newRow("8192 bytes") << QJsonObject{{QStringLiteral("text"), QString(4096, QChar(0xe9))}} << true;
        // One ASCII letter more gives 2 * 4096 + 1 = 8193 bytes, though the text has just 4097
        // characters.
        QTest::newRow("8193 bytes")
            << QJsonObject{{QStringLiteral("text"), QString(QString(4096, QChar(0xe9)) + u'a')}} << false;
        QTest::newRow("empty text") << QJsonObject{{QStringLiteral("text"), QString()}} << false;
        QTest::newRow("text not a string") << QJsonObject{{QStringLiteral("text"), 5}} << false;
        QTest::newRow("no text") << QJsonObject{{QStringLiteral("id"), QStringLiteral("x")}} << false;
        // The object is empty on purpose: the presence of the member is enough to keep a message
        // out, whatever it holds.
        QTest::newRow("attachment") << with("attachment", QJsonObject()) << false;
        QTest::newRow("blob") << with("blob", QStringLiteral("b")) << false;
        // As with the attachment, even the value false excludes the message, so the check must be
        // for the member and not for its truth.
        QTest::newRow("local media") << with("localMedia", false) << false;
        QTest::newRow("reaction") << with("kind", QStringLiteral("reaction")) << false;
        QTest::newRow("withdrawn") << with("status", QStringLiteral("retracted")) << false;
        // Together with the row above this shows that the status value matters, not its presence:
        // "retracted" stops archiving while "failed" does not.
        QTest::newRow("failed is still text") << with("status", QStringLiteral("failed")) << true;
    }
    void textFields()
    {
        QFETCH(QJsonObject, message);
        QFETCH(bool, archived);
        // An empty object is how textFields says that a message is not to be archived, so the
        // result must be empty exactly when the row says false.
        QCOMPARE(CloudText::textFields(message).isEmpty(), !archived);
    }

    // Only the six content members travel; identity, delivery and local members stay home.
    void textFieldsKeepOnlyContent()
    {
        const QJsonObject message{{QStringLiteral("v"), 1},
                                  {QStringLiteral("id"), QStringLiteral("m1")},
                                  {QStringLiteral("from"), QStringLiteral("100000000001")},
                                  {QStringLiteral("gid"), QStringLiteral("g1")},
                                  {QStringLiteral("text"), QStringLiteral("hi")},
                                  {QStringLiteral("quoteFrom"), QStringLiteral("100000000002")},
                                  {QStringLiteral("quoteId"), QStringLiteral("q")},
                                  {QStringLiteral("quoteText"), QStringLiteral("old")},
                                  {QStringLiteral("mentions"), QJsonArray{QStringLiteral("*")}},
                                  {QStringLiteral("disappears"), 99},
                                  {QStringLiteral("epoch"), 3},
                                  {QStringLiteral("authorRecovery"), QStringLiteral("k")},
                                  {QStringLiteral("status"), QStringLiteral("accepted")},
                                  {QStringLiteral("seq"), 7},
                                  {QStringLiteral("arrival"), 2}};
        // The quoted text itself is dropped although the quote's author and id stay, so a copy
        // refers to the quoted message without repeating its words.
        const QJsonObject expected{{QStringLiteral("text"), QStringLiteral("hi")},
                                   {QStringLiteral("quoteFrom"), QStringLiteral("100000000002")},
                                   {QStringLiteral("quoteId"), QStringLiteral("q")},
                                   {QStringLiteral("mentions"), QJsonArray{QStringLiteral("*")}},
                                   {QStringLiteral("disappears"), 99},
                                   {QStringLiteral("epoch"), 3}};
        QCOMPARE(CloudText::textFields(message), expected);
        // With the group flag set, the scope is the message's "gid", even though a uid is passed
        // in as well.
        QCOMPARE(CloudText::scopeFor(message, QStringLiteral("100000000001"), true), QStringLiteral("g1"));
        // The payload must run the message through the same selection as textFields; otherwise
        // local members such as "status" would end up inside the sealed copy.
        QCOMPARE(CloudText::payload(QStringLiteral("s"), QStringLiteral("o"), true, message).value(QStringLiteral("body")),
                 QJsonValue(expected));
    }

    // Every participant's copy opens with that participant's recovery secret only, and files the
    // message under the conversation as that participant sees it.
    void copiesOpenForEachOwner_data()
    {
        QTest::addColumn<bool>("selfChat");
        QTest::addColumn<int>("expireSeconds");
        QTest::newRow("to a friend") << false << 0;
        QTest::newRow("self-chat") << true << 0;
        QTest::newRow("disappearing") << false << 30;
    }
    void copiesOpenForEachOwner()
    {
        QFETCH(bool, selfChat);
        QFETCH(int, expireSeconds);
        Friends f;
        QVERIFY(f.ready());
        const QString peer = selfChat ? f.alice.uid : f.bob.uid;
        if (!selfChat) {
            // Bob's own box declares his recovery key first: until then Alice seals him no copy.
            QVERIFY(f.bob.client.sendText(f.alice.uid, QStringLiteral("hi"), QString(), QString()));
            // An empty outbox means that the server has taken Bob's message, so the refresh that
            // follows can bring it to Alice.
            QTRY_VERIFY(f.bob.outbox().isEmpty());
            QVERIFY(f.alice.refreshed());
        }
        // Has to be set before the send, because the message gets its "disappears" time from the
        // option in force when it is sent.
        if (expireSeconds)
            QVERIFY(f.alice.client.setConversationOption(false, peer, QStringLiteral("expireSeconds"), expireSeconds));
        QVERIFY2(f.alice.client.sendText(peer, QStringLiteral("云端 hello"), QString(), QString()),
                 qPrintable(f.alice.lastFailure()));
        const QString id = lastId(f.alice);
        // The record is read only once the outbox is empty: the "accepted" status, "seq" and
        // "created" values compared below belong to a message the server has taken.
        QTRY_VERIFY(f.alice.outbox().isEmpty());
        const QJsonObject sent = f.alice.record(f.alice.uid, id);
        QCOMPARE(sent.value(QStringLiteral("status")).toString(), QStringLiteral("accepted"));

        const QJsonArray items = f.items(id);
        // In a self-chat sender and recipient are the same account, so the two copies fall
        // together into one.
        QCOMPARE(items.size(), selfChat ? 1 : 2);
        // Sealing a copy also pins the key it was sealed for, the sender's own included, so the
        // pins must name exactly the accounts that got one.
        QJsonObject pins{{f.alice.uid, f.aliceRecovery.publicKey}};
        if (!selfChat)
            pins.insert(f.bob.uid, f.bobRecovery.publicKey);
        QCOMPARE(f.alice.client.accountStore().value(QStringLiteral("historyPins")).toObject(), pins);

        // The account key is kept as base64 text, while openRelay takes the raw bytes of the
        // sender's key.
        const QByteArray senderKey = Base64::decodeStrict(f.alice.key);
        QSet<QString> owners;
        for (const QJsonValue& v : items) {
            const QJsonObject item = v.toObject();
            const QString owner = item.value(QStringLiteral("owner")).toString();
            owners.insert(owner);
            const bool mine = owner == f.alice.uid;
            const RecoveryKey& recovery = mine ? f.aliceRecovery : f.bobRecovery;
            // The other party's key serves as the wrong key for this copy. In the self-chat row it
            // is Bob's, who has no part in that conversation.
            const RecoveryKey& stranger = mine ? f.bobRecovery : f.aliceRecovery;
            // Each side files the conversation under the other's uid: Alice's copy has Bob as
            // scope and Bob's copy has Alice. In the self-chat, peer is already Alice's own uid.
            const QString scope = mine ? peer : f.alice.uid;
            const qint64 created = sent.value(QStringLiteral("created")).toInteger();
            QCOMPARE(item.value(QStringLiteral("kind")).toString(), QStringLiteral("archive"));
            QCOMPARE(item.value(QStringLiteral("group")), QJsonValue(false));
            QCOMPARE(item.value(QStringLiteral("key")).toString(), recovery.publicKey);
            QCOMPARE(item.value(QStringLiteral("from")).toString(), f.alice.uid);
            QCOMPARE(item.value(QStringLiteral("scope")).toString(), scope);
            QCOMPARE(item.value(QStringLiteral("seq")), sent.value(QStringLiteral("seq")));
            QCOMPARE(item.value(QStringLiteral("senderKey")).toString(), f.alice.key);
            // Copies of a disappearing message expire with the message. Others last 315360000
            // seconds from creation, which is 3650 days of 86400 seconds.
            QCOMPARE(item.value(QStringLiteral("expires")).toInteger(),
                     expireSeconds ? sent.value(QStringLiteral("disappears")).toInteger() : created + 315360000);

            const QString box = item.value(QStringLiteral("box")).toString();
            // Opening with the wrong secret has to give an empty object; without this check a box
            // that anyone could open would still pass the comparison below.
            QVERIFY(MessageBox::openRelay(box, senderKey, stranger.boxSecret).isEmpty());
            const QJsonObject payload = MessageBox::openRelay(box, senderKey, recovery.boxSecret);
            QJsonObject body{{QStringLiteral("text"), QStringLiteral("云端 hello")}};
            if (expireSeconds)
                body.insert(QStringLiteral("disappears"), sent.value(QStringLiteral("disappears")));
            // The sealed payload repeats the owner, scope, sender and key that the item also shows
            // outside the box. Comparing the whole object proves that both layers agree and that
            // no further member slipped in.
            const QJsonObject expected{{QStringLiteral("purpose"), QStringLiteral("Zendra text archive v1")},
                                       {QStringLiteral("serverId"), AccountRecords::serverId(f.server.state())},
                                       {QStringLiteral("owner"), owner},
                                       {QStringLiteral("group"), false},
                                       {QStringLiteral("scope"), scope},
                                       {QStringLiteral("from"), f.alice.uid},
                                       {QStringLiteral("id"), id},
                                       {QStringLiteral("body"), body},
                                       {QStringLiteral("senderKey"), f.alice.key},
                                       {QStringLiteral("recipientKey"), recovery.publicKey}};
            QCOMPARE(payload, expected);
        }
        // The item count alone would also be satisfied by two copies for Alice, so this asks that
        // Bob owns one exactly when he takes part.
        QCOMPARE(owners.contains(f.bob.uid), !selfChat);
    }

    // The recovery key in Bob's contact row is the server's word: Alice seals Bob no copy until a
    // box of Bob's own declared that key, so a key the server made never gets one.
    void friendKeyWaitsForTheFriendsWord_data()
    {
        QTest::addColumn<bool>("serverMade");
        QTest::newRow("Bob's own key") << false;
        QTest::newRow("a key the server made") << true;
    }
    void friendKeyWaitsForTheFriendsWord()
    {
        QFETCH(bool, serverMade);
        Friends f;
        QVERIFY(f.ready());
        // A key pair that is never installed for Bob's client, so none of his boxes can declare
        // it.
        RecoveryKey made;
        // Overwrites just the recovery key in Bob's account record after both clients are set up,
        // then refreshes Alice so that her contact row carries the replaced key.
        if (serverMade) {
            QJsonObject account = AccountRecords::find(f.server.state(), f.bob.uid);
            account.insert(QStringLiteral("recoveryKey"), made.publicKey);
            AccountRecords::put(f.server.state(), account);
            QVERIFY(f.alice.refreshed());
        }
        // Sends one text from Alice and returns the sorted uids that own an archive copy of it.
        // QVERIFY leaves with a plain return and so cannot be used in a lambda that returns a
        // value; failures come back as marker strings instead, which then show up in the QCOMPARE
        // output.
        const auto owners = [&](const QString& text) {
            QStringList out;
            if (!f.alice.client.sendText(f.bob.uid, text, QString(), QString()))
                return QStringList{QStringLiteral("not sent")};
            const QString id = lastId(f.alice);
            if (!QTest::qWaitFor([&] { return f.alice.outbox().isEmpty(); }, 10000))
                return QStringList{QStringLiteral("not accepted")};
            for (const QJsonValue& v : f.items(id))
                out.append(v.toObject().value(QStringLiteral("owner")).toString());
            out.sort();
            return out;
        };
        // Uids are given out by the server, so their order is not known here; both lists are
        // sorted to make the comparison independent of it.
        QStringList both{f.alice.uid, f.bob.uid};
        both.sort();

        QCOMPARE(owners(QStringLiteral("before Bob wrote")), QStringList{f.alice.uid});
        QVERIFY(f.bob.client.sendText(f.alice.uid, QStringLiteral("hi"), QString(), QString()));
        QTRY_VERIFY(f.bob.outbox().isEmpty());
        QVERIFY(f.alice.refreshed());
        // Makes sure Bob's message has really arrived at Alice. Without it, a missing copy in the
        // next step could just mean that she had not seen his declaration yet.
        QVERIFY(!f.alice.record(f.bob.uid, lastId(f.bob)).isEmpty());
        QCOMPARE(owners(QStringLiteral("after Bob wrote")), serverMade ? QStringList{f.alice.uid} : both);
        // The pin must follow the copy: a key that Bob never declared must not be pinned, since a
        // pinned key is used later without any further declaration.
        QCOMPARE(f.alice.client.accountStore().value(QStringLiteral("historyPins")).toObject().contains(f.bob.uid),
                 !serverMade);
    }

    void attachRules_data()
    {
        QTest::addColumn<QJsonObject>("store");      // members added to the account store first
        QTest::addColumn<QJsonArray>("recipients");  // "$own" stands for the own uid
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QStringList>("owners");     // of the copies made; "own", "peer"
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("group");
        const QString peer = QStringLiteral("100000000777");
        const QJsonObject text{{QStringLiteral("id"), QStringLiteral("m")},
                               {QStringLiteral("from"), QStringLiteral("$own")},
                               {QStringLiteral("to"), peer},
                               {QStringLiteral("text"), QStringLiteral("hi")}};
        const auto member = [&](const QString& uid, const QString& key) {
            return QJsonObject{{QStringLiteral("uid"), uid}, {QStringLiteral("recoveryKey"), key}};
        };
        // The own row deliberately lists otherKey while ownKey is the one installed, so a copy
        // sealed for the listed key would be caught in attachRules.
        const QJsonObject own = member(QStringLiteral("$own"), otherKey.publicKey);
        const QJsonObject friendRow = member(peer, peerKey.publicKey);
        // Builds a store holding one earlier message from the peer whose "authorRecovery" names
        // the given key, which is the evidence that lets a listed key be used.
        const auto declaring = [&](const QString& key) {
            return QJsonObject{{QStringLiteral("messages"),
                                QJsonArray{QJsonObject{{QStringLiteral("from"), peer},
                                                       {QStringLiteral("id"), QStringLiteral("old")},
                                                       {QStringLiteral("authorRecovery"), key}}}}};
        };
        const QJsonObject evidence = declaring(peerKey.publicKey);

        QTest::newRow("own copy uses the own key, not the list's")
            << evidence << QJsonArray{own, friendRow} << text << QStringList{"own", "peer"} << QString() << false;
        // The pin says otherKey and the list says peerKey, so the peer gets no copy and the
        // failure text is set, but the own copy must still be made.
        QTest::newRow("changed pin is reported, the others still served")
            << QJsonObject{{QStringLiteral("historyPins"), QJsonObject{{peer, otherKey.publicKey}}}}
            << QJsonArray{own, friendRow} << text << QStringList{"own"} << keyChanged << false;
        // The listed key is only the server's word until one of the account's own boxes says it.
        QTest::newRow("listed key without the account's word")
            << QJsonObject() << QJsonArray{own, friendRow} << text << QStringList{"own"} << QString() << false;
        QTest::newRow("listed key the account's box declared")
            << evidence << QJsonArray{friendRow} << text << QStringList{"peer"} << QString() << false;
        // A declaration counts only if it names the listed key: here the list has peerKey while
        // the peer's message says otherKey, so no copy is made and no failure is reported.
        QTest::newRow("the account's box declared another key")
            << declaring(otherKey.publicKey) << QJsonArray{friendRow} << text << QStringList() << QString() << false;
        // Replaces the evidence with a message that goes to the peer instead of coming from it. It
        // carries the right key in the right conversation, but it is not the peer's word.
        QJsonObject ownWord = declaring(peerKey.publicKey);
        ownWord.insert(QStringLiteral("messages"),
                       QJsonArray{QJsonObject{{QStringLiteral("from"), QStringLiteral("$own")},
                                              {QStringLiteral("to"), peer},
                                              {QStringLiteral("authorRecovery"), peerKey.publicKey}}});
        QTest::newRow("declared by someone else")
            << ownWord << QJsonArray{friendRow} << text << QStringList() << QString() << false;
        // No earlier message is in the store here: a pin equal to the listed key is enough by
        // itself.
        QTest::newRow("once pinned")
            << QJsonObject{{QStringLiteral("historyPins"), QJsonObject{{peer, peerKey.publicKey}}}}
            << QJsonArray{friendRow} << text << QStringList{"peer"} << QString() << false;
        QString urlSafe = peerKey.publicKey;
        urlSafe[0] = u'-';
        QTest::newRow("url-safe alphabet")
            << QJsonObject() << QJsonArray{member(peer, urlSafe)} << text << QStringList() << QString() << false;
        QTest::newRow("not 32 bytes")
            << QJsonObject() << QJsonArray{member(peer, QString::fromLatin1(QByteArray(31, 'k').toBase64()))} << text
            << QStringList() << QString() << false;
        QTest::newRow("no uid") << QJsonObject() << QJsonArray{member(QString(), peerKey.publicKey)} << text
                                << QStringList() << QString() << false;
        QJsonObject attachment = text;
        attachment.insert(QStringLiteral("attachment"), QJsonObject());
        QTest::newRow("attachment") << QJsonObject() << QJsonArray{own, friendRow} << attachment << QStringList()
                                    << QString() << false;
        // The text passes the size rule, since U+0001 is one UTF-8 byte and 8000 is below 8192.
        // JSON writes it as a six-character escape, so the payload grows to at least 48000
        // characters and the box breaks its own limit; even the own copy is then left out.
        QJsonObject escaped = text;
        escaped.insert(QStringLiteral("text"), QString(8000, QChar(1))); // six characters each once sealed
        QTest::newRow("box above 16384 characters")
            << QJsonObject() << QJsonArray{own, friendRow} << escaped << QStringList() << QString() << false;
        // A group message has "gid" and "epoch" in place of "to", and the peer's declaration is
        // looked up under "groupMessages" instead of "messages".
        QJsonObject groupText = text;
        groupText.remove(QStringLiteral("to"));
        groupText.insert(QStringLiteral("gid"), QStringLiteral("g1"));
        groupText.insert(QStringLiteral("epoch"), 4);
        QJsonObject groupEvidence{{QStringLiteral("groupMessages"), evidence.value(QStringLiteral("messages"))}};
        QTest::newRow("group members")
            << groupEvidence << QJsonArray{own, friendRow} << groupText << QStringList{"own", "peer"} << QString() << true;
    }
    // Straight on the client: which copies one message gets, and what is pinned on the way.
    void attachRules()
    {
        QFETCH(QJsonObject, store);
        QFETCH(QJsonArray, recipients);
        QFETCH(QJsonObject, message);
        QFETCH(QStringList, owners);
        QFETCH(QString, failure);
        QFETCH(bool, group);
        TestServer server;
        DirectPeer alice(server, QStringLiteral("alice"));
        ownKey.install(server, alice);
        const QString peer = QStringLiteral("100000000777");
        // Puts the real uid in place of "$own", which the rows cannot know because the account is
        // created only here. It looks at top-level members only and is used on the recipient rows
        // and the message.
        const auto own = [&](QJsonObject o) {
            for (auto it = o.begin(); it != o.end(); ++it)
                if (it.value() == QJsonValue(QStringLiteral("$own")))
                    it.value() = alice.uid;
            return o;
        };
        for (qsizetype i = 0; i < recipients.size(); ++i)
            recipients.replace(i, own(recipients.at(i).toObject()));
        message = own(message);
        // Starts from the client's real store and adds the row's members on top, so that whatever
        // the client put there itself stays in place.
        QJsonObject initial = alice.client.accountStore();
        for (auto it = store.begin(); it != store.end(); ++it)
            initial.insert(it.key(), it.value());
        QVERIFY(alice.client.commit(initial));
        const QJsonObject pinsBefore = initial.value(QStringLiteral("historyPins")).toObject();

        QJsonObject request{{QStringLiteral("id"), QStringLiteral("m")}};
        alice.client.attachCloudText(request, message, recipients, group);

        QCOMPARE(alice.lastFailure(), failure);
        // When no copy is made the request must lack "textArchive" altogether, not carry an empty
        // one, and the store must be untouched, so nothing gets pinned for a copy that was
        // dropped.
        if (owners.isEmpty()) {
            QVERIFY(!request.contains(QStringLiteral("textArchive")));
            QCOMPARE(alice.client.accountStore(), initial);
            return;
        }
        // The archive is an object keyed by the owner's uid, each value holding the "key" it was
        // sealed for and the "box".
        const QJsonObject archive = request.value(QStringLiteral("textArchive")).toObject();
        QJsonObject pins = pinsBefore;
        QStringList made;
        for (auto it = archive.begin(); it != archive.end(); ++it) {
            const bool mine = it.key() == alice.uid;
            made.append(mine ? QStringLiteral("own") : QStringLiteral("peer"));
            const QString key = (mine ? ownKey : peerKey).publicKey;
            QCOMPARE(it.value().toObject().value(QStringLiteral("key")).toString(), key);
            const QJsonObject payload = MessageBox::openRelay(it.value().toObject().value(QStringLiteral("box")).toString(),
                                                              Base64::decodeStrict(alice.key),
                                                              (mine ? ownKey : peerKey).boxSecret);
            // A group copy has the group id as scope for everyone; otherwise the own copy is filed
            // under the peer and the peer's copy under the own uid.
            QCOMPARE(payload.value(QStringLiteral("scope")).toString(),
                     group ? QStringLiteral("g1") : mine ? peer : alice.uid);
            QCOMPARE(payload.value(QStringLiteral("group")), QJsonValue(group));
            QCOMPARE(payload.value(QStringLiteral("body")), QJsonValue(CloudText::textFields(message)));
            // Expected pins are the earlier ones plus one for each copy made. In the changed-pin
            // row the peer has no copy, so its old pin must survive unchanged and is not replaced
            // by the listed key.
            pins.insert(it.key(), key);
        }
        // Rows list the owners in sorted order, "own" before "peer", so the names collected here
        // need the same order.
        made.sort();
        QCOMPARE(made, owners);
        QCOMPARE(alice.client.accountStore().value(QStringLiteral("historyPins")).toObject(), pins);
    }

    // Without the server instance id (a store from before the archive) nothing is attached.
    void noServerInstance()
    {
        TestServer server;
        DirectPeer alice(server, QStringLiteral("alice"));
        ownKey.install(server, alice);
        // Clears the id after everything else is set up. The message to oneself below would
        // otherwise qualify for an own copy, so the missing id is the one thing that stops it.
        alice.access.setServerInstance({});
        QJsonObject request;
        alice.client.attachCloudText(request,
                                     {{QStringLiteral("from"), alice.uid}, {QStringLiteral("to"), alice.uid},
                                      {QStringLiteral("text"), QStringLiteral("hi")}},
                                     QJsonArray{alice.client.ownProfile()}, false);
        QVERIFY(request.isEmpty());
        QVERIFY(!alice.client.accountStore().contains(QStringLiteral("historyPins")));
    }

    void serverChecksArchive_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("items"); // -1: refused with invalid_input
        // The text of each pair is both the row name and the shape that the test body compares, so
        // a renamed row must be renamed there too, or it falls into the last branch.
        for (const auto& [name, items] : {std::pair{"both parties", 2}, std::pair{"sender only", 1},
                                          std::pair{"box of 16384", 1}, std::pair{"not an object", -1},
                                          std::pair{"a third account", -1}, std::pair{"copy not an object", -1},
                                          std::pair{"no key", -1}, std::pair{"empty key", -1},
                                          std::pair{"empty box", -1}, std::pair{"box of 16385", -1}})
            QTest::newRow(name) << QString::fromLatin1(name) << items;
    }
    void serverChecksArchive()
    {
        QFETCH(QString, shape);
        QFETCH(int, items);
        Friends f;
        QVERIFY(f.server.ok());
        DirectPeer::befriend(f.server, f.alice.uid, f.bob.uid);
        // An undefined key leaves the member out, which keeps "no key" apart from "empty key";
        // both have to be refused.
        const auto copy = [](const QJsonValue& key, const QJsonValue& box) {
            QJsonObject c;
            if (!key.isUndefined())
                c.insert(QStringLiteral("key"), key);
            c.insert(QStringLiteral("box"), box);
            return c;
        };
        // The server accepts "k" as a key and "AAAA" as a box, so what it enforces here is shape
        // and length; whether a key is the right one is decided by the client.
        const QJsonObject good = copy(QStringLiteral("k"), QStringLiteral("AAAA"));
        QJsonValue archive;
        // Copies may be for the sender, the recipient or both, but no one else. The final branch
        // is the box of 16385 characters, one above the longest accepted.
        if (shape == QLatin1String("both parties"))
            archive = QJsonObject{{f.alice.uid, good}, {f.bob.uid, good}};
        else if (shape == QLatin1String("sender only"))
            archive = QJsonObject{{f.alice.uid, good}};
        else if (shape == QLatin1String("box of 16384"))
            archive = QJsonObject{{f.bob.uid, copy(QStringLiteral("k"), QString(16384, u'A'))}};
        else if (shape == QLatin1String("not an object"))
            archive = QJsonArray{good};
        else if (shape == QLatin1String("a third account"))
            archive = QJsonObject{{f.alice.uid, good}, {QStringLiteral("100000000999"), good}};
        else if (shape == QLatin1String("copy not an object"))
            archive = QJsonObject{{f.bob.uid, QStringLiteral("AAAA")}};
        else if (shape == QLatin1String("no key"))
            archive = QJsonObject{{f.bob.uid, copy(QJsonValue::Undefined, QStringLiteral("AAAA"))}};
        else if (shape == QLatin1String("empty key"))
            archive = QJsonObject{{f.bob.uid, copy(QString(), QStringLiteral("AAAA"))}};
        else if (shape == QLatin1String("empty box"))
            archive = QJsonObject{{f.bob.uid, copy(QStringLiteral("k"), QString())}};
        else
            archive = QJsonObject{{f.bob.uid, copy(QStringLiteral("k"), QString(16385, u'A'))}};
        // Built by hand and given straight to the server, because the client would not produce
        // most of these shapes.
        const QJsonObject request{{QStringLiteral("op"), QStringLiteral("send")},
                                  {QStringLiteral("v"), 1},
                                  {QStringLiteral("token"), f.alice.access.token()},
                                  {QStringLiteral("peer"), f.bob.uid},
                                  {QStringLiteral("id"), QStringLiteral("m1")},
                                  {QStringLiteral("box"), QStringLiteral("AAAA")},
                                  {QStringLiteral("textArchive"), archive}};
        const QJsonObject reply = f.server.call(request);
        // A bad archive must refuse the whole send: the message count stays 0, so the message is
        // not stored without its copies.
        if (items < 0) {
            QCOMPARE(reply.value(QStringLiteral("error")).toString(), QStringLiteral("invalid_input"));
            QCOMPARE(Messages::count(f.server.state()), 0);
            return;
        }
        QVERIFY(reply.value(QStringLiteral("ok")).toBool());
        QCOMPARE(f.items(QStringLiteral("m1")).size(), items);
        // A re-send after a lost reply files nothing twice.
        QVERIFY(f.server.call(request).value(QStringLiteral("ok")).toBool());
        QCOMPARE(f.items(QStringLiteral("m1")).size(), items);
    }
};

// Runs with a QCoreApplication, so no display is needed, while the waits above still have an event
// loop to work with.
QTEST_GUILESS_MAIN(TestCloudText)
#include "tst_cloudtext.moc"
