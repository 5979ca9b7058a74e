#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// For tests whose code saves or opens files below the user's folders (attachments, the update
// store): the download, cache and data folders then lie in a home of the test's own, never in
// the user's nor in one that tests running beside it share.
#define ZENDRA_PRIVATE_HOME_MAIN(Application, TestObject)                                \
    int main(int argc, char** argv)                                                      \
    {                                                                                    \
        QTemporaryDir home;                                                              \
        qputenv("HOME", QFile::encodeName(home.path()));                                 \
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})   \
            qunsetenv(name);                                                             \
        QStandardPaths::setTestModeEnabled(true);                                        \
        Application app(argc, argv);                                                     \
        TestObject test;                                                                 \
        return QTest::qExec(&test, argc, argv);                                          \
    }

#ifdef QT_WIDGETS_LIB
#include <QApplication>
#define ZENDRA_PRIVATE_HOME_TEST_MAIN(TestObject) ZENDRA_PRIVATE_HOME_MAIN(QApplication, TestObject)
#endif
