#include "core/chatclient.h"
#include "tests/support/openstore.h"
#include "tests/support/records.h"

#include <QtTest>

namespace {

const QString me = QStringLiteral("u-me");
const QString ann = QStringLiteral("u-ann");
const QString bob = QStringLiteral("u-bob");
const QString zed = QStringLiteral("u-zed"); // not a friend
const QString team = QStringLiteral("g-team");
const QString withdrawn = QStringLiteral("消息已撤回");

using TestRecords::merged;

// A private or group text as the sync stores it; `more` overrides or adds members.
QJsonObject pm(const QString& from, const QString& to, qint64 seq, const QJsonObject& more = {})
{
    return TestRecords::numbered(me, {{"from", from}, {"to", to}}, QStringLiteral("m"), seq, more);
}

QJsonObject gm(const QString& from, qint64 seq, const QJsonObject& more = {})
{
    return TestRecords::numbered(me, {{"from", from}, {"gid", team}}, QStringLiteral("g"), seq, more);
}

QJsonObject contact(const QString& uid, const QString& remark, const QString& nickname, const QString& username)
{
    return {{"uid", uid}, {"remark", remark}, {"nickname", nickname}, {"username", username}};
}

// Two friends and one group, plus whatever the case adds.
QJsonObject fixture(const QJsonArray& messages, const QJsonArray& groupMessages, const QJsonObject& options)
{
    return {{"friends", QJsonArray{contact(ann, "Annie", "A", "ann"), contact(bob, "", "", "bob")}},
            {"groups", QJsonArray{QJsonObject{{"gid", team}, {"name", "Team"}}}},
            {"messages", messages},
            {"groupMessages", groupMessages},
            {"options", options}};
}

QJsonObject row(const QJsonArray& list, const QString& id)
{
    for (const QJsonValue& v : list)
        if (v.toObject().value("id").toString() == id)
            return v.toObject();
    return {};
}

QStringList ids(const QJsonArray& list)
{
    QStringList out;
    for (const QJsonValue& v : list)
        out.append(v.toObject().value("id").toString());
    return out;
}

}

class TestConversations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Which conversations are listed, under which names, and what the flags hide.
    void rows()
    {
        OpenStore s(me, fixture({pm(zed, me, 1), pm(ann, me, 2)},
                                {merged(gm(ann, 3), {{"gid", "g-gone"}})},
                                {{"p:" + ann, QJsonObject{{"draft", "稿"}, {"pinned", true}, {"muted", true}}}}));
        QVERIFY(s.client.conversations().isEmpty()); // contacts not loaded yet

        s.loadLists();
        QJsonArray list = s.client.conversations();
        // No row for the stranger, the group no longer listed or the empty self-chat.
        QCOMPARE(ids(list), (QStringList{ann, team, bob}));
        QCOMPARE(row(list, ann).value("name").toString(), QStringLiteral("Annie"));
        QCOMPARE(row(list, bob).value("name").toString(), QStringLiteral("bob"));
        QCOMPARE(row(list, team).value("name").toString(), QStringLiteral("Team"));
        QCOMPARE(row(list, team).value("group").toBool(), true);
        QCOMPARE(row(list, ann).value("draft").toString(), QStringLiteral("稿"));
        QVERIFY(row(list, ann).value("pinned").toBool() && row(list, ann).value("muted").toBool());
        QCOMPARE(row(list, bob).value("draft").toString(), QString());
        QVERIFY(!row(list, bob).contains("preview"));
        QCOMPARE(row(list, bob).value("time").toInteger(), 0);

        // Until the withdrawal log is read the friends are listed without previews or counters,
        // and the group list waits for its own flag.
        s.loadLists(true, false, false);
        list = s.client.conversations();
        QCOMPARE(ids(list), (QStringList{ann, bob}));
        QVERIFY(!row(list, ann).contains("preview"));
        QCOMPARE(row(list, ann).value("unread").toInteger(), 0);

        s.access.setUid({});
        QVERIFY(s.client.conversations().isEmpty());
    }

    void selfChat_data()
    {
        QTest::addColumn<QJsonArray>("messages");
        QTest::addColumn<QJsonObject>("options");
        QTest::addColumn<bool>("listed");
        QTest::newRow("empty") << QJsonArray() << QJsonObject() << false;
        QTest::newRow("shown by option") << QJsonArray() << QJsonObject{{"show", true}} << true;
        QTest::newRow("with a message") << QJsonArray{pm(me, me, 4)} << QJsonObject() << true;
    }
    void selfChat()
    {
        QFETCH(QJsonArray, messages);
        QFETCH(QJsonObject, options);
        QFETCH(bool, listed);
        OpenStore s(me, fixture(messages, {}, {{"p:" + me, options}}));
        s.loadLists();
        const QJsonObject self = row(s.client.conversations(), me);
        QCOMPARE(!self.isEmpty(), listed);
        if (listed) {
            QCOMPARE(self.value("name").toString(), QStringLiteral("发给自己"));
            QCOMPARE(self.value("unread").toInteger(), 0); // own messages never count
        }
    }

    // Unread and notification counters of one conversation.
    void counters_data()
    {
        QTest::addColumn<QJsonArray>("messages");
        QTest::addColumn<QJsonArray>("groupMessages");
        QTest::addColumn<QJsonObject>("options"); // of the conversation under test
        QTest::addColumn<bool>("group");
        QTest::addColumn<int>("unread");
        QTest::addColumn<int>("notifySeq"); // -1: "notify" absent, notifySeq 0
        QTest::addColumn<int>("notifyArrival");

        const QJsonObject none;
        QTest::newRow("unread by arrival although readThrough is past its seq")
            << QJsonArray{pm(ann, me, 10, {{"arrival", 5}})} << QJsonArray() << QJsonObject{{"readArrival", 4}, {"readThrough", 20}}
            << false << 1 << 10 << 5;
        QTest::newRow("read by arrival")
            << QJsonArray{pm(ann, me, 10, {{"arrival", 5}})} << QJsonArray() << QJsonObject{{"readArrival", 5}} << false << 0
            << -1 << 0;
        QTest::newRow("no arrival: judged by readThrough, unread")
            << QJsonArray{pm(ann, me, 10, {{"arrival", 0}})} << QJsonArray() << QJsonObject{{"readThrough", 9}} << false << 1
            << 10 << 0;
        QTest::newRow("no arrival: judged by readThrough, read")
            << QJsonArray{pm(ann, me, 10, {{"arrival", 0}})} << QJsonArray() << QJsonObject{{"readThrough", 10}, {"readArrival", 0}}
            << false << 0 << -1 << 0;
        QTest::newRow("own, withdrawn and cloud-recovered rows never count")
            << QJsonArray{pm(me, ann, 1), pm(ann, me, 2, {{"status", "retracted"}}), pm(ann, me, 3, {{"cloudRecovered", true}})}
            << QJsonArray() << none << false << 0 << -1 << 0;
        QTest::newRow("highest of several")
            << QJsonArray{pm(ann, me, 7, {{"arrival", 2}}), pm(ann, me, 6, {{"arrival", 3}}), pm(ann, me, 5, {{"arrival", 1}})}
            << QJsonArray() << none << false << 3 << 7 << 3;
        QTest::newRow("muted: counted, silent")
            << QJsonArray{pm(ann, me, 10)} << QJsonArray() << QJsonObject{{"muted", true}} << false << 1 << -1 << 0;
        QTest::newRow("marked unread with nothing unread shows 1")
            << QJsonArray() << QJsonArray() << QJsonObject{{"manualUnread", true}} << false << 1 << -1 << 0;
        QTest::newRow("marked unread with 3 unread shows 3")
            << QJsonArray{pm(ann, me, 1), pm(ann, me, 2), pm(ann, me, 3)} << QJsonArray() << QJsonObject{{"manualUnread", true}}
            << false << 3 << 3 << 3;
        QTest::newRow("group notifies every unread")
            << QJsonArray() << QJsonArray{gm(ann, 4), gm(bob, 5), gm(me, 6)} << none << true << 2 << 5 << 5;
        QTest::newRow("group mentionsOnly: only mentions of me or everyone")
            << QJsonArray()
            << QJsonArray{gm(ann, 4, {{"mentions", QJsonArray{me}}}), gm(bob, 5, {{"mentions", QJsonArray{"*"}}}),
                          gm(ann, 6, {{"mentions", QJsonArray{bob}}}), gm(bob, 7)}
            << QJsonObject{{"mentionsOnly", true}} << true << 4 << 5 << 5;
        QTest::newRow("muted group stays silent when mentioned")
            << QJsonArray() << QJsonArray{gm(ann, 4, {{"mentions", QJsonArray{me}}})} << QJsonObject{{"muted", true}} << true << 1
            << -1 << 0;
    }
    void counters()
    {
        QFETCH(QJsonArray, messages);
        QFETCH(QJsonArray, groupMessages);
        QFETCH(QJsonObject, options);
        QFETCH(bool, group);
        QFETCH(int, unread);
        QFETCH(int, notifySeq);
        QFETCH(int, notifyArrival);
        const QString id = group ? team : ann;
        OpenStore s(me, fixture(messages, groupMessages, {{(group ? "g:" : "p:") + id, options}}));
        s.loadLists();
        const QJsonObject r = row(s.client.conversations(), id);
        QCOMPARE(r.value("unread").toInteger(), unread);
        QCOMPARE(r.contains("notify"), notifySeq >= 0);
        QCOMPARE(r.value("notifySeq").toInteger(), qMax(notifySeq, 0));
        QCOMPARE(r.value("notifyArrival").toInteger(), notifyArrival);
    }

    // Preview, time and the latest counters come from the newest visible message.
    void preview_data()
    {
        QTest::addColumn<QJsonArray>("messages");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<int>("time");

        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
        QTest::newRow("white space simplified") << QJsonArray{pm(ann, me, 1, {{"text", "  a \n\t b  "}})} << "a b" << 1001;
        QTest::newRow("cut to 80") << QJsonArray{pm(ann, me, 1, {{"text", QString(100, 'x')}})} << QString(80, 'x') << 1001;
        QTest::newRow("cut never splits a surrogate pair")
            << QJsonArray{pm(ann, me, 1, {{"text", QString(QString(79, 'x') + emoji)}})} << QString(79, 'x') << 1001;
        QTest::newRow("withdrawn newest") << QJsonArray{pm(ann, me, 1), pm(me, ann, 2, {{"status", "retracted"}, {"text", ""}})}
                                          << withdrawn << 1002;
        QTest::newRow("newest by creation, not by order")
            << QJsonArray{pm(ann, me, 1, {{"text", "new"}, {"created", 500}}), pm(ann, me, 2, {{"text", "old"}, {"created", 400}})}
            << "new" << 500;
        QTest::newRow("equal times: the later row wins")
            << QJsonArray{pm(ann, me, 1, {{"text", "first"}, {"created", 500}}), pm(me, ann, 2, {{"text", "second"}, {"created", 500}})}
            << "second" << 500;
    }
    void preview()
    {
        QFETCH(QJsonArray, messages);
        QFETCH(QString, preview);
        QFETCH(int, time);
        OpenStore s(me, fixture(messages, {}, {}));
        s.loadLists();
        const QJsonObject r = row(s.client.conversations(), ann);
        QCOMPARE(r.value("preview").toString(), preview);
        QCOMPARE(r.value("time").toInteger(), time);
    }

    void latest()
    {
        OpenStore s(me, fixture({pm(ann, me, 9, {{"arrival", 2}}), pm(me, ann, 12), pm(ann, me, 8, {{"arrival", 3}})}, {}, {}));
        s.loadLists();
        const QJsonObject r = row(s.client.conversations(), ann);
        QCOMPARE(r.value("latestSeq").toInteger(), 12);
        QCOMPARE(r.value("latestArrival").toInteger(), 3);
    }

    // Pinned first (even without messages), then newest, then by id in code-unit order.
    void sort()
    {
        const QString upper = QStringLiteral("U-up"); // sorts before every lower-case id
        QJsonObject store = fixture({pm(ann, me, 1, {{"created", 100}}), pm(bob, me, 2, {{"created", 300}}),
                                     pm(upper, me, 3, {{"created", 100}}), pm(me, me, 4, {{"created", 100}})},
                                    {gm(ann, 5, {{"created", 300}})},
                                    {{"p:" + zed, QJsonObject{{"pinned", true}}}});
        QJsonArray friends = store.value("friends").toArray();
        friends.append(contact(zed, "", "", "zed"));
        friends.append(contact(upper, "", "", "up"));
        store.insert("friends", friends);
        OpenStore s(me, store);
        s.loadLists();
        QCOMPARE(ids(s.client.conversations()), (QStringList{zed, team, bob, upper, ann, me}));
    }
};

QTEST_GUILESS_MAIN(TestConversations)
#include "tst_conversations.moc"
