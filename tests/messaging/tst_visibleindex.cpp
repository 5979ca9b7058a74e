/*
 * Checks that what a ChatClient shows from an index kept through a session equals what a second
 * client shows when it opens the same store for the first time. A step commits an edited store,
 * moves the clock or changes the account; seen() then reads the client through its accessors,
 * freshlyBuilt() does the same on a new OpenStore, and compare() sets the results side by side.
 * Session steps build on one another, so their order matters. A failed check inside a helper ends
 * that helper alone, so the tests ask QTest::currentTestFailed() afterwards.
 */
#include "core/chatclient.h"
#include "messaging/history.h"
#include "messaging/records.h"
#include "tests/support/openstore.h"
#include "tests/support/records.h"
#include "tests/support/testclock.h"

#include <QJsonDocument>
#include <QtTest>

#include <functional>

namespace {

const QString me = QStringLiteral("u-me");
const QString ann = QStringLiteral("u-ann");
const QString bob = QStringLiteral("u-bob");
const QString eve = QStringLiteral("u-eve");
const QString gid = QStringLiteral("g-1");

QJsonObject pm(const QString& from, const QString& to, const QString& id, const QJsonObject& more = {})
{
    return TestRecords::privateText(from, to, id, QStringLiteral("text of ") + id, more);
}

QJsonObject gm(const QString& from, const QString& id, const QJsonObject& more = {})
{
    return TestRecords::groupText(gid, from, id, 1, QStringLiteral("text of ") + id, more);
}

// place is a row from pm() or gm() with an empty id: it settles the sender and the conversation,
// and takes its id and text from here. The message reacted to is named by sender and id together.
QJsonObject reaction(const QJsonObject& place, const QString& id, const QString& emoji, bool add,
                     const QString& targetFrom, const QString& targetId)
{
    return TestRecords::merged(place, {{"id", id}, {"text", emoji}, {"kind", "reaction"}, {"add", add},
                                   {"targetFrom", targetFrom}, {"targetId", targetId}});
}

// A store as a long-used account has it: several conversations in both lists, quotes within and
// across them, reactions, an attachment, a withdrawn message, a blocked sender.
QJsonObject initialStore(qint64 now)
{
    // Row order counts, since later steps insert by position. a2 quotes a1 within ann's
    // conversation, b1 quotes the same a1 from bob's, and b2 has a quoteText without quoteFrom or
    // quoteId. The deadline of a3 lies 60 seconds after now.
    QJsonArray messages{
        pm(ann, me, "a1"),
        pm(me, ann, "a2", {{"status", "accepted"}, {"quoteFrom", ann}, {"quoteId", "a1"}}),
        pm(bob, me, "b1", {{"quoteFrom", ann}, {"quoteId", "a1"}}), // another conversation's message
        pm(ann, me, "a3", {{"disappears", now + 60}}),
        pm(eve, me, "e1"),
        pm(bob, me, "b2", {{"attachment", QJsonObject{{"blob", "x"}, {"key", "secret"}, {"name", "f.txt"}}},
                           {"authorRecovery", "k"}, {"quoteText", "stale"}, {"seq", 5}}),
        reaction(pm(bob, me, ""), "r1", "👍", true, me, "a2"), // bob's conversation holds no a2 of mine
        reaction(pm(ann, me, ""), "r2", "👍", true, me, "a2"),
        pm(me, me, "s1", {{"status", "accepted"}}),
    };
    QJsonArray groupMessages{
        gm(ann, "g1"),
        gm(bob, "g2", {{"quoteFrom", ann}, {"quoteId", "g1"}}),
        gm(eve, "g3"),
        reaction(gm(bob, ""), "gr1", "🎉", true, ann, "g1"),
    };
    return QJsonObject{{"messages", messages},
                       {"groupMessages", groupMessages},
                       {"friends", QJsonArray{QJsonObject{{"uid", ann}}, QJsonObject{{"uid", bob}}}},
                       {"groups", QJsonArray{QJsonObject{{"gid", gid}, {"name", "G"}}}},
                       {"blocked", QJsonArray{QJsonObject{{"uid", eve}}}},
                       {"favorites", QJsonObject{{"p:u-ann:a1", true}}}};
}

// Every identity and conversation either list holds, read back through each accessor. The two
// conversations read first are the ones the last reading left open.
struct Seen {
    QJsonArray open;
    QJsonArray list;
    QJsonArray messages;
    QJsonArray groupMessages;
    QHash<QString, QJsonArray> conversations;
    QHash<QString, QJsonObject> lookups;
    QHash<QString, QJsonObject> attachments;
    QJsonArray page;
};

Seen seen(ChatClient& client)
{
    Seen out;
    // These reads must stay first: the loop below goes through other conversations, and the two
    // calls before the return open these again, ready to be asked for after the next edit.
    out.open = QJsonArray{client.conversationHistory(false, ann), client.conversationHistory(true, gid)};
    out.list = client.conversations();
    out.messages = client.messages();
    out.groupMessages = client.groupMessages();
    for (const bool group : {false, true}) {
        const QString tag = group ? QStringLiteral("g ") : QStringLiteral("p ");
        // Walks the stored list and not the visible one, so records the client may hide, such as a
        // blocked sender's, are asked for too.
        for (const QJsonValue& value : client.accountStore().value(Records::listKey(group)).toArray()) {
            const QJsonObject record = value.toObject();
            const QString scope = History::scopeOf(group, record, client.uid());
            const QString from = record.value("from").toString();
            const QString id = record.value("id").toString();
            out.conversations.insert(tag + scope, client.conversationHistory(group, scope));
            out.lookups.insert(tag + from + ' ' + id, client.visibleMessage(group, from, id));
            out.lookups.insert(tag + scope + ' ' + from + ' ' + id, client.visibleMessage(group, from, id, scope));
            out.attachments.insert(tag + from + ' ' + id, client.attachmentRow(group, from, id));
        }
    }
    out.page = client.historyPage(false, ann, 2, 0);
    (void)client.conversationHistory(false, ann);
    (void)client.conversationHistory(true, gid);
    return out;
}

void compare(const Seen& kept, const Seen& fresh)
{
    QCOMPARE(kept.open, fresh.open);
    QCOMPARE(kept.list, fresh.list);
    QCOMPARE(kept.messages, fresh.messages);
    QCOMPARE(kept.groupMessages, fresh.groupMessages);
    // The loop below goes by the keys of fresh and would not notice a conversation that kept alone
    // has; the count does that.
    QCOMPARE(kept.conversations.keys().size(), fresh.conversations.keys().size());
    for (auto it = fresh.conversations.cbegin(); it != fresh.conversations.cend(); ++it)
        QCOMPARE(kept.conversations.value(it.key()), it.value());
    for (auto it = fresh.lookups.cbegin(); it != fresh.lookups.cend(); ++it)
        QCOMPARE(kept.lookups.value(it.key()), it.value());
    for (auto it = fresh.attachments.cbegin(); it != fresh.attachments.cend(); ++it)
        QCOMPARE(kept.attachments.value(it.key()), it.value());
    QCOMPARE(kept.page, fresh.page);
}

// A client that has never read this store: whatever it shows is built from nothing.
Seen freshlyBuilt(const ChatClient& client)
{
    // The uid comes from the client and not from me, because the last session step signs in bob.
    OpenStore fresh(client.uid(), client.accountStore());
    fresh.loadLists();
    return seen(fresh.client);
}

using Step = std::function<void(OpenStore&, TestClock&)>;

void editList(OpenStore& s, bool group, const std::function<void(QJsonArray&)>& edit)
{
    QJsonObject store = s.client.accountStore();
    QJsonArray rows = store.value(Records::listKey(group)).toArray();
    edit(rows);
    store.insert(Records::listKey(group), rows);
    QVERIFY(s.client.commit(store));
}

void withdraw(OpenStore& s, bool group, const QString& from, const QString& id)
{
    editList(s, group, [&](QJsonArray& rows) {
        const qsizetype at = Records::find(rows, from, id);
        // A failed check leaves just this lambda; editList() then commits the rows unchanged, and
        // the test learns of the failure from currentTestFailed(). Going on with a negative
        // position would index outside the array.
        QVERIFY(at >= 0);
        rows.replace(at, History::placeholder(rows.at(at).toObject()));
    });
}

void setBlocked(OpenStore& s, const QStringList& uids)
{
    // The uids given replace the whole list: to block ann while eve stays blocked both are passed,
    // and an empty list unblocks everyone.
    QJsonObject store = s.client.accountStore();
    QJsonArray blocked;
    for (const QString& uid : uids)
        blocked.append(QJsonObject{{"uid", uid}});
    store.insert("blocked", blocked);
    QVERIFY(s.client.commit(store));
}

}

// Lets an edit function travel in a QTest data column, which holds values by meta type. The macro
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(std::function<void(QJsonArray&)>)

class TestVisibleIndex : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // After every step of a session the kept index must show exactly what a client that reads
    // the same store for the first time shows.
    void keptIndexMatchesAFreshBuild()
    {
        TestClock clock;
        OpenStore s(me, initialStore(clock.seconds()));
        s.loadLists();
        QVERIFY(s.client.commit(s.client.accountStore()));

        // The steps run in this order on one client and lean on earlier ones: a4 from the first is
        // reacted to and made a favorite later. The clock steps commit nothing, so the index has
        // to follow time by itself: 61 seconds take it past a3's deadline at 60, and setting it
        // back by 120 leaves it at -59, before the deadline again.
        const QList<QPair<const char*, Step>> steps{
            {"arrival at the end",
             [](OpenStore& s, TestClock&) {
                 editList(s, false, [](QJsonArray& rows) { rows.append(pm(ann, me, "a4", {{"quoteFrom", me}, {"quoteId", "a2"}})); });
             }},
            {"a quoted message withdrawn",
             [](OpenStore& s, TestClock&) { withdraw(s, false, ann, "a1"); }},
            {"a reaction and its undoing",
             [](OpenStore& s, TestClock&) {
                 // Both rows arrive in one commit. r4 comes from ann with add false and undoes her
                 // r2 on a2, while r3 puts a reaction on a4.
                 editList(s, false, [](QJsonArray& rows) {
                     rows.append(reaction(pm(me, ann, ""), "r3", "❤️", true, ann, "a4"));
                     rows.append(reaction(pm(ann, me, ""), "r4", "👍", false, me, "a2"));
                 });
             }},
            {"a failed reaction",
             [](OpenStore& s, TestClock&) {
                 editList(s, false, [](QJsonArray& rows) {
                     rows.append(TestRecords::merged(reaction(pm(me, ann, ""), "r5", "😮", true, ann, "a4"),
                                                 {{"status", "failed"}}));
                 });
             }},
            {"favorites on and off",
             [](OpenStore& s, TestClock&) {
                 s.client.favoriteMessage(false, ann, "a4", true);
                 s.client.favoriteMessage(true, bob, "g2", true);
                 s.client.favoriteMessage(false, ann, "a1", false);
             }},
            {"a message released in the middle",
             [](OpenStore& s, TestClock&) {
                 // Position 2 is where b1 stands, so b1 and the rows behind it move up by one, and
                 // a position remembered from before the commit would name the wrong record.
                 editList(s, false, [](QJsonArray& rows) { rows.insert(2, pm(bob, me, "b0", {{"seq", 1}})); });
             }},
            {"a record dropped from the middle",
             [](OpenStore& s, TestClock&) {
                 editList(s, false, [](QJsonArray& rows) { rows.removeAt(Records::find(rows, bob, "b1")); });
             }},
            {"expiry", [](OpenStore&, TestClock& clock) { clock.advanceSeconds(61); }},
            {"group arrival quoting, then its quoted message withdrawn",
             [](OpenStore& s, TestClock&) {
                 // Two commits, so that g4 and its quote are in the list before the quoted g2
                 // changes; the second touches g2's row alone.
                 editList(s, true, [](QJsonArray& rows) { rows.append(gm(me, "g4", {{"quoteFrom", bob}, {"quoteId", "g2"}})); });
                 withdraw(s, true, bob, "g2");
             }},
            {"blocking a peer", [](OpenStore& s, TestClock&) { setBlocked(s, {eve, ann}); }},
            {"an arrival from the blocked peer",
             [](OpenStore& s, TestClock&) {
                 editList(s, false, [](QJsonArray& rows) { rows.append(pm(ann, me, "a5")); });
             }},
            {"unblocking", [](OpenStore& s, TestClock&) { setBlocked(s, {}); }},
            {"the clock set back", [](OpenStore&, TestClock& clock) { clock.advanceSeconds(-120); }},
            {"sign-out and sign-in over the same store read again",
             [](OpenStore& s, TestClock&) {
                 const QJsonObject saved = s.onDisk();
                 s.client.clearSession();
                 QVERIFY(s.client.messages().isEmpty());
                 s.access.signInOffline(me, s.key, s.path, saved);
                 s.loadLists();
             }},
            {"sign-in of another account on the same device",
             [](OpenStore& s, TestClock&) {
                 s.client.clearSession();
                 // The same rows are now read with bob as the own account, so an answer the index
                 // worked out for me must not be reused.
                 QJsonObject store = initialStore(0);
                 store.remove("blocked");
                 s.access.signInOffline(bob, s.key, s.path, store);
                 s.loadLists();
             }},
        };
        compare(seen(s.client), freshlyBuilt(s.client));
        for (const auto& [name, step] : steps) {
            step(s, clock);
            // A failed check in a step returns from its lambda or helper but not from here. QFAIL
            // adds the name of the step.
            if (QTest::currentTestFailed())
                QFAIL(name);
            const Seen kept = seen(s.client);
            compare(kept, freshlyBuilt(s.client));
            if (QTest::currentTestFailed())
                QFAIL(name);
        }
    }

    // Whatever a step does to the list, the index it keeps after each commit shows what a fresh
    // one shows: the commit tells it where the list changed, several commits on.
    void followsEveryKindOfEdit_data()
    {
        using Edit = std::function<void(QJsonArray&)>;
        QTest::addColumn<Edit>("edit");
        // The quoted m7 is a row from bob, while this one belongs to ann's conversation, so the
        // quote crosses conversations. Edits that add it run three times and leave three rows with
        // the same sender and id.
        const QJsonObject fresh = pm(ann, me, "new", {{"quoteFrom", bob}, {"quoteId", "m7"}});
        QTest::newRow("append") << Edit([=](QJsonArray& m) { m.append(fresh); });
        QTest::newRow("insert in the middle") << Edit([=](QJsonArray& m) { m.insert(m.size() / 2, fresh); });
        QTest::newRow("prepend") << Edit([=](QJsonArray& m) { m.prepend(fresh); });
        QTest::newRow("replace scattered records") << Edit([](QJsonArray& m) {
            for (qsizetype i = 3; i < m.size(); i += 17)
                m.replace(i, History::placeholder(m.at(i).toObject()));
        });
        QTest::newRow("remove scattered records") << Edit([](QJsonArray& m) {
            // Goes from the back, so that a removal does not move the rows still to be removed: of
            // 120 rows it takes 115, 96, 77, 58, 39, 20 and 1.
            for (qsizetype i = m.size() - 5; i >= 0; i -= 19)
                m.removeAt(i);
        });
        QTest::newRow("remove the first and last") << Edit([](QJsonArray& m) {
            m.removeFirst();
            m.removeLast();
        });
        QTest::newRow("rebuilt equal but unshared, one record changed") << Edit([](QJsonArray& m) {
            // The round trip through JSON text gives equal rows that share no data with the
            // committed ones, so finding what changed takes a comparison of values, not of
            // identity.
            m = QJsonDocument::fromJson(QJsonDocument(m).toJson()).array();
            m.replace(10, History::placeholder(m.at(10).toObject()));
        });
        QTest::newRow("emptied") << Edit([](QJsonArray& m) { m = QJsonArray(); });
    }
    void followsEveryKindOfEdit()
    {
        using Edit = std::function<void(QJsonArray&)>;
        QFETCH(Edit, edit);
        QJsonArray messages;
        const QString peers[] = {ann, bob, me};
        for (int i = 0; i < 120; ++i) {
            // Peers go round by three and direction by two. Quotes and reactions point 3 and 6
            // rows back, hence to the same peer, and some hit while others miss: m4 quotes bob's
            // m1, which exists, but m9 names an m6 of bob's, where row 6 is my own and became
            // reaction r6.
            const QString& peer = peers[i % 3];
            const bool own = i % 2 == 0;
            QJsonObject row = pm(own ? me : peer, own ? peer : me, QStringLiteral("m%1").arg(i));
            if (i % 5 == 4)
                row = TestRecords::merged(row, {{"quoteFrom", bob}, {"quoteId", QStringLiteral("m%1").arg(i - 3)}});
            // Runs after the quote, so a row can be both: 34 is 4 modulo 5 and 6 modulo 7. r6
            // finds my m0, whereas r13 names m7 as mine although bob sent it.
            if (i % 7 == 6)
                row = reaction(row, QStringLiteral("r%1").arg(i), "👍", true, me, QStringLiteral("m%1").arg(i - 6));
            messages.append(row);
        }
        OpenStore s(me, QJsonObject{{"messages", messages}});
        s.loadLists();
        for (int round = 0; round < 3; ++round) {
            editList(s, false, edit);
            compare(seen(s.client), freshlyBuilt(s.client));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A sender and an id are one key only together: with a plain "from:id" join these senders
    // and ids would name each other's messages.
    void sendersAndIdsStayApart()
    {
        // Three splits join to u:a:b:c with a plain colon: u:a with b:c, u with a:b:c, and u:a:b
        // with c. The first two exist as rows, and the third must find nothing.
        OpenStore s(me, QJsonObject{{"groupMessages", QJsonArray{
                                                          gm("u:a", "b:c", {{"text", "first"}}),
                                                          gm("u", "a:b:c", {{"text", "second"}}),
                                                          gm(me, "q1", {{"quoteFrom", "u"}, {"quoteId", "a:b:c"}}),
                                                          gm(me, "q2", {{"quoteFrom", "u:a"}, {"quoteId", "b:c"}}),
                                                      }}});
        s.loadLists();
        QCOMPARE(s.client.visibleMessage(true, "u:a", "b:c").value("text").toString(), QStringLiteral("first"));
        QCOMPARE(s.client.visibleMessage(true, "u", "a:b:c").value("text").toString(), QStringLiteral("second"));
        QVERIFY(s.client.visibleMessage(true, "u:a:b", "c").isEmpty());
        QCOMPARE(s.client.visibleMessage(true, me, "q1").value("quoteText").toString(), QStringLiteral("second"));
        QCOMPARE(s.client.visibleMessage(true, me, "q2").value("quoteText").toString(), QStringLiteral("first"));
    }
};

QTEST_GUILESS_MAIN(TestVisibleIndex)
#include "tst_visibleindex.moc"
