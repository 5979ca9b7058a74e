/*
 * Checks reactions, favorites and the retry of failed messages in ChatClient. Reactions are stored
 * as records of their own among the messages; when rows are read, the client folds them into a
 * summary on their target, which maps each emoji to a sorted list of account ids. Some tests open
 * a hand-made store and only read or mark it, others use Local to queue messages that stay in the
 * outbox, and the last two run a FriendPair against a test server. In those two, each side has to
 * empty its outbox before the other side syncs.
 */
#include "core/chatclient.h"
#include "messaging/history.h"
#include "tests/support/friendpair.h"
#include "tests/support/manifests.h"
#include "tests/support/openstore.h"
#include "tests/support/records.h"
#include "tests/support/testclock.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString me = QStringLiteral("u-me");
const QString ann = QStringLiteral("u-ann");
const QString bob = QStringLiteral("u-bob");
const QString eve = QStringLiteral("u-eve"); // blocked in every hand-made store below
const QString quoteRefused = QStringLiteral("引用的消息已撤回或不可见。");

QJsonObject pm(const QString& from, const QString& to, const QString& id, const QString& text = QStringLiteral("hi"),
               const QJsonObject& more = {})
{
    // Fields in more let a test turn a plain text into a pending, failed, quoted or expiring
    // record.
    return TestRecords::privateText(from, to, id, text, more);
}

QJsonObject gm(const QString& gid, const QString& from, const QString& id, const QString& text = QStringLiteral("hi"),
               const QJsonObject& more = {})
{
    return TestRecords::groupText(gid, from, id, 1, text, more);
}

// A reaction record from `from` to `to` on (targetFrom, targetId).
QJsonObject reaction(const QString& from, const QString& to, const QString& emoji, bool add,
                     const QString& targetFrom = me, const QString& targetId = QStringLiteral("t"),
                     const QJsonObject& more = {})
{
    // The id ends in "+" for adding and "-" for taking back, so the two records of one emoji
    // differ: bob adding 👍 gives "r-u-bob-👍+", the id that favoriteTargets_data() uses.
    QJsonObject row = pm(from, to, QStringLiteral("r-%1-%2").arg(from, emoji) + (add ? "+" : "-"), emoji,
                         {{"kind", "reaction"}, {"add", add}, {"targetFrom", targetFrom}, {"targetId", targetId}});
    // insert() replaces an existing key, so a field in more wins over the default set above.
    for (auto it = more.begin(); it != more.end(); ++it)
        row.insert(it.key(), it.value());
    return row;
}

QJsonObject rowById(const QJsonArray& rows, const QString& id)
{
    // A missing row gives an empty object, so the caller's comparison fails instead of reading
    // something that is not there.
    for (const QJsonValue& v : rows)
        if (v.toObject().value("id").toString() == id)
            return v.toObject();
    return {};
}

// The own account and a friend, hand-made: one device each, the store signed in and loaded, so a
// message can be queued and sealed; with no server configured every send waits in the outbox.
struct Local {
    // The order of these members matters, as they are initialised in the order of declaration: s
    // refers to a device inside self, and failed watches the client of s.
    TestAccount self{me};
    TestAccount friendOf{bob};
    OpenStore& s;
    QSignalSpy failed;

    // The spy exists before the body runs, so a failure reported while the store is being loaded
    // would also count in l.failed.
    explicit Local(const QJsonArray& messages, const QJsonArray& groupMessages = {}, const QJsonObject& more = {})
        : s(*self.devices.at(0))
        , failed(&s.client, &ChatClient::failed)
    {
        self.knows(friendOf);
        // This is a copy, taken after knows(), so whatever the account already holds stays beside
        // the test's records. Nothing reaches the client until replaceStore() puts the copy back,
        // which has to come before loadLists().
        QJsonObject store = s.access.store();
        store.insert("messages", messages);
        store.insert("groupMessages", groupMessages);
        store.insert("blocked", QJsonArray{QJsonObject{{"uid", eve}}});
        for (auto it = more.begin(); it != more.end(); ++it)
            store.insert(it.key(), it.value());
        s.access.replaceStore(store);
        s.access.setSessionToken(QStringLiteral("session"));
        s.loadLists();
    }
    ChatClient& client() { return s.client; }
    // Raw records, with reactions included. client().messages() gives the rows to show instead, so
    // the two sizes may differ.
    QJsonArray stored() const { return s.client.accountStore().value("messages").toArray(); }
    QJsonArray outbox() const { return s.client.accountStore().value("outbox").toArray(); }
};

}

class TestReactions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fold_data()
    {
        QTest::addColumn<QJsonArray>("reactions");
        // Undefined is what QJsonObject::value() returns for an absent key, so it stands for a row
        // with no reactions field at all. A summary that has become empty must be left out, not
        // kept as an empty object.
        QTest::addColumn<QJsonValue>("summary");
        // The table is filled before fold() runs and makes its own clock, so a temporary one
        // supplies the time here.
        const qint64 now = TestClock().seconds();

        QTest::newRow("added") << QJsonArray{reaction(bob, me, "👍", true)} << QJsonValue(QJsonObject{{"👍", QJsonArray{bob}}});
        QTest::newRow("added, then taken back")
            << QJsonArray{reaction(bob, me, "👍", true), reaction(bob, me, "👍", false)} << QJsonValue(QJsonValue::Undefined);
        // The same two records in the other order give the other result: the last one stored
        // decides.
        QTest::newRow("taken back, then added")
            << QJsonArray{reaction(bob, me, "👍", false), reaction(bob, me, "👍", true)}
            << QJsonValue(QJsonObject{{"👍", QJsonArray{bob}}});
        // After the take-back no one holds 👍, so its key goes too. For ❤️ bob comes before me
        // although my record is stored first, because the ids are sorted.
        QTest::newRow("taking back one emoji keeps the other")
            << QJsonArray{reaction(bob, me, "👍", true), reaction(me, bob, "❤️", true), reaction(bob, me, "❤️", true),
                          reaction(bob, me, "👍", false)}
            << QJsonValue(QJsonObject{{"❤️", QJsonArray{bob, me}}});
        // An own reaction counts while it is still pending, so it shows before the server has
        // answered. Once it has failed it counts no longer, and a failed take-back likewise
        // changes nothing.
        QTest::newRow("own pending reaction counts")
            << QJsonArray{reaction(me, bob, "👍", true, me, "t", {{"status", "pending"}})}
            << QJsonValue(QJsonObject{{"👍", QJsonArray{me}}});
        QTest::newRow("own failed reaction is ignored")
            << QJsonArray{reaction(me, bob, "👍", true, me, "t", {{"status", "failed"}})} << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("failed take-back leaves the reaction")
            << QJsonArray{reaction(me, bob, "👍", true), reaction(me, bob, "👍", false, me, "t", {{"status", "failed"}})}
            << QJsonValue(QJsonObject{{"👍", QJsonArray{me}}});
        // A disappears value equal to the current second already counts as expired.
        QTest::newRow("expired reaction vanishes")
            << QJsonArray{reaction(bob, me, "👍", true, me, "t", {{"disappears", now}})} << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("both sides, sorted")
            << QJsonArray{reaction(me, bob, "👍", true), reaction(bob, me, "👍", true)}
            << QJsonValue(QJsonObject{{"👍", QJsonArray{bob, me}}});
        // Ann reacts from her own conversation to (me, "t"): that is another message.
        QTest::newRow("same target from another conversation")
            << QJsonArray{reaction(ann, me, "👍", true)} << QJsonValue(QJsonValue::Undefined);
        // The target is the pair of sender and id. bob's "t" is not my "t", so my row stays
        // without a summary.
        QTest::newRow("other target in the conversation")
            << QJsonArray{reaction(bob, me, "👍", true, bob, "t")} << QJsonValue(QJsonValue::Undefined);
    }
    // The target is the own message "t" to Bob; reactions are folded in and never shown as rows.
    void fold()
    {
        QFETCH(QJsonArray, reactions);
        QFETCH(QJsonValue, summary);
        TestClock clock;
        // The reactions are stored between two ordinary messages. Two rows must remain, and the
        // second shows that a summary does not spill over to a neighbour.
        QJsonArray stored{pm(me, bob, "t", "target", {{"status", "accepted"}})};
        for (const QJsonValue& r : reactions)
            stored.append(r);
        stored.append(pm(bob, me, "later"));
        OpenStore s(me, {{"messages", stored}, {"blocked", QJsonArray{QJsonObject{{"uid", eve}}}}});
        s.loadLists();

        const QJsonArray rows = s.client.messages();
        QCOMPARE(rows.size(), 2);
        const QJsonObject target = rows.at(0).toObject();
        QCOMPARE(target.value("id").toString(), QStringLiteral("t"));
        QCOMPARE(target.value("reactions"), summary);
        // Unlike reactions, favorite is present on an ordinary row even when it is false.
        QCOMPARE(target.value("favorite"), QJsonValue(false));
        QVERIFY(!rows.at(1).toObject().contains("reactions"));
    }

    // The conversation of a group row is its group; a blocked member's reaction is dropped with
    // its record; a favorite key tells groups from private chats.
    void groupFoldAndFavoriteKeys()
    {
        // The group id is part of the record id, so reactions by one account in two groups stay
        // distinct. All of them name the target (ann, "t"), which exists in g1 and also as a
        // private message.
        const auto react = [](const QString& gid, const QString& from, const QString& emoji) {
            return gm(gid, from, "r-" + gid + from + emoji, emoji,
                      {{"kind", "reaction"}, {"add", true}, {"targetFrom", ann}, {"targetId", "t"}});
        };
        // Of the five reactions three count: bob and U-zed with 👍 and me with 🎉. eve is blocked,
        // and my 👍 belongs to g2, where it must not reach the message in g1.
        const QJsonArray group{gm("g1", ann, "t", "target"), react("g1", bob, "👍"), react("g1", eve, "👍"),
                               react("g1", "U-zed", "👍"), react("g2", me, "👍"), react("g1", me, "🎉")};
        OpenStore s(me, {{"messages", QJsonArray{pm(ann, me, "t", "private twin")}},
                         {"groupMessages", group},
                         {"blocked", QJsonArray{QJsonObject{{"uid", eve}}}},
                         {"favorites", QJsonObject{{"g:" + ann + ":t", true}}}});
        s.loadLists();

        const QJsonArray rows = s.client.groupMessages();
        QCOMPARE(rows.size(), 1);
        // Sorted by UTF-16 code unit: capitals before lower case.
        QCOMPARE(rows.at(0).toObject().value("reactions").toObject(),
                 (QJsonObject{{"👍", QJsonArray{"U-zed", bob}}, {"🎉", QJsonArray{me}}}));
        QCOMPARE(rows.at(0).toObject().value("favorite"), QJsonValue(true));
        QCOMPARE(s.client.messages().at(0).toObject().value("favorite"), QJsonValue(false));

        // The private twin has the same sender and id, so only the prefix of the key tells the two
        // favorites apart. Setting one must leave the other in place.
        s.client.favoriteMessage(false, ann, "t", true);
        QCOMPARE(s.onDisk().value("favorites").toObject(),
                 (QJsonObject{{"g:" + ann + ":t", true}, {"p:" + ann + ":t", true}}));
        // Taking a favorite back removes its key; no false is left in the store.
        s.client.favoriteMessage(true, ann, "t", false);
        QCOMPARE(s.client.accountStore().value("favorites").toObject(), (QJsonObject{{"p:" + ann + ":t", true}}));
        QCOMPARE(s.client.groupMessages().at(0).toObject().value("favorite"), QJsonValue(false));
    }

    // A withdrawn message shows neither reactions nor a favorite, though the key stays stored.
    void withdrawnRowShowsNothing()
    {
        // The row must equal the placeholder exactly, so not even a false favorite may be added to
        // it.
        const QJsonObject placeholder = History::placeholder(pm(bob, me, "t", "gone"));
        OpenStore s(me, {{"messages", QJsonArray{placeholder, reaction(me, bob, "👍", true, bob, "t")}},
                         {"favorites", QJsonObject{{"p:" + bob + ":t", true}}}});
        s.loadLists();
        QCOMPARE(s.client.messages(), QJsonArray{placeholder});

        QSignalSpy changed(&s.client, &ChatClient::changed);
        // A withdrawn message is no valid target, not even for clearing: the call changes nothing
        // and the stored key survives.
        s.client.favoriteMessage(false, bob, "t", false);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(s.client.accountStore().value("favorites").toObject().size(), 1);
    }

    void favoriteTargets_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("stored");
        QTest::newRow("visible message") << bob << "m" << true;
        QTest::newRow("unknown id") << bob << "nope" << false;
        QTest::newRow("sender differs") << ann << "m" << false;
        QTest::newRow("blocked account's message") << eve << "e" << false;
        // This record is in the store under exactly this id, but it is never shown as a row, so it
        // cannot become a favorite.
        QTest::newRow("reaction record") << bob << "r-u-bob-👍+" << false;
    }
    void favoriteTargets()
    {
        QFETCH(QString, from);
        QFETCH(QString, id);
        QFETCH(bool, stored);
        OpenStore s(me, {{"messages", QJsonArray{pm(bob, me, "m"), pm(eve, me, "e"), reaction(bob, me, "👍", true, bob, "m")}},
                         {"blocked", QJsonArray{QJsonObject{{"uid", eve}}}}});
        s.loadLists();
        s.client.favoriteMessage(false, from, id, true);
        // The key is looked up in memory and on disk, as a favorite has to be saved at once and a
        // refused one may appear in neither.
        QCOMPARE(s.client.accountStore().value("favorites").toObject().contains("p:" + from + ":" + id), stored);
        QCOMPARE(s.onDisk().value("favorites").toObject().contains("p:" + from + ":" + id), stored);
    }

    void reactChecks_data()
    {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("targetFrom");
        QTest::addColumn<QString>("targetId");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<bool>("queued");
        const QString heart = QStringLiteral("❤️"); // 6 bytes
        // Five hearts of 6 bytes make 30, and "ab" brings the text to 32, the longest accepted;
        // one more letter makes 33.
        const QString bytes32 = heart.repeated(5) + QStringLiteral("ab");
        QTest::newRow("32 bytes") << bob << bob << "m" << bytes32 << true;
        QTest::newRow("33 bytes") << bob << bob << "m" << QString(bytes32 + "c") << false;
        // Here 1 + 30 + 1 is again 32. The blanks must survive, since reactChecks() compares the
        // stored text with the input.
        QTest::newRow("blanks kept, 32 bytes in all")
            << bob << bob << "m" << QString(" " + heart.repeated(5) + " ") << true;
        QTest::newRow("blanks only") << bob << bob << "m" << " \t " << false;
        QTest::newRow("empty") << bob << bob << "m" << "" << false;
        // An own message can be a target too: the conversation is still bob, but the target's
        // sender is me.
        QTest::newRow("own message") << bob << me << "mine" << "👍" << true;
        QTest::newRow("unknown target") << bob << bob << "nope" << "👍" << false;
        QTest::newRow("withdrawn target") << bob << bob << "gone" << "👍" << false;
        // bob's "m" exists, but in the conversation with him. Asked for within ann's conversation,
        // it must not be found.
        QTest::newRow("same sender and id, other conversation") << ann << bob << "m" << "👍" << false;
    }
    // Refusals report nothing and store nothing; an accepted reaction is queued as sent.
    void reactChecks()
    {
        QFETCH(QString, conversation);
        QFETCH(QString, targetFrom);
        QFETCH(QString, targetId);
        QFETCH(QString, emoji);
        QFETCH(bool, queued);
        // Three rows, one of them withdrawn. The count at the end must still be three, as a
        // reaction adds a record but no row.
        Local l({pm(bob, me, "m"), pm(me, bob, "mine", "hi", {{"status", "accepted"}}),
                 History::placeholder(pm(bob, me, "gone"))});
        // Taken before the call, so that a refusal can be checked against the whole store, outbox
        // included.
        const QJsonObject before = l.client().accountStore();

        QCOMPARE(l.client().react(false, conversation, targetFrom, targetId, emoji, true), queued);
        if (!queued) {
            QCOMPARE(l.failed.count(), 0);
            QCOMPARE(l.client().accountStore(), before);
            return;
        }
        // A new record is appended at the end, so the last one is the reaction just made.
        const QJsonObject record = l.stored().last().toObject();
        QCOMPARE(record.value("text").toString(), emoji);
        QCOMPARE(record.value("kind").toString(), QStringLiteral("reaction"));
        QCOMPARE(record.value("add"), QJsonValue(true));
        QCOMPARE(record.value("targetFrom").toString(), targetFrom);
        QCOMPARE(record.value("targetId").toString(), targetId);
        QCOMPARE(record.value("to").toString(), conversation);
        QCOMPARE(record.value("status").toString(), QStringLiteral("pending"));
        QCOMPARE(l.outbox().size(), 1);
        // Shown at once on the own device, as a summary and never as a row.
        const QJsonObject target = rowById(l.client().messages(), targetId);
        QCOMPARE(target.value("reactions").toObject(), (QJsonObject{{emoji, QJsonArray{me}}}));
        QCOMPARE(l.client().messages().size(), 3);
    }

    void retryEligibility_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<bool>("retried");
        // Two conditions must hold together: the message is my own and its status is failed. The
        // rows below break one at a time, and the last one fails because the recipient is blocked.
        QTest::newRow("own failed") << pm(me, bob, "x", "again", {{"status", "failed"}, {"error", "too_bad"}}) << true;
        QTest::newRow("own pending") << pm(me, bob, "x", "again", {{"status", "pending"}}) << false;
        QTest::newRow("own accepted") << pm(me, bob, "x", "again", {{"status", "accepted"}}) << false;
        QTest::newRow("received") << pm(bob, me, "x", "again") << false;
        QTest::newRow("someone else's failed") << pm(bob, me, "x", "again", {{"status", "failed"}}) << false;
        QTest::newRow("own failed, to a blocked account") << pm(me, eve, "x", "again", {{"status", "failed"}}) << false;
    }
    // Only an own failed message comes back, once, as a new pending one with the same text.
    void retryEligibility()
    {
        QFETCH(QJsonObject, row);
        QFETCH(bool, retried);
        Local l({pm(bob, me, "before"), row});
        const QJsonObject before = l.client().accountStore();

        QCOMPARE(l.client().retryMessage(false, "x"), retried);
        if (!retried) {
            QCOMPARE(l.client().accountStore(), before);
            return;
        }
        const QJsonArray stored = l.stored();
        // The new message takes the place of the failed one: "before" and the retry make two
        // records, not three.
        QCOMPARE(stored.size(), 2);
        const QJsonObject again = stored.last().toObject();
        // The retry gets a fresh id, and the outbox entry must carry the same one as the record.
        // Neither the old error nor a retryOf field may remain on it.
        QVERIFY(again.value("id").toString() != QLatin1String("x"));
        QCOMPARE(again.value("text").toString(), QStringLiteral("again"));
        QCOMPARE(again.value("to").toString(), bob);
        QCOMPARE(again.value("status").toString(), QStringLiteral("pending"));
        QVERIFY(!again.contains("retryOf") && !again.contains("error"));
        QCOMPARE(l.outbox().size(), 1);
        QCOMPARE(l.outbox().at(0).toObject().value("id"), again.value("id"));
        // The failed one is gone, so a second retry finds nothing.
        QVERIFY(!l.client().retryMessage(false, "x"));
        QCOMPARE(l.stored().size(), 2);
    }

    // The quote is checked again: one withdrawn meanwhile refuses the retry and keeps the record.
    void retryChecksTheQuoteAgain()
    {
        // The same failed record serves both halves of the test; they differ only in whether "q"
        // is withdrawn or still readable.
        const QJsonObject failedRow = pm(me, bob, "x", "re: that", {{"status", "failed"}, {"quoteFrom", bob}, {"quoteId", "q"}});
        Local l({History::placeholder(pm(bob, me, "q", "that")), failedRow});
        QVERIFY(!l.client().retryMessage(false, "x"));
        // In contrast to a refused reaction, this refusal is reported, once and with a text for
        // the user.
        QCOMPARE(l.failed.count(), 1);
        QCOMPARE(l.failed.at(0).at(0).toString(), quoteRefused);
        QCOMPARE(l.stored().last().toObject(), failedRow);
        QVERIFY(l.outbox().isEmpty());

        // With the quoted message still there, the quote travels with the new message.
        Local ok({pm(bob, me, "q", "that"), failedRow});
        QVERIFY(ok.client().retryMessage(false, "x"));
        const QJsonObject again = ok.stored().last().toObject();
        QCOMPARE(again.value("quoteFrom").toString(), bob);
        QCOMPARE(again.value("quoteId").toString(), QStringLiteral("q"));
        QCOMPARE(ok.stored().size(), 2);
    }

    // A failed attachment keeps its record and queues nothing; only its transfer starts over.
    void retryAttachmentKeepsTheRecord_data()
    {
        QTest::addColumn<bool>("group");
        QTest::newRow("private") << false;
        QTest::newRow("group") << true;
    }
    void retryAttachmentKeepsTheRecord()
    {
        QFETCH(bool, group);
        QJsonObject more{{"status", "failed"}, {"attachment", Manifests::valid()}, {"type", "file"}};
        const QJsonObject row = group ? gm("g1", me, "x", "report.pdf", more) : pm(me, bob, "x", "report.pdf", more);
        // The row goes into just one of the two lists, and the other stays empty for the last
        // check.
        Local l(group ? QJsonArray{} : QJsonArray{row}, group ? QJsonArray{row} : QJsonArray{});
        const QJsonObject before = l.client().accountStore();
        QVERIFY(l.client().retryMessage(group, "x"));
        QCOMPARE(l.client().accountStore(), before);
        // The flag chooses the list to search, so the same id with the other flag finds nothing.
        QVERIFY(!l.client().retryMessage(!group, "x"));
    }

    // End to end: Bob's reaction shows under Alice's message on both sides, and goes when taken back.
    void reactionFoldsOnBothSides()
    {
        FriendPair p;
        QVERIFY(p.ready());
        QVERIFY(p.alice.client.sendText(p.bob.uid, QStringLiteral("晚饭吃什么？"), QString(), QString()));
        // sendText() does not hand back the id, so it is read from the record just appended.
        const QString id = p.alice.client.accountStore().value("messages").toArray().last().toObject().value("id").toString();
        // Bob may sync only after Alice's outbox is empty; before that the server might not have
        // the message yet. QTRY_VERIFY keeps the event loop running while it waits.
        QTRY_VERIFY(p.alice.outbox().isEmpty());
        QVERIFY(FriendPair::sync(p.bob));
        QCOMPARE(p.bob.client.messages().size(), 1);

        // Expects exactly one row. With another number it returns a text such as "rows: 2", which
        // differs from every expected summary, Undefined included, and shows the count in the
        // failure output.
        const auto summary = [&](DirectPeer& peer) {
            const QJsonArray rows = peer.client.messages();
            return rows.size() == 1 ? rows.at(0).toObject().value("reactions") : QJsonValue(QStringLiteral("rows: %1").arg(rows.size()));
        };
        // Alice's id appears twice: she is the peer of Bob's conversation and also the sender of
        // the target.
        QVERIFY2(p.bob.client.react(false, p.alice.uid, p.alice.uid, id, QStringLiteral("🍜"), true),
                 qPrintable(p.bob.lastFailure()));
        const QJsonValue held(QJsonObject{{"🍜", QJsonArray{p.bob.uid}}});
        QCOMPARE(summary(p.bob), held);
        QTRY_VERIFY(p.bob.outbox().isEmpty());
        QVERIFY(FriendPair::sync(p.alice));
        QCOMPARE(summary(p.alice), held);
        QCOMPARE(p.alice.client.accountStore().value("messages").toArray().size(), 2); // stored, never shown

        // The take-back is a record of its own and takes the same way through outbox and sync as
        // the reaction did.
        QVERIFY(p.bob.client.react(false, p.alice.uid, p.alice.uid, id, QStringLiteral("🍜"), false));
        QTRY_VERIFY(p.bob.outbox().isEmpty());
        QVERIFY(FriendPair::sync(p.alice) && FriendPair::sync(p.bob));
        QCOMPARE(summary(p.alice), QJsonValue(QJsonValue::Undefined));
        QCOMPARE(summary(p.bob), QJsonValue(QJsonValue::Undefined));
        // The whole exchange must pass without a reported failure on either side.
        QVERIFY(p.alice.failed.isEmpty() && p.bob.failed.isEmpty());
    }

    // End to end: a text the server refused is retried once; the friend gets it once, the sender
    // keeps one record.
    void failedTextIsRetriedOnce()
    {
        FriendPair p;
        QVERIFY(p.ready());
        // The test server now answers each send with a refusal, which turns Alice's pending record
        // into a failed one.
        p.server.hooks().setReply(QStringLiteral("send"), {{"ok", false}, {"error", "too_bad"}});
        QVERIFY(p.alice.client.sendText(p.bob.uid, QStringLiteral("再试一次"), QString(), QString()));
        const QString failedId = p.alice.client.accountStore().value("messages").toArray().last().toObject().value("id").toString();
        QTRY_COMPARE(p.alice.record(p.alice.uid, failedId).value("status").toString(), QStringLiteral("failed"));
        // Must come before the retry, or the new message would be refused in the same way.
        p.server.hooks().reset();

        QVERIFY2(p.alice.client.retryMessage(false, failedId), qPrintable(p.alice.lastFailure()));
        // The first retry removed the failed record, so its id is no longer known.
        QVERIFY(!p.alice.client.retryMessage(false, failedId));
        QTRY_VERIFY(p.alice.outbox().isEmpty());
        const QJsonArray mine = p.alice.client.accountStore().value("messages").toArray();
        QCOMPARE(mine.size(), 1);
        const QString newId = mine.at(0).toObject().value("id").toString();
        QVERIFY(newId != failedId);
        QCOMPARE(mine.at(0).toObject().value("status").toString(), QStringLiteral("accepted"));
        // An accepted message cannot be retried, which keeps the friend from getting it twice.
        QVERIFY(!p.alice.client.retryMessage(false, newId));

        QVERIFY(FriendPair::sync(p.bob) && FriendPair::sync(p.alice));
        const QJsonArray theirs = p.bob.client.messages();
        QCOMPARE(theirs.size(), 1);
        QCOMPARE(theirs.at(0).toObject().value("id").toString(), newId);
        QCOMPARE(theirs.at(0).toObject().value("text").toString(), QStringLiteral("再试一次"));
        // Alice's own sync must not bring her message back as a second record.
        QCOMPARE(p.alice.client.accountStore().value("messages").toArray().size(), 1);
    }
};

// Supplies main() with a QCoreApplication, so the event loop that the QTRY macros need works
// without a GUI.
QTEST_GUILESS_MAIN(TestReactions)
#include "tst_reactions.moc"
