#include "core/refreshguard.h"

#include <QtTest>

class TestRefreshGuard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A script of steps, one letter each: B a start that goes ahead, b one that is turned away,
    // F a finish, A a finish that asks for one more run (a start was turned away meanwhile), I a
    // change, R a reply found stale (the caller begins again), r one still current.
    // A reply carries the generation its run read when it began.
    void runs_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("inFlightAfter");
        QTest::newRow("a start while one runs is turned away") << QStringLiteral("Bb") << true;
        QTest::newRow("a turned-away start asks for one more run") << QStringLiteral("BbABF") << false;
        QTest::newRow("turned-away starts make one more run, not a queue") << QStringLiteral("BbbbABF") << false;
        QTest::newRow("a start after the run asks for nothing more") << QStringLiteral("BFBF") << false;
        QTest::newRow("a restart stands for the turned-away start") << QStringLiteral("BbIRBF") << false;
        QTest::newRow("a finished run lets the next one start") << QStringLiteral("BFB") << true;
        QTest::newRow("finish without a run leaves it free") << QStringLiteral("FFB") << true;
        QTest::newRow("a current reply keeps its run") << QStringLiteral("Brb") << true;
        QTest::newRow("a change during a run makes its reply stale") << QStringLiteral("BIR") << false;
        QTest::newRow("two changes during a run, one restart") << QStringLiteral("BIIRBr") << true;
        QTest::newRow("the restarted run is current") << QStringLiteral("BIRBrF") << false;
        QTest::newRow("a change while idle does not touch the next run") << QStringLiteral("IBr") << true;
        QTest::newRow("a change after a finish, before the next start") << QStringLiteral("BFIBr") << true;
    }
    void runs()
    {
        QFETCH(QString, script);
        QFETCH(bool, inFlightAfter);
        RefreshGuard guard;
        qint64 read = guard.generation();
        for (qsizetype i = 0; i < script.size(); ++i) {
            const QString at = QStringLiteral("step %1 of %2").arg(i).arg(script);
            switch (script.at(i).toLatin1()) {
            case 'B':
            case 'b':
                QVERIFY2(guard.begin() == (script.at(i) == u'B'), qPrintable(at));
                if (script.at(i) == u'B')
                    read = guard.generation();
                QVERIFY2(guard.inFlight(), qPrintable(at));
                break;
            case 'F':
            case 'A':
                QVERIFY2(guard.finish() == (script.at(i) == u'A'), qPrintable(at));
                QVERIFY2(!guard.inFlight(), qPrintable(at));
                break;
            case 'I':
                guard.invalidate();
                break;
            case 'R':
                QVERIFY2(guard.restartDue(read), qPrintable(at));
                QVERIFY2(!guard.inFlight(), qPrintable(at));
                break;
            case 'r':
                QVERIFY2(!guard.restartDue(read), qPrintable(at));
                break;
            default:
                QFAIL(qPrintable(at));
            }
        }
        QCOMPARE(guard.inFlight(), inFlightAfter);
    }
};

QTEST_GUILESS_MAIN(TestRefreshGuard)
#include "tst_refreshguard.moc"
