/*
 * Holds RequestLine::withText and Wire::lineWithText to the output of QJsonDocument, byte for
 * byte. Each row gives an object, a member name and a text; the test inserts the text as an
 * ordinary member, serializes compactly, adds the newline and compares both builders with the
 * result.
 */
#include "core/requestline.h"
#include "server/wire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

// A chunk request built around its Base64 bytes is the very line QJsonDocument writes for the
// object holding that text, wherever the member sorts among the others; the same for the
// server's replies that carry a chunk.
class TestRequestLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameBytesAsTheDocument_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QByteArray>("text");
        // The repeated byte encodes to "Wlpa" over and over, with no plus or slash in it, so those
        // two characters are appended by hand.
        const QByteArray chunk = QByteArray(70000, '\x5a').toBase64() + "+/=";
        const QJsonObject put{{"op", "relay_put"}, {"rid", "0123456789abcdef0123456789abcdef"}, {"index", 41},
                              {"sha256", QString(64, u'e')}, {"token", QString(64, u'a')}, {"v", 1}};
        QTest::newRow("relay put: the member sorts first") << put << "data" << chunk;
        QJsonObject blob = put;
        blob.insert("op", "blob_put");
        blob.insert("blob", "ff00");
        // "box" falls after "blob" and before "index", so the text has members on both sides.
        QTest::newRow("blob put: between two others") << blob << "box" << chunk;
        QTest::newRow("sorts last") << put << "zz" << chunk;
        QTest::newRow("the only member") << QJsonObject() << "data" << chunk;
        QTest::newRow("empty text") << put << "data" << QByteArray();
        QJsonObject odd{{"a\"b", "\n\t\\ 中文 😀"}, {"n", -1.5e-7}, {"big", 9007199254740991.0}, {"t", true},
                        {"x", QJsonValue()}, {"nested", QJsonObject{{"k", QJsonArray{1, "2", false}}}}};
        QTest::newRow("other members of every kind") << odd << "data" << chunk;
        // The old value must give way to the text; writing the key twice would differ from what
        // insert leaves in the expected object.
        odd.insert("data", "replaced");
        QTest::newRow("a member of that name already there") << odd << "data" << chunk;
        QTest::newRow("text that needs escaping") << put << "data" << QByteArray("a\"b\\c\x01");
    }
    void sameBytesAsTheDocument()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, member);
        QFETCH(QByteArray, text);
        QJsonObject whole = request;
        whole.insert(member, QString::fromLatin1(text));
        const QByteArray expected = QJsonDocument(whole).toJson(QJsonDocument::Compact) + '\n';
        // QLatin1StringView does not own its bytes, so they are kept in a variable that outlives
        // the call.
        const QByteArray latin1 = member.toLatin1();
        QCOMPARE(RequestLine::withText(request, QLatin1StringView(latin1), text), expected);
        QCOMPARE(Wire::lineWithText(request, member, text), expected);
    }
};

QTEST_GUILESS_MAIN(TestRequestLine)
#include "tst_requestline.moc"
