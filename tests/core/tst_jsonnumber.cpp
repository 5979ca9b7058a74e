/*
 * Pins down two rules for 64-bit integers: which JSON values count as whole numbers, and what an
 * addition gives when it would overflow. Number texts from a table are parsed as JSON and handed
 * to both forms of JsonNumber::whole, one answering with an empty optional and the other with a
 * fallback. A second test builds QJsonValue objects directly, and the addition table works on
 * plain integers without any JSON.
 */
#include "core/jsonnumber.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <limits>
#include <optional>

// Lets the optional serve as a table column, since addColumn and QFETCH look the type up in Qt's
// meta-type system.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// The value of "n" as the client would receive it on the wire.
QJsonValue parsed(const QByteArray& text)
{
    // The text is pasted in as it stands, so a row that wants a JSON string has to bring its own
    // quotes.
    return QJsonDocument::fromJson("{\"n\":" + text + "}").object().value(QStringLiteral("n"));
}
}

class TestJsonNumber : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wholeNumbersOnly_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<std::optional<qint64>>("expected");
        QTest::newRow("zero") << QByteArray("0") << std::optional<qint64>(0);
        QTest::newRow("negative") << QByteArray("-7") << std::optional<qint64>(-7);
        QTest::newRow("whole in exponent form") << QByteArray("3e2") << std::optional<qint64>(300);
        QTest::newRow("fraction") << QByteArray("2.5") << std::optional<qint64>();
        QTest::newRow("tiny fraction") << QByteArray("1e-300") << std::optional<qint64>();
        QTest::newRow("beyond qint64") << QByteArray("1e300") << std::optional<qint64>();
        QTest::newRow("far below qint64") << QByteArray("-1e300") << std::optional<qint64>();
        // This is one more than kMax. Converting kMax to double also gives 2^63, so a range check
        // against double(kMax) with <= would let this row through.
        QTest::newRow("2^63 as a double") << QByteArray("9223372036854775808") << std::optional<qint64>();
        // A double holds -2^63 exactly and it equals kMin, so the lower bound is inclusive while
        // 2^63 at the other end is refused.
        QTest::newRow("-2^63 as a double") << QByteArray("-9.223372036854775808e18") << std::optional<qint64>(kMin);
        // Above 2^53 a double would round; integers must come through exact.
        QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << std::optional<qint64>(9007199254740993LL);
        // Doubles just below 2^63 lie 1024 apart, so a detour through double would give
        // 9223372036854774784, which is 216 too low.
        QTest::newRow("near the top, exact") << QByteArray("9223372036854775000")
                                             << std::optional<qint64>(9223372036854775000LL);
        QTest::newRow("the top") << QByteArray("9223372036854775807") << std::optional<qint64>(kMax);
        QTest::newRow("string") << QByteArray("\"5\"") << std::optional<qint64>();
        QTest::newRow("bool") << QByteArray("true") << std::optional<qint64>();
        QTest::newRow("null") << QByteArray("null") << std::optional<qint64>();
    }
    void wholeNumbersOnly()
    {
        QFETCH(QByteArray, text);
        QFETCH(std::optional<qint64>, expected);
        const QJsonValue value = parsed(text);
        QCOMPARE(JsonNumber::whole(value), expected);
        QCOMPARE(JsonNumber::whole(value, -42), expected.value_or(-42));
    }

    void valuesBuiltInMemory()
    {
        // Stored files come back through the parser, but records are also built in memory.
        QCOMPARE(JsonNumber::whole(QJsonValue(1e300)), std::optional<qint64>());
        // JSON has no spelling for infinity or NaN, so these two can only be tested by building
        // the value in memory.
        QCOMPARE(JsonNumber::whole(QJsonValue(std::numeric_limits<double>::infinity())), std::optional<qint64>());
        QCOMPARE(JsonNumber::whole(QJsonValue(std::numeric_limits<double>::quiet_NaN())), std::optional<qint64>());
        QCOMPARE(JsonNumber::whole(QJsonValue(qint64(kMax))), std::optional<qint64>(kMax));
        QCOMPARE(JsonNumber::whole(QJsonValue(qint64(kMin))), std::optional<qint64>(kMin));
        QCOMPARE(JsonNumber::whole(QJsonValue(qint64(1) << 62)), std::optional<qint64>(qint64(1) << 62));
    }

    void saturatingAddHoldsAtTheEnds_data()
    {
        QTest::addColumn<qint64>("a");
        QTest::addColumn<qint64>("b");
        QTest::addColumn<qint64>("sum");
        QTest::newRow("plain") << qint64(1760000000) << qint64(30) << qint64(1760000030);
        // Only 807 is left between b and kMax, so adding 1760000000 must stop at kMax instead of
        // wrapping round.
        QTest::newRow("past the top") << qint64(1760000000) << qint64(9223372036854775000LL) << kMax;
        QTest::newRow("at the top") << kMax << qint64(1) << kMax;
        QTest::newRow("past the bottom") << qint64(-5) << kMin << kMin;
        QTest::newRow("negative step") << qint64(10) << qint64(-3) << qint64(7);
    }
    void saturatingAddHoldsAtTheEnds()
    {
        QFETCH(qint64, a);
        QFETCH(qint64, b);
        QFETCH(qint64, sum);
        QCOMPARE(JsonNumber::saturatingAdd(a, b), sum);
    }
};

QTEST_GUILESS_MAIN(TestJsonNumber)
#include "tst_jsonnumber.moc"
