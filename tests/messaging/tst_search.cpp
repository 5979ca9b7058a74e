/*
 * Checks what a client returns when its stored history is searched or read page by page. The tests
 * seed a store with hand-made rows, open it for one account, call loadLists() and compare the ids
 * returned by searchHistory() or historyPage() with the expected ones in order. The search tests
 * share the rows of searchStore(), whose hidden records must stay out of every result, while the
 * paging tests bring their own rows with seqs. In both cases the rows come back in stored order
 * and not sorted by time, with private rows ahead of group rows in a search.
 */
#include "core/chatclient.h"
#include "messaging/history.h"
#include "tests/support/openstore.h"
#include "tests/support/records.h"
#include "tests/support/testclock.h"

#include <QtTest>

namespace {

// The stores are opened for this account, so rows from it are own messages and rows to it are
// received ones.
const QString me = QStringLiteral("u-me");
const QString ann = QStringLiteral("u-ann");
const QString bob = QStringLiteral("u-bob");
const QString eve = QStringLiteral("u-eve"); // blocked

QJsonObject pm(const QString& from, const QString& to, const QString& id, const QString& text, const QJsonObject& more = {})
{
    return TestRecords::privateText(from, to, id, text, more);
}

// The 1 handed to groupText() is the same for every group row; the cases tell the rows apart by id
// and by the members given in more.
QJsonObject gm(const QString& gid, const QString& from, const QString& id, const QString& text, const QJsonObject& more = {})
{
    return TestRecords::groupText(gid, from, id, 1, text, more);
}

QStringList ids(const QJsonArray& rows)
{
    QStringList out;
    for (const QJsonValue& row : rows)
        out << row.toObject().value("id").toString();
    return out;
}

// One store for every search row: texts in several scripts, times, kinds and favourites, with a
// withdrawn, a blocked, an expired and a reaction record that no search may return.
QJsonObject searchStore(qint64 now)
{
    // The blocked, expired and reaction rows contain "hello", so one that slipped through would
    // show both in the "hello" case and in the one without filters. The expiry is set to now - 1,
    // one second in the past, which is why the store needs the time of the test clock.
    const QJsonArray messages{
        pm(ann, me, "p-hello", "Hello World", {{"created", 100}}),
        pm(me, ann, "p-cn1", "我们明天去北京吃烤鸭", {{"created", 200}, {"status", "accepted"}}),
        pm(bob, me, "p-cn2", "北京欢迎你", {{"created", 300}}),
        pm(me, me, "p-note", "ÉCOLE notes", {{"created", 301}}),
        pm(bob, me, "p-image", "", {{"created", 400}, {"type", "image"}}),
        pm(bob, me, "p-gif", "", {{"created", 401}, {"type", "gif"}}),
        pm(bob, me, "p-file", "report.pdf", {{"type", "file"}}), // no "created"
        History::placeholder(pm(ann, me, "p-gone", "hello again", {{"created", 150}})),
        pm(eve, me, "p-blocked", "hello from eve", {{"created", 150}}),
        pm(ann, me, "p-expired", "hello, briefly", {{"created", 150}, {"disappears", now - 1}}),
        pm(ann, me, "p-react", "hello", {{"created", 150}, {"kind", "reaction"}, {"add", true}, {"targetFrom", ann},
                                         {"targetId", "p-hello"}}),
    };
    const QJsonArray groupMessages{
        gm("g1", ann, "g-hello", "HELLO everyone", {{"created", 100}}),
        gm("g1", bob, "g-cn", "北京见", {{"created", 250}}),
        gm("g2", me, "g-gif", "", {{"created", 402}, {"type", "gif"}}),
    };
    // A favourite key is "p:" or "g:", then the sender, then the id. Two of the four keys must
    // yield nothing: p-gone is withdrawn, and "p:" with g-cn names a private message that does not
    // exist, as g-cn is a group row.
    return {{"messages", messages},
            {"groupMessages", groupMessages},
            {"blocked", QJsonArray{QJsonObject{{"uid", eve}}}},
            {"favorites", QJsonObject{{"p:" + ann + ":p-hello", true}, {"g:" + bob + ":g-cn", true},
                                      {"p:" + ann + ":p-gone", true}, {"p:" + bob + ":g-cn", true}}}};
}

}

class TestSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A bound of 0 and an empty query or type mean no filter, so the first row returns everything
    // that may be seen. Filters given together must all hold.
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<bool>("favoritesOnly");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("found");
        const QString none;
        // Also fixes the order: g-hello has the early time 100 but follows p-gif with 401, because
        // group rows come after the private ones.
        const QStringList all{"p-hello", "p-cn1", "p-cn2", "p-note", "p-image", "p-gif", "p-file",
                              "g-hello", "g-cn", "g-gif"};

        QTest::newRow("everything") << none << qint64(0) << qint64(0) << false << none << all;
        QTest::newRow("lower case finds upper case, private first")
            << "hello" << qint64(0) << qint64(0) << false << none << QStringList{"p-hello", "g-hello"};
        QTest::newRow("upper case finds mixed case") << "WORLD" << qint64(0) << qint64(0) << false << none << QStringList{"p-hello"};
        // The stored text is "ÉCOLE notes", so folding just the ASCII letters would miss it.
        QTest::newRow("accented letters fold too") << "école" << qint64(0) << qint64(0) << false << none << QStringList{"p-note"};
        QTest::newRow("Chinese word in several texts")
            << "北京" << qint64(0) << qint64(0) << false << none << QStringList{"p-cn1", "p-cn2", "g-cn"};
        // The three characters run across word borders in the stored sentence, so the search has
        // to compare plain substrings and cannot depend on splitting the text into words.
        QTest::newRow("Chinese substring mid-text") << "天去北" << qint64(0) << qint64(0) << false << none << QStringList{"p-cn1"};
        QTest::newRow("Chinese, no match") << "上海" << qint64(0) << qint64(0) << false << none << QStringList{};
        // p-cn1 at 200 and p-cn2 at 300 lie exactly on the bounds and are kept; p-note at 301 is
        // just outside.
        QTest::newRow("bounds inclusive at both ends")
            << none << qint64(200) << qint64(300) << false << none << QStringList{"p-cn1", "p-cn2", "g-cn"};
        // A missing time counts as 0: p-file falls below a lower bound of 400 here, and passes the
        // upper bound of 100 in the next row.
        QTest::newRow("from only, row without a time left out")
            << none << qint64(400) << qint64(0) << false << none << QStringList{"p-image", "p-gif", "g-gif"};
        QTest::newRow("to only keeps a row without a time")
            << none << qint64(0) << qint64(100) << false << none << QStringList{"p-hello", "p-file", "g-hello"};
        // p-cn1 contains the word too but has the time 200, below 250, so it drops out.
        QTest::newRow("text and time together") << "北京" << qint64(250) << qint64(0) << false << none << QStringList{"p-cn2", "g-cn"};
        // The widening goes one way: "image" also returns the gif rows, while "gif" in the next
        // row does not return p-image.
        QTest::newRow("image takes gif") << none << qint64(0) << qint64(0) << false << "image"
                                         << QStringList{"p-image", "p-gif", "g-gif"};
        QTest::newRow("gif only gif") << none << qint64(0) << qint64(0) << false << "gif" << QStringList{"p-gif", "g-gif"};
        QTest::newRow("text means no type")
            << none << qint64(0) << qint64(0) << false << "text"
            << QStringList{"p-hello", "p-cn1", "p-cn2", "p-note", "g-hello", "g-cn"};
        QTest::newRow("type compared exactly") << none << qint64(0) << qint64(0) << false << "Image" << QStringList{};
        // p-gone is marked as a favourite as well, but the mark does not bring a withdrawn message
        // back.
        QTest::newRow("favourites only, private first")
            << none << qint64(0) << qint64(0) << true << none << QStringList{"p-hello", "g-cn"};
        QTest::newRow("favourite and query") << "北京" << qint64(0) << qint64(0) << true << none << QStringList{"g-cn"};
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(bool, favoritesOnly);
        QFETCH(QString, type);
        QFETCH(QStringList, found);
        // The clock comes first because the store is built from its time; the expired row would
        // otherwise not be tied to the time the client sees.
        TestClock clock;
        OpenStore s(me, searchStore(clock.seconds()));
        s.loadLists();
        QCOMPARE(ids(s.client.searchHistory(query, from, to, favoritesOnly, type)), found);
    }

    // A result is the visible row plus its kind and conversation.
    void resultRowsNameTheirConversation()
    {
        TestClock clock;
        OpenStore s(me, searchStore(clock.seconds()));
        s.loadLists();
        // The rows come back as p-cn1, p-cn2 and g-cn, so index 0 is the own message, 1 is from
        // Bob and 2 is from the group.
        const QJsonArray rows = s.client.searchHistory("北京", 0, 0, false, QString());
        QCOMPARE(rows.size(), 3);
        const QJsonObject own = rows.at(0).toObject();
        // Compared as a JSON value and not through toBool(), since a missing member would read as
        // false there and pass unnoticed.
        QCOMPARE(own.value("group"), QJsonValue(false));
        QCOMPARE(own.value("scope").toString(), ann); // the own message belongs to its recipient
        QCOMPARE(rows.at(1).toObject().value("scope").toString(), bob);
        QCOMPARE(rows.at(2).toObject().value("group"), QJsonValue(true));
        QCOMPARE(rows.at(2).toObject().value("scope").toString(), QStringLiteral("g1"));
        QCOMPARE(rows.at(2).toObject().value("favorite"), QJsonValue(true));

        // Index 1 of the visible messages is p-cn1, right behind p-hello. Comparing the whole
        // object shows that the search adds group and scope and changes nothing else.
        QJsonObject expected = s.client.messages().at(1).toObject();
        expected.insert("group", false);
        expected.insert("scope", ann);
        QCOMPARE(own, expected);
    }

    // Until this session may show its history, there is nothing to find.
    void nothingBeforeTheHistoryIsShown()
    {
        TestClock clock;
        OpenStore s(me, searchStore(clock.seconds()));
        // With the last argument false the history is not released for showing. The search has no
        // filter and Ann has rows in the store, so the empty results cannot come from a lack of
        // matches.
        s.loadLists(true, true, false);
        QVERIFY(s.client.searchHistory(QString(), 0, 0, false, QString()).isEmpty());
        QVERIFY(s.client.historyPage(false, ann, 50, 0).isEmpty());
    }

    // A beforeSeq of 0 means no bound. The limit takes rows from the end of the conversation, yet
    // the page keeps the stored order, so a limit of 2 gives a4, a5 and not a5, a4.
    void page_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<int>("limit");
        QTest::addColumn<qint64>("beforeSeq");
        QTest::addColumn<QStringList>("page");
        QTest::newRow("latest two, stored order") << false << ann << 2 << qint64(0) << QStringList{"a4", "a5"};
        QTest::newRow("all of the conversation") << false << ann << 50 << qint64(0)
                                                 << QStringList{"a1", "a2", "a3", "a4", "a5"};
        // The bound is exclusive: a4 has seq 40 and is left out, as is a5 with 50. a2 is pending
        // and has no seq, so it is skipped although it is stored between a1 and a3.
        QTest::newRow("before a seq skips rows without one")
            << false << ann << 50 << qint64(40) << QStringList{"a1", "a3"};
        // The limit applies after the seq filter: of a1 and a3, the later one stays.
        QTest::newRow("before a seq, limited") << false << ann << 1 << qint64(40) << QStringList{"a3"};
        QTest::newRow("limit 0 taken as 1") << false << ann << 0 << qint64(0) << QStringList{"a5"};
        QTest::newRow("negative limit taken as 1") << false << ann << -7 << qint64(0) << QStringList{"a5"};
        // a2 and a4 are sent by this account too but belong to Ann's conversation; the self-chat
        // holds just the row whose sender and recipient are both this account.
        QTest::newRow("own self-chat") << false << me << 50 << qint64(0) << QStringList{"self"};
        QTest::newRow("group") << true << "g1" << 50 << qint64(0) << QStringList{"g1a", "g1b"};
        // Of the g1 rows, seq 7 is below 8 and seq 9 is not. g2a has seq 8 but belongs to another
        // group.
        QTest::newRow("group before seq") << true << "g1" << 50 << qint64(8) << QStringList{"g1a"};
        QTest::newRow("unknown conversation") << false << "u-nobody" << 50 << qint64(0) << QStringList{};
    }
    // Ann's conversation holds own and received rows, interleaved with Bob's and the self-chat.
    void page()
    {
        QFETCH(bool, group);
        QFETCH(QString, scope);
        QFETCH(int, limit);
        QFETCH(qint64, beforeSeq);
        QFETCH(QStringList, page);
        const QJsonArray messages{
            pm(ann, me, "a1", "x", {{"seq", 10}}), pm(bob, me, "b1", "x", {{"seq", 11}}),
            pm(me, ann, "a2", "x", {{"status", "pending"}}), pm(ann, me, "a3", "x", {{"seq", 30}}),
            pm(me, me, "self", "x", {{"seq", 31}}), pm(me, ann, "a4", "x", {{"seq", 40}}),
            pm(ann, me, "a5", "x", {{"seq", 50}}),
        };
        const QJsonArray groupMessages{gm("g1", ann, "g1a", "x", {{"seq", 7}}), gm("g2", ann, "g2a", "x", {{"seq", 8}}),
                                       gm("g1", bob, "g1b", "x", {{"seq", 9}})};
        OpenStore s(me, {{"messages", messages}, {"groupMessages", groupMessages}});
        s.loadLists();
        QCOMPARE(ids(s.client.historyPage(group, scope, limit, beforeSeq)), page);
    }

    // A larger limit is cut to 500 and the oldest rows are the ones dropped: of 510 rows the first
    // 10 go, so the page runs from id 11 to id 510.
    void pageHoldsAtMost500()
    {
        QJsonArray messages;
        for (int i = 1; i <= 510; ++i)
            messages.append(pm(ann, me, QString::number(i), "x", {{"seq", i}}));
        OpenStore s(me, {{"messages", messages}});
        s.loadLists();
        const QJsonArray rows = s.client.historyPage(false, ann, 100000, 0);
        QCOMPARE(rows.size(), 500);
        QCOMPARE(rows.first().toObject().value("id").toString(), QStringLiteral("11"));
        QCOMPARE(rows.last().toObject().value("id").toString(), QStringLiteral("510"));
    }
};

QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
