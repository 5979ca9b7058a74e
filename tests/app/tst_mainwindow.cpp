#include "app/shell.h"
#include "core/chatclient.h"
#include "tests/support/profile.h"

#include <QtTest>

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsTitledAndConfiguredFromTheEnvironment()
    {
        TempProfile profile;
        qputenv("ZENDRA_SERVER_HOST", "[::1]");
        qputenv("ZENDRA_SERVER_PORT", "9443");
        ShellWindow window;
        qunsetenv("ZENDRA_SERVER_HOST");
        qunsetenv("ZENDRA_SERVER_PORT");
        QCOMPARE(window.windowTitle(), QStringLiteral("Zendra"));
        QCOMPARE(window.client().serverHost(), QStringLiteral("::1"));
        QCOMPARE(window.client().serverPort(), quint16(9443));
        QVERIFY(window.client().uid().isEmpty());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
