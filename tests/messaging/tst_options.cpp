/*
 * Checks how ChatClient keeps options for each conversation and how it moves the read marks. A
 * test builds a small account store as JSON, opens it through OpenStore as u-me, calls the client
 * and compares the stored options with what is expected; some tests also count signals or read the
 * file on disk. Options sit under "p:" plus the peer id for private chats and under "g:" plus the
 * group id for groups. The read mark tests call loadLists() before they mark anything.
 */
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
const QString eve = QStringLiteral("u-eve"); // blocked

// The id comes from seq, so the record with seq 12 is "m12" and a reaction can name it as its
// target.
QJsonObject pm(const QString& from, const QString& to, qint64 seq, qint64 arrival, const QJsonObject& more = {})
{
    return TestRecords::privateText(from, to, QStringLiteral("m%1").arg(seq), QStringLiteral("hi"),
                                    TestRecords::merged({{"seq", seq}, {"arrival", arrival}}, more));
}

QJsonObject gm(const QString& gid, const QString& from, qint64 seq, qint64 arrival)
{
    return TestRecords::groupText(gid, from, QStringLiteral("g%1").arg(seq), 1, QStringLiteral("hi"),
                                  {{"seq", seq}, {"arrival", arrival}});
}

// eve is blocked in every store built here, so her records can lie among the others to check that
// they are left out.
QJsonObject optionsStore(const QJsonObject& options, const QJsonArray& messages = {}, const QJsonArray& groupMessages = {})
{
    return QJsonObject{{"options", options},
                       {"messages", messages},
                       {"groupMessages", groupMessages},
                       {"blocked", QJsonArray{QJsonObject{{"uid", eve}}}}};
}

}

// Qt Test runs the private slots as tests. A slot ending in _data only fills the table; the slot
// without the suffix then runs once for each row.
class TestOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void values_data()
    {
        // The value column is a QJsonValue so that one table can carry text, numbers, booleans and
        // null, including the wrong type for a key.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("draft") << "draft" << QJsonValue("你好") << true;
        QTest::newRow("draft empty") << "draft" << QJsonValue("") << true;
        QTest::newRow("draft of 32768 bytes") << "draft" << QJsonValue(QString(32768, QLatin1Char('a'))) << true;
        QTest::newRow("draft of 32769 bytes") << "draft" << QJsonValue(QString(32769, QLatin1Char('a'))) << false;
        // 10923 three-byte characters: 32769 bytes though only 10923 UTF-16 units.
        QTest::newRow("draft of 10923 CJK characters") << "draft" << QJsonValue(QString(10923, QChar(0x4F60))) << false;
        QTest::newRow("draft as number") << "draft" << QJsonValue(5) << false;
        QTest::newRow("draft as null") << "draft" << QJsonValue() << false;

        // Whole numbers from 0 to 2592000 (30 * 86400) pass, both ends included. 30.0 counts as
        // whole, 1.5 does not, and text or booleans are not converted.
        QTest::newRow("expire 0") << "expireSeconds" << QJsonValue(0) << true;
        QTest::newRow("expire 30 days") << "expireSeconds" << QJsonValue(2592000) << true;
        QTest::newRow("expire whole double") << "expireSeconds" << QJsonValue(30.0) << true;
        QTest::newRow("expire 30 days + 1 s") << "expireSeconds" << QJsonValue(2592001) << false;
        QTest::newRow("expire -1") << "expireSeconds" << QJsonValue(-1) << false;
        QTest::newRow("expire 1.5") << "expireSeconds" << QJsonValue(1.5) << false;
        QTest::newRow("expire as text") << "expireSeconds" << QJsonValue("30") << false;
        QTest::newRow("expire as bool") << "expireSeconds" << QJsonValue(true) << false;

        QTest::newRow("readThrough 0") << "readThrough" << QJsonValue(0) << true;
        // 1 << 40 is 1099511627776, which does not fit in 32 bits, so the mark needs a 64-bit
        // path.
        QTest::newRow("readThrough large") << "readThrough" << QJsonValue(qint64(1) << 40) << true;
        QTest::newRow("readThrough -1") << "readThrough" << QJsonValue(-1) << false;
        QTest::newRow("readThrough 2.5") << "readThrough" << QJsonValue(2.5) << false;
        QTest::newRow("readThrough infinite") << "readThrough" << QJsonValue(qInf()) << false;
        // Refused although 5 is a possible mark: readArrival is written by markConversationRead(),
        // as markRead() below shows, and not through this setter.
        QTest::newRow("readArrival") << "readArrival" << QJsonValue(5) << false;

        // Seven switches with four rows each give 28 cases. A false is stored as false, not as a
        // missing key.
        for (const char* key : {"pinned", "muted", "mentionsOnly", "readReceipts", "typing", "manualUnread", "show"}) {
            QTest::addRow("%s true", key) << key << QJsonValue(true) << true;
            QTest::addRow("%s false", key) << key << QJsonValue(false) << true;
            QTest::addRow("%s as 1", key) << key << QJsonValue(1) << false;
            QTest::addRow("%s as text", key) << key << QJsonValue("true") << false;
        }
        QTest::newRow("unknown key") << "colour" << QJsonValue("red") << false;
        QTest::newRow("empty key") << "" << QJsonValue(true) << false;
    }
    void values()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, accepted);
        // The conversation starts out pinned: a refused value must leave exactly that object, and
        // an accepted one must join it without dropping pinned.
        OpenStore s(me, optionsStore({{"p:u-ann", QJsonObject{{"pinned", true}}}}));
        QSignalSpy changed(&s.client, &ChatClient::changed);

        QCOMPARE(s.client.setConversationOption(false, ann, key, value), accepted);
        QJsonObject expected{{"pinned", true}};
        if (accepted)
            expected.insert(key, value);
        QCOMPARE(s.client.conversationOptions(false, ann), expected);
        // Setting the stored value again is a success that writes nothing.
        const bool writes = accepted && !(key == QLatin1String("pinned") && value == QJsonValue(true));
        QCOMPARE(changed.count(), writes ? 1 : 0);
        if (writes)
            QCOMPARE(s.onDisk().value("options").toObject().value("p:u-ann").toObject(), expected);
        else
            QVERIFY(!QFile::exists(s.path));
    }

    void conversationKeys()
    {
        OpenStore s(me, optionsStore({}));
        QVERIFY(s.client.setConversationOption(false, ann, "draft", "to ann"));
        // One id used both as a peer and as a group must give two entries; the prefixes keep the
        // drafts apart.
        QVERIFY(s.client.setConversationOption(true, ann, "draft", "to a group with ann's id"));
        QVERIFY(s.client.setConversationOption(false, me, "show", true));
        QCOMPARE(s.client.accountStore().value("options").toObject(),
                 (QJsonObject{{"p:u-ann", QJsonObject{{"draft", "to ann"}}},
                              {"g:u-ann", QJsonObject{{"draft", "to a group with ann's id"}}},
                              {"p:u-me", QJsonObject{{"show", true}}}}));
        QCOMPARE(s.client.conversationOptions(true, ann).value("draft").toString(), QString("to a group with ann's id"));
        QCOMPARE(s.client.conversationOptions(false, bob), QJsonObject());
    }

    void refusedWithoutAccountOrConversation()
    {
        OpenStore s(me, optionsStore({}));
        QVERIFY(!s.client.setConversationOption(false, QString(), "pinned", true));
        // Without an account even a good conversation id is refused. The call to
        // markConversationUnread() is judged by the unchanged store and the absent file.
        s.access.setUid({});
        QVERIFY(!s.client.setConversationOption(false, ann, "pinned", true));
        s.client.markConversationUnread(false, ann);
        QCOMPARE(s.client.accountStore(), optionsStore({}));
        QVERIFY(!QFile::exists(s.path));
    }

    void aFailedWriteIsNotStored()
    {
        OpenStore s(me, optionsStore({}));
        // With no store path the write fails. The client reports it once and keeps the old
        // options, so memory does not run ahead of the disk.
        s.access.setStorePath({});
        QSignalSpy failed(&s.client, &ChatClient::failed);
        QVERIFY(!s.client.setConversationOption(false, ann, "muted", true));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(s.client.conversationOptions(false, ann), QJsonObject());
    }

    void markUnread()
    {
        OpenStore s(me, optionsStore({}));
        s.client.markConversationUnread(true, "g1");
        QCOMPARE(s.client.conversationOptions(true, "g1"), (QJsonObject{{"manualUnread", true}}));
    }

    void markRead_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QJsonObject>("before");
        QTest::addColumn<QJsonObject>("after"); // empty: nothing written
        // Of ann's rows, my own message has the highest seq, 12, but arrival 0; the highest
        // arrival, 6, is on the row with seq 11. The marks are two separate maxima, not the fields
        // of one row.
        QTest::newRow("moves to the newest row")
            << false << ann << QJsonObject{{"readThrough", 2}, {"readArrival", 1}}
            << QJsonObject{{"readThrough", 12}, {"readArrival", 6}, {"manualUnread", false}};
        QTest::newRow("first read") << false << ann << QJsonObject{}
                                    << QJsonObject{{"readThrough", 12}, {"readArrival", 6}, {"manualUnread", false}};
        // Both marks are already ahead of 12 and 6, so nothing is written, not even manualUnread.
        QTest::newRow("never moves back") << false << ann << QJsonObject{{"readThrough", 50}, {"readArrival", 40}}
                                          << QJsonObject{};
        QTest::newRow("each mark on its own")
            << false << ann << QJsonObject{{"readThrough", 50}, {"readArrival", 2}}
            << QJsonObject{{"readThrough", 50}, {"readArrival", 6}, {"manualUnread", false}};
        QTest::newRow("already there") << false << ann << QJsonObject{{"readThrough", 12}, {"readArrival", 6}}
                                       << QJsonObject{};
        QTest::newRow("manual unread is cleared in place")
            << false << ann << QJsonObject{{"readThrough", 12}, {"readArrival", 6}, {"manualUnread", true}, {"pinned", true}}
            << QJsonObject{{"readThrough", 12}, {"readArrival", 6}, {"manualUnread", false}, {"pinned", true}};
        QTest::newRow("no rows, nothing marked") << false << "u-nobody" << QJsonObject{} << QJsonObject{};
        // Clearing manualUnread is reason enough to write, even without rows; both marks are then
        // stored as 0.
        QTest::newRow("no rows, manual unread")
            << false << "u-nobody" << QJsonObject{{"manualUnread", true}}
            << QJsonObject{{"readThrough", 0}, {"readArrival", 0}, {"manualUnread", false}};
        QTest::newRow("self-chat") << false << me << QJsonObject{}
                                   << QJsonObject{{"readThrough", 30}, {"readArrival", 3}, {"manualUnread", false}};
        QTest::newRow("blocked rows do not count") << false << eve << QJsonObject{} << QJsonObject{};
        QTest::newRow("group") << true << "g1" << QJsonObject{}
                               << QJsonObject{{"readThrough", 21}, {"readArrival", 9}, {"manualUnread", false}};
        QTest::newRow("group id as peer id") << false << "g1" << QJsonObject{} << QJsonObject{};
    }
    void markRead()
    {
        QFETCH(bool, group);
        QFETCH(QString, id);
        QFETCH(QJsonObject, before);
        QFETCH(QJsonObject, after);
        TestClock clock;
        // The rows that must not count for ann all have a seq above 12, so counting one by mistake
        // would show. The expired row, for example, would push the marks to 90 and 80. A
        // disappears value equal to now is already expired.
        const qint64 now = clock.seconds();
        // ann's conversation: her messages and mine; its highest visible seq is 12, arrival 6.
        const QJsonArray messages{
            pm(ann, me, 10, 5),
            pm(me, ann, 12, 0),
            pm(ann, me, 11, 6),
            pm(ann, me, 90, 80, {{"disappears", now}}), // expired
            pm(ann, me, 91, 81, {{"kind", "reaction"}, {"add", true}, {"targetFrom", me}, {"targetId", "m12"}}),
            pm(bob, me, 40, 20),
            pm(eve, me, 60, 30),
            pm(me, eve, 61, 31),
            pm(me, me, 30, 3),
        };
        // For g1 the result is 21 and 9, from my own row; eve's 70 and the 99 in g2 must stay out.
        const QJsonArray groupMessages{gm("g1", ann, 20, 8), gm("g1", me, 21, 9), gm("g1", eve, 70, 40), gm("g2", bob, 99, 99)};
        const QString key = (group ? QStringLiteral("g:") : QStringLiteral("p:")) + id;
        OpenStore s(me, optionsStore({{key, before}}, messages, groupMessages));
        s.loadLists();
        QSignalSpy changed(&s.client, &ChatClient::changed);

        s.client.markConversationRead(group, id);
        if (after.isEmpty()) {
            QCOMPARE(changed.count(), 0);
            QCOMPARE(s.client.conversationOptions(group, id), before);
        } else {
            // One signal covers the whole update, though it can change three keys.
            QCOMPARE(changed.count(), 1);
            QCOMPARE(s.client.conversationOptions(group, id), after);
            QCOMPARE(s.onDisk().value("options").toObject().value(key).toObject(), after);
        }
    }

    void readMarksWaitForTheWithdrawalLog()
    {
        OpenStore s(me, optionsStore({}, {pm(ann, me, 10, 5)}));
        // With false as the third argument no mark may move yet, although ann's stored row has seq
        // 10 and arrival 5.
        s.loadLists(true, true, false);
        s.client.markConversationRead(false, ann);
        QCOMPARE(s.client.conversationOptions(false, ann), QJsonObject());
    }
};

// The moc include below is needed because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
