#include "core/oppolicy.h"
#include "core/wirelimits.h"
#include "server/protocol.h"

#include <QtTest>

// The client and the reference server each keep their copy of the wire's limits; these tie them,
// so a change on one side fails here instead of as a refused request in the field.
class TestWireLimits : public QObject {
    Q_OBJECT

private slots:
    void limitsMatchTheServer()
    {
        QCOMPARE(WireLimits::kLargestPlainRequest, Protocol::kLargestPlainRequest);
        QCOMPARE(WireLimits::kFramedLimit, Protocol::kFramedLimit);
        QCOMPARE(WireLimits::kLargestReply, Protocol::kLargestReply);
        // The boxes of one message and the rest of its request fit a framed upload.
        QVERIFY(WireLimits::kMaxEnvelopeBytes < WireLimits::kFramedLimit);
    }

    void framedOpsMatchTheServer_data()
    {
        QTest::addColumn<QString>("op");
        for (const QString& op : OpPolicy::names())
            QTest::newRow(qPrintable(op)) << op;
    }

    void framedOpsMatchTheServer()
    {
        QFETCH(QString, op);
        QCOMPARE(OpPolicy::of(op).has(OpPolicy::Framed), Protocol::mayFrame(op));
    }
};

QTEST_GUILESS_MAIN(TestWireLimits)
#include "tst_wirelimits.moc"
