/*
 * Checks which stored messages a client shows, what a shown row contains, and when a quote may be
 * attached to an outgoing message. Most tests build a JSON store, open it for the account u-me,
 * load the contact, group and withdrawal lists, and then read rows back through the client. Rows
 * stay hidden while a list they depend on is unloaded, so loadLists() has to run before a row can
 * be expected. Refusals are observed through the failed signal and through the message object
 * being left as it was. A test that needs a store opens its own, so the tests do not depend on
 * their order.
 */
#include "attachments/attachments.h"
#include "core/chatclient.h"
#include "messaging/history.h"
#include "tests/support/openstore.h"
#include "tests/support/records.h"
#include "tests/support/testclock.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString me = QStringLiteral("u-me");
const QString ann = QStringLiteral("u-ann");
const QString bob = QStringLiteral("u-bob");
const QString eve = QStringLiteral("u-eve"); // blocked in every store below
// Compared word for word with the argument of the failed signal, so a change of wording in the
// client has to be made here too.
const QString quoteRefused = QStringLiteral("引用的消息已撤回或不可见。");

// The last parameter carries members beyond the basic record, such as disappears, attachment or
// the quote members, so a table row names only what makes it special.
QJsonObject pm(const QString& from, const QString& to, const QString& id, const QString& text = QStringLiteral("hi"),
               const QJsonObject& more = {})
{
    return TestRecords::privateText(from, to, id, text, more);
}

QJsonObject gm(const QString& gid, const QString& from, const QString& id, const QString& text = QStringLiteral("hi"),
               const QJsonObject& more = {})
{
    return TestRecords::groupText(gid, from, id, 3, text, more);
}

// The blocked list is filled even when a test has no record from eve. A row that expects a message
// to be shown therefore also shows that blocking one account leaves the others alone.
QJsonObject storeWith(const QJsonArray& messages, const QJsonArray& groupMessages = {})
{
    return QJsonObject{{"messages", messages},
                       {"groupMessages", groupMessages},
                       {"blocked", QJsonArray{QJsonObject{{"uid", eve}, {"username", "eve"}}}}};
}

// Keeps the order of the rows, so comparing the result checks sequence as well as membership. A
// row without a string id gives an empty entry instead of being skipped, which makes the
// comparison fail visibly.
QStringList ids(const QJsonArray& rows)
{
    QStringList out;
    for (const QJsonValue& row : rows)
        out << row.toObject().value("id").toString();
    return out;
}

// A complete attachment description, including the key member that must stay in the store and must
// not reach a displayed row.
QJsonObject manifest()
{
    return QJsonObject{{"blob", QString(32, QLatin1Char('a'))}, {"name", "a.pdf"}, {"kind", "file"},
                       {"mime", "application/pdf"}, {"size", 10}, {"sha256", QString(64, QLatin1Char('b'))},
                       {"key", "c2VjcmV0LWtleS1ieXRlcy1ub3QtZm9yLXRoZS11aSE="}, {"chunkBytes", 32768}};
}

}

class TestHistory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void placeholderKeepsOnlyIdentityPlaceAndLifetime()
    {
        // Holds the members that must survive next to many that must go. The whole objects are
        // compared below, so one leftover member, for example mentions or blobExpires, is enough
        // to fail the test. The text is emptied rather than removed.
        const QJsonObject full{{"v", 1}, {"id", "m1"}, {"from", ann}, {"to", me}, {"gid", "g1"}, {"epoch", 4},
                               {"seq", 77}, {"created", 1700}, {"disappears", 1800}, {"text", "secret words"},
                               {"status", "received"}, {"attachment", manifest()}, {"quoteFrom", me},
                               {"quoteId", "m0"}, {"kind", "reaction"}, {"arrival", 9}, {"mentions", QJsonArray{me}},
                               {"delivered", true}, {"authorRecovery", "key"}, {"blobExpires", 1900}};
        QCOMPARE(History::placeholder(full),
                 (QJsonObject{{"v", 1}, {"id", "m1"}, {"from", ann}, {"to", me}, {"gid", "g1"}, {"epoch", 4},
                              {"seq", 77}, {"created", 1700}, {"disappears", 1800}, {"text", ""},
                              {"status", "retracted"}}));
        // Missing members stay missing; nothing is invented.
        QCOMPARE(History::placeholder(QJsonObject{{"id", "m2"}, {"text", "x"}}),
                 (QJsonObject{{"id", "m2"}, {"text", ""}, {"status", "retracted"}}));
    }

    void withdrawalMarks_data()
    {
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<bool>("withdrawn");
        // A mark is a JSON array written as text: kind, sender and message id. It serves as the
        // member name inside "withdrawn", so all three parts have to agree, as the two rows after
        // the first show by changing kind or sender.
        const QString privateMark = QStringLiteral("[\"private\",\"u-ann\",\"m1\"]");
        QTest::newRow("marked") << privateMark << "private" << pm(ann, me, "m1") << true;
        QTest::newRow("asked as group") << privateMark << "group" << gm("g1", ann, "m1") << false;
        QTest::newRow("other sender") << privateMark << "private" << pm(bob, me, "m1") << false;
        // The id is a JSON number, so reading it as a string yields an empty one. The lookup has
        // to answer false for such a malformed record.
        QTest::newRow("id of another type") << privateMark << "private" << QJsonObject{{"from", ann}, {"id", 1}} << false;
        QTest::newRow("no marks") << QString() << "private" << pm(ann, me, "m1") << false;
    }
    void withdrawalMarks()
    {
        QFETCH(QString, mark);
        QFETCH(QString, kind);
        QFETCH(QJsonObject, row);
        QFETCH(bool, withdrawn);
        QJsonObject store;
        // For the row without marks the "withdrawn" member is left out entirely, which covers a
        // store that has never recorded a withdrawal, not merely one with an empty object.
        if (!mark.isEmpty())
            store.insert("withdrawn", QJsonObject{{mark, true}});
        QCOMPARE(History::wasWithdrawn(store, kind, row), withdrawn);
    }

    void emptyUntilTheListsAreLoaded_data()
    {
        QTest::addColumn<bool>("contacts");
        QTest::addColumn<bool>("groups");
        QTest::addColumn<bool>("recalls");
        QTest::addColumn<bool>("privateShown");
        QTest::addColumn<bool>("groupShown");
        // Taken together the rows say that private messages need contacts and the withdrawal log,
        // while group messages need those two and the group list. Without groups the private row
        // is still shown, but without contacts neither is.
        QTest::newRow("all loaded") << true << true << true << true << true;
        QTest::newRow("withdrawal log unread") << true << true << false << false << false;
        QTest::newRow("contacts missing") << false << true << true << false << false;
        QTest::newRow("groups missing") << true << false << true << true << false;
    }
    void emptyUntilTheListsAreLoaded()
    {
        QFETCH(bool, contacts);
        QFETCH(bool, groups);
        QFETCH(bool, recalls);
        QFETCH(bool, privateShown);
        QFETCH(bool, groupShown);
        // Both records would be visible in a fully loaded client, so a count of 0 can only come
        // from the list that was held back.
        OpenStore s(me, storeWith({pm(ann, me, "m1")}, {gm("g1", ann, "g-m1")}));
        s.loadLists(contacts, groups, recalls);
        QCOMPARE(s.client.messages().size(), privateShown ? 1 : 0);
        QCOMPARE(s.client.groupMessages().size(), groupShown ? 1 : 0);
    }

    void visibleRows_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<bool>("visible");
        // Read from a clock of its own, because QtTest builds the table before it enters the test
        // body. The boundary rows work only if the clock in visibleRows() gives this same second.
        const qint64 now = TestClock().seconds();

        QTest::newRow("from a friend") << false << pm(ann, me, "m") << true;
        QTest::newRow("self-chat") << false << pm(me, me, "m") << true;
        QTest::newRow("from a blocked account") << false << pm(eve, me, "m") << false;
        QTest::newRow("own, to a blocked account") << false << pm(me, eve, "m") << false;
        QTest::newRow("group, from a blocked member") << true << gm("g1", eve, "m") << false;
        // A group record is judged by its sender alone. The blocked account in "to" would hide a
        // private message but has no effect here.
        QTest::newRow("group, only the sender is tested") << true << gm("g1", ann, "m", "hi", {{"to", eve}}) << true;
        // The lifetime ends at the stated second, not after it: a value equal to now is already
        // hidden, and now + 1 is still shown. A value of 0 means that the message has no end.
        QTest::newRow("disappears this second") << false << pm(ann, me, "m", "hi", {{"disappears", now}}) << false;
        QTest::newRow("disappears next second") << false << pm(ann, me, "m", "hi", {{"disappears", now + 1}}) << true;
        QTest::newRow("disappears 0") << false << pm(ann, me, "m", "hi", {{"disappears", 0}}) << true;
        QTest::newRow("group, disappeared") << true << gm("g1", ann, "m", "hi", {{"disappears", now - 5}}) << false;
        // An attachment message with no text disappears once blobExpires has passed, even though
        // it has no disappears member. The next row moves the expiry 60 seconds ahead and is
        // shown.
        QTest::newRow("attachment gone from the server")
            << false << pm(ann, me, "m", "", {{"attachment", manifest()}, {"blobExpires", now - 1}}) << false;
        QTest::newRow("attachment still held")
            << false << pm(ann, me, "m", "", {{"attachment", manifest()}, {"blobExpires", now + 60}}) << true;
        // Reactions are stored in the same list as messages but are not rows of their own, so the
        // history has to leave them out.
        QTest::newRow("reaction")
            << false << pm(ann, me, "m", "👍", {{"kind", "reaction"}, {"add", true}, {"targetFrom", me}, {"targetId", "x"}})
            << false;
        // A withdrawn message keeps its place in the conversation. Its placeholder is shown with
        // an empty text, which the end of visibleRows() checks separately.
        QTest::newRow("withdrawn placeholder") << false << History::placeholder(pm(ann, me, "m")) << true;
    }
    void visibleRows()
    {
        QFETCH(bool, group);
        QFETCH(QJsonObject, record);
        QFETCH(bool, visible);
        TestClock clock;
        // A visible neighbour on each side shows that only this record is left out.
        const QJsonArray rows = group ? QJsonArray{gm("g1", ann, "before"), record, gm("g1", bob, "after")}
                                      : QJsonArray{pm(bob, me, "before"), record, pm(me, bob, "after")};
        OpenStore s(me, group ? storeWith({}, rows) : storeWith(rows));
        s.loadLists();
        // The flag selects the list to read, private or group. The ids are compared in order, so a
        // visible record has to come back between its two neighbours.
        const QJsonArray shown = s.client.visibleHistory(group);
        QCOMPARE(ids(shown), (visible ? QStringList{"before", "m", "after"} : QStringList{"before", "after"}));
        if (visible && record.value("status") == QLatin1String("retracted"))
            QCOMPARE(shown.at(1).toObject().value("text"), QJsonValue(QString()));
    }

    void rowsAreDisplayCopies()
    {
        TestClock clock;
        // Gives the stored record three things a row must not pass on unchanged: the full
        // attachment, authorRecovery, and a quoteText without any quote to belong to.
        const QJsonObject withFile =
            pm(ann, me, "m1", "", {{"attachment", manifest()}, {"authorRecovery", "QUJD"}, {"quoteText", "stale"}});
        OpenStore s(me, storeWith({withFile}));
        s.loadLists();

        const QJsonObject row = s.client.messages().at(0).toObject();
        QVERIFY(!row.contains("authorRecovery"));
        QVERIFY(!row.contains("quoteText")); // no quote: a stored text is not shown
        QCOMPARE(row.value("attachment").toObject(), Attachments::display(manifest()));
        QVERIFY(!row.value("attachment").toObject().contains("key"));
        QCOMPARE(row.value("text"), withFile.value("text"));
        QCOMPARE(row.value("status"), withFile.value("status"));
        // The store itself keeps the full record.
        QCOMPARE(s.client.accountStore().value("messages").toArray().at(0).toObject(), withFile);

        // Derived afresh: a commit shows at once.
        QJsonObject next = s.client.accountStore();
        next.insert("messages", QJsonArray{History::placeholder(withFile)});
        QVERIFY(s.client.commit(next));
        QVERIFY(!s.client.messages().at(0).toObject().contains("attachment"));
    }

    void quoteTexts_data()
    {
        // "stored" holds the records that may be quoted. The quoting record, with id "q", is added
        // by the test itself, and an empty quoteText means that the quote is shown without any
        // text.
        QTest::addColumn<bool>("group");
        QTest::addColumn<QJsonArray>("stored");
        QTest::addColumn<bool>("storedAfterQuote");
        QTest::addColumn<QString>("quoteFrom");
        QTest::addColumn<QString>("quoteId");
        QTest::addColumn<QString>("quoteText");
        const qint64 now = TestClock().seconds();
        const QString x100(100, QLatin1Char('x'));

        QTest::newRow("peer's message") << false << QJsonArray{pm(ann, me, "m1", "hello")} << false << ann << "m1" << "hello";
        QTest::newRow("own message") << false << QJsonArray{pm(me, ann, "m1", "mine")} << false << me << "m1" << "mine";
        QTest::newRow("quoted message stored later")
            << false << QJsonArray{pm(ann, me, "m1", "hello")} << true << ann << "m1" << "hello";
        // The text has 101 characters, 100 times x and one y, so just the y is lost.
        QTest::newRow("cut to 100") << false << QJsonArray{pm(ann, me, "m1", x100 + "y")} << false << ann << "m1" << x100;
        // The emoji takes two UTF-16 units. After 99 x it occupies units 100 and 101, and a plain
        // cut at 100 would leave half of it, so the result stops at 99.
        QTest::newRow("emoji across the cut is not split")
            << false << QJsonArray{pm(ann, me, "m1", x100.left(99) + "😀y")} << false << ann << "m1" << x100.left(99);
        // Here the emoji fills units 99 and 100 and fits exactly. Only the y after it is dropped.
        QTest::newRow("emoji just inside the cut")
            << false << QJsonArray{pm(ann, me, "m1", x100.left(98) + "😀y")} << false << ann << "m1"
            << QString(x100.left(98) + "😀");
        QTest::newRow("later duplicate wins")
            << false << QJsonArray{pm(ann, me, "m1", "old"), pm(ann, me, "m1", "new")} << false << ann << "m1" << "new";
        QTest::newRow("withdrawn")
            << false << QJsonArray{History::placeholder(pm(ann, me, "m1", "hello"))} << false << ann << "m1" << "";
        QTest::newRow("expired")
            << false << QJsonArray{pm(ann, me, "m1", "hello", {{"disappears", now}})} << false << ann << "m1" << "";
        // The sender and id match, but this message went to bob while the quote stands in the
        // conversation with ann. Showing its text would carry words from one conversation into
        // another.
        QTest::newRow("same sender and id, other conversation")
            << false << QJsonArray{pm(me, bob, "m1", "to bob")} << false << me << "m1" << "";
        QTest::newRow("reaction record")
            << false << QJsonArray{pm(ann, me, "m1", "👍", {{"kind", "reaction"}, {"add", true}})} << false << ann << "m1"
            << "";
        QTest::newRow("not stored") << false << QJsonArray{} << false << ann << "m1" << "";
        QTest::newRow("group member's message") << true << QJsonArray{gm("g1", bob, "m1", "hey")} << false << bob << "m1" << "hey";
        QTest::newRow("group, blocked member") << true << QJsonArray{gm("g1", eve, "m1", "hey")} << false << eve << "m1" << "";
        // The same rule for groups: the quoting record is in g1, so a message stored for g2 must
        // not supply the text.
        QTest::newRow("group, same id in another group")
            << true << QJsonArray{gm("g2", bob, "m1", "hey")} << false << bob << "m1" << "";
    }
    void quoteTexts()
    {
        QFETCH(bool, group);
        QFETCH(QJsonArray, stored);
        QFETCH(bool, storedAfterQuote);
        QFETCH(QString, quoteFrom);
        QFETCH(QString, quoteId);
        QFETCH(QString, quoteText);
        TestClock clock;
        // The record brings a quoteText of its own. No row expects "forged", so the displayed text
        // must be looked up from the stored message and never taken from the quoting one.
        const QJsonObject quoteMembers{{"quoteFrom", quoteFrom}, {"quoteId", quoteId}, {"quoteText", "forged"}};
        const QJsonObject quoting = group ? gm("g1", ann, "q", "re", quoteMembers) : pm(ann, me, "q", "re", quoteMembers);
        QJsonArray rows = stored;
        // Placing the quote first means that its target has not been passed yet when the rows are
        // read from the front. The lookup therefore has to cover the whole list.
        if (storedAfterQuote)
            rows.prepend(quoting);
        else
            rows.append(quoting);
        OpenStore s(me, group ? storeWith({}, rows) : storeWith(rows));
        s.loadLists();

        QJsonObject shown;
        for (const QJsonValue& row : s.client.visibleHistory(group))
            if (row.toObject().value("id") == QLatin1String("q"))
                shown = row.toObject();
        // If "q" were missing from the history, shown would stay empty and rows expecting no text
        // would pass by accident. The comparison of quoteId catches that, since each row gives a
        // non-empty id.
        QCOMPARE(shown.value("quoteText").toString(), quoteText);
        QCOMPARE(shown.value("quoteId").toString(), quoteId);
    }

    void attachQuote_data()
    {
        QTest::addColumn<bool>("group");
        // The account id of the peer, or the group id when "group" is true. It becomes the "to" or
        // "gid" of the message that is being written.
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("quoteFrom");
        QTest::addColumn<QString>("quoteId");
        QTest::addColumn<bool>("attached");

        QTest::newRow("peer's message") << false << ann << ann << "a1" << true;
        QTest::newRow("own message") << false << ann << me << "own1" << true;
        QTest::newRow("self-chat") << false << me << me << "s1" << true;
        QTest::newRow("group message") << true << "g1" << bob << "g-b1" << true;
        QTest::newRow("withdrawn") << false << ann << ann << "gone" << false;
        // The message b1 is stored and visible, but it belongs to the conversation with bob. Only
        // the mismatch with the chosen conversation makes this row fail.
        QTest::newRow("another conversation") << false << ann << bob << "b1" << false;
        QTest::newRow("private message into a group") << true << "g1" << ann << "a1" << false;
        QTest::newRow("blocked sender") << false << eve << eve << "e1" << false;
        QTest::newRow("unknown id") << false << ann << ann << "nope" << false;
        // Half a quote is refused, whichever half is missing. Leaving out both is a different case
        // and counts as no quote, as noQuoteIsAlwaysAttached() shows.
        QTest::newRow("id without sender") << false << ann << "" << "a1" << false;
        QTest::newRow("sender without id") << false << ann << ann << "" << false;
    }
    void attachQuote()
    {
        QFETCH(bool, group);
        QFETCH(QString, conversation);
        QFETCH(QString, quoteFrom);
        QFETCH(QString, quoteId);
        QFETCH(bool, attached);
        TestClock clock;
        OpenStore s(me, storeWith({pm(ann, me, "a1"), pm(me, ann, "own1"), pm(me, me, "s1"), pm(bob, me, "b1"),
                                   pm(eve, me, "e1"), History::placeholder(pm(ann, me, "gone"))},
                                  {gm("g1", bob, "g-b1")}));
        s.loadLists();
        QSignalSpy failed(&s.client, &ChatClient::failed);

        QJsonObject message = group ? QJsonObject{{"from", me}, {"gid", conversation}, {"text", "re"}}
                                    : QJsonObject{{"from", me}, {"to", conversation}, {"text", "re"}};
        // attachQuote() works on the caller's object, so a copy is needed to tell what it added
        // and to show that a refusal leaves nothing behind.
        const QJsonObject before = message;
        QCOMPARE(s.client.attachQuote(message, group, quoteFrom, quoteId), attached);
        if (attached) {
            QCOMPARE(failed.count(), 0);
            QJsonObject expected = before;
            expected.insert("quoteFrom", quoteFrom);
            expected.insert("quoteId", quoteId);
            QCOMPARE(message, expected); // the quoted text never travels
        } else {
            // A refusal reports exactly once. A second signal would be a failure even if its text
            // were right.
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.first().first().toString(), quoteRefused);
            QCOMPARE(message, before);
        }
    }

    void noQuoteIsAlwaysAttached()
    {
        // With no lists loaded a real quote could not be checked. An empty one needs no lookup, so
        // it must succeed without a signal.
        OpenStore s(me); // nothing loaded yet
        QSignalSpy failed(&s.client, &ChatClient::failed);
        QJsonObject message{{"from", me}, {"to", ann}};
        QVERIFY(s.client.attachQuote(message, false, QString(), QString()));
        QCOMPARE(message, (QJsonObject{{"from", me}, {"to", ann}}));
        QCOMPARE(failed.count(), 0);
    }

    void quotingWaitsForTheWithdrawalLog()
    {
        // The message a1 is one that attachQuote() accepts once everything is loaded. Here only
        // the withdrawal log is held back, and until it is read nobody can tell whether a1 was
        // withdrawn, so the quote is refused.
        OpenStore s(me, storeWith({pm(ann, me, "a1")}));
        s.loadLists(true, true, false);
        QSignalSpy failed(&s.client, &ChatClient::failed);
        QJsonObject message{{"from", me}, {"to", ann}};
        QVERIFY(!s.client.attachQuote(message, false, ann, "a1"));
        QCOMPARE(failed.count(), 1);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
