#pragma once

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// For tests whose code saves or opens attachments: the download and cache folders then lie in a
// home of the test's own, never in the user's.
#define ZENDRA_PRIVATE_HOME_TEST_MAIN(TestObject)                                        \
    int main(int argc, char** argv)                                                      \
    {                                                                                    \
        QTemporaryDir home;                                                              \
        qputenv("HOME", QFile::encodeName(home.path()));                                 \
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})   \
            qunsetenv(name);                                                             \
        QStandardPaths::setTestModeEnabled(true);                                        \
        QApplication app(argc, argv);                                                    \
        TestObject test;                                                                 \
        return QTest::qExec(&test, argc, argv);                                          \
    }
