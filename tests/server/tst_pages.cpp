#include "server/accountrecords.h"
#include "server/messagelog.h"
#include "server/protocol.h"
#include "server/server.h"
#include "server/wire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

// Paged replies are cut by the size of what they carry, so a reply line never passes what a
// client reads, whatever the items weigh.
namespace {

QString deviceKey(char fill)
{
    return QString::fromLatin1(QByteArray(32, fill).toBase64());
}

// Alice sends Bob messages sealed for all four of their devices; Bob reads them on b2.
struct Mailbox {
    ZendraServer server;
    const QString alice = QStringLiteral("100000000001");
    const QString bob = QStringLiteral("100000000002");
    const QString a1 = deviceKey('a'), a2 = deviceKey('A'), b1 = deviceKey('b'), b2 = deviceKey('B');
    QString token;

    Mailbox()
    {
        for (const auto& [uid, first, second] : {std::tuple{alice, a1, a2}, std::tuple{bob, b1, b2}}) {
            QJsonArray devices;
            for (const QString& key : {first, second})
                devices.append(QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("status"), QStringLiteral("active")}});
            AccountRecords::add(server.state(), {{QStringLiteral("uid"), uid},
                                                 {QStringLiteral("username"), uid},
                                                 {QStringLiteral("key"), first},
                                                 {QStringLiteral("devices"), devices}});
        }
        token = server.state().createSession(bob, b2);
    }

    // A message whose four boxes are `chars` characters each; returns its id.
    QString add(int n, int chars)
    {
        const QString box(chars, u'x');
        const QString id = QStringLiteral("m%1").arg(n);
        Messages::add(server.state(),
                      {{QStringLiteral("from"), alice},
                       {QStringLiteral("to"), bob},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("key"), a1},
                       {QStringLiteral("senderKey"), a1},
                       {QStringLiteral("created"), 1700000000 + n},
                       {QStringLiteral("boxes"), QJsonObject{{alice, QJsonObject{{a1, box}, {a2, box}}},
                                                             {bob, QJsonObject{{b1, box}, {b2, box}}}}}});
        return id;
    }

    // The reply line as the server would write it.
    QByteArray line(const QJsonObject& request)
    {
        QJsonObject withToken = request;
        withToken.insert(QStringLiteral("token"), token);
        return server.answer(QJsonDocument(withToken).toJson(QJsonDocument::Compact), QString()).bytes;
    }
};

} // namespace

class TestPages : public QObject {
    Q_OBJECT

private slots:
    // The page's size of an item may be above its compact JSON, never below, and is exact for
    // plain ASCII text (Base64 boxes), so pages are not cut needlessly short.
    void jsonBytesBoundsTheCompactForm_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("exact");
        QTest::newRow("ASCII text") << QJsonValue(QStringLiteral("c2VhbGVk+/=")) << true;
        QTest::newRow("empty text") << QJsonValue(QString()) << true;
        QTest::newRow("quotes and backslashes") << QJsonValue(QStringLiteral("a\"b\\c")) << true;
        QTest::newRow("control characters") << QJsonValue(QStringLiteral("\n\t\x01\x1f")) << false;
        QTest::newRow("non-ASCII") << QJsonValue(QStringLiteral("é中文")) << true;
        QTest::newRow("surrogate pair") << QJsonValue(QString::fromUtf8("\xF0\x9F\x98\x80")) << false;
        QTest::newRow("large integer") << QJsonValue(9007199254740991.0) << false;
        QTest::newRow("negative fraction") << QJsonValue(-1.2345678901234567e-300) << false;
        QTest::newRow("bool and null") << QJsonValue(QJsonArray{true, false, QJsonValue()}) << true;
        QTest::newRow("empty containers") << QJsonValue(QJsonArray{QJsonArray(), QJsonObject()}) << true;
        QTest::newRow("nested object") << QJsonValue(QJsonObject{{"k\"ey", QJsonObject{{"a", QJsonArray{"x", "y"}}}}, {"b", "z"}})
                                       << true;
    }
    void jsonBytesBoundsTheCompactForm()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, exact);
        const qsizetype actual = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).size() - 2;
        if (exact)
            QCOMPARE(Wire::jsonBytes(value), actual);
        else
            QVERIFY2(Wire::jsonBytes(value) >= actual, qPrintable(QString::number(Wire::jsonBytes(value))));
    }

    // Bob pages through Alice's messages: every reply line is a success within the client's limit
    // and the pages together hold every message once, in order.
    void syncPagesBySize_data()
    {
        QTest::addColumn<QList<int>>("boxChars"); // per message, repeated in turn
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("itemCap");         // 0: the server's own limits
        QTest::addColumn<int>("byteBudget");
        QTest::addColumn<int>("minPages");
        QTest::addColumn<int>("largestPage");     // items, 0 when not checked
        // Six megabytes of boxes: far past one reply line at a hundred messages a page.
        QTest::newRow("large envelopes") << QList<int>{60000} << 100 << 0 << 0 << 4 << 0;
        QTest::newRow("mixed sizes") << QList<int>{10, 50000, 300, 65000} << 120 << 0 << 0 << 3 << 0;
        QTest::newRow("small ones fill the item cap") << QList<int>{40} << 25 << 7 << 0 << 4 << 7;
        QTest::newRow("one over the budget goes alone") << QList<int>{30000} << 3 << 0 << 20000 << 3 << 1;
    }
    void syncPagesBySize()
    {
        QFETCH(QList<int>, boxChars);
        QFETCH(int, messages);
        QFETCH(int, itemCap);
        QFETCH(int, byteBudget);
        QFETCH(int, minPages);
        QFETCH(int, largestPage);

        Mailbox m;
        if (itemCap > 0)
            Wire::pageLimits(m.server.state()).items = itemCap;
        if (byteBudget > 0)
            Wire::pageLimits(m.server.state()).bytes = byteBudget;
        QStringList sent;
        for (int i = 0; i < messages; ++i)
            sent.append(m.add(i, boxChars.at(i % boxChars.size())));

        QStringList received;
        qint64 after = 0;
        int pages = 0;
        for (bool more = true; more && pages <= messages; ++pages) {
            const QByteArray line = m.line({{QStringLiteral("op"), QStringLiteral("sync")}, {QStringLiteral("after"), after}});
            QVERIFY2(line.size() <= Protocol::kLargestReply, qPrintable(QString::number(line.size())));
            const QJsonObject reply = QJsonDocument::fromJson(line).object();
            QVERIFY2(reply.value(QStringLiteral("ok")).toBool(), line.left(200).constData());
            const QJsonArray page = reply.value(QStringLiteral("messages")).toArray();
            QVERIFY(!page.isEmpty() || received.size() == messages);
            if (largestPage > 0)
                QVERIFY(page.size() <= largestPage);
            for (const QJsonValue& v : page) {
                const qint64 seq = v.toObject().value(QStringLiteral("seq")).toInteger();
                QVERIFY(seq > after);
                after = seq;
                received.append(v.toObject().value(QStringLiteral("id")).toString());
            }
            more = reply.value(QStringLiteral("more")).toBool();
        }
        QCOMPARE(received, sent);
        QVERIFY2(pages >= minPages, qPrintable(QString::number(pages)));
    }
};

QTEST_GUILESS_MAIN(TestPages)
#include "tst_pages.moc"
