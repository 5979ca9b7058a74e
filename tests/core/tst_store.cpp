#include "core/chatclient.h"
#include "core/devicevault.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/files.h"
#include "tests/support/profile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace TestFiles;

namespace {

const QString writeFailed = QStringLiteral("聊天记录写入失败，请检查磁盘空间和权限。");

// A signed-in client as far as the store is concerned: a device key and a store file path.
struct OpenAccount {
    TempProfile profile;
    ChatClient client;
    ChatClientTestAccess access{client};
    QByteArray key; // a separate copy: the client wipes its own
    QString path;

    OpenAccount()
    {
        QByteArray k(32, Qt::Uninitialized);
        randombytes_buf(k.data(), 32);
        key = QByteArray(k.constData(), 32);
        access.deviceKey() = k;
        path = QDir(profile.path()).filePath(QStringLiteral("account.box"));
        access.storePath() = path;
    }

    // The store file as another session would load it; a null object when it does not open.
    QJsonObject onDisk(QByteArray* plain = nullptr) const
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QByteArray out;
        if (!DeviceVault::openCache(f.readAll(), key, out))
            return {};
        if (plain)
            *plain = out;
        return QJsonDocument::fromJson(out).object();
    }
};

QJsonObject sample(int n)
{
    return QJsonObject{{QStringLiteral("messages"),
                        QJsonArray{QJsonObject{{QStringLiteral("id"), QString::number(n)},
                                               {QStringLiteral("text"), QStringLiteral("你好 %1").arg(n)}}}},
                       {QStringLiteral("after"), n},
                       {QStringLiteral("options"), QJsonObject{{QStringLiteral("p:u2"), QJsonObject{}}}}};
}

}

class TestStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void commitWritesTheSealedStore()
    {
        OpenAccount a;
        QSignalSpy changed(&a.client, &ChatClient::changed);
        QSignalSpy failed(&a.client, &ChatClient::failed);

        QVERIFY(a.client.commit(sample(1)));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(a.client.accountStore(), sample(1));
        QByteArray plain;
        QCOMPARE(a.onDisk(&plain), sample(1));
        QCOMPARE(plain, QJsonDocument(sample(1)).toJson(QJsonDocument::Compact));
        QCOMPARE(modeOf(a.path), 0600);

        // The next change replaces the file whole.
        QVERIFY(a.client.commit(sample(2)));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(a.onDisk(), sample(2));
        QCOMPARE(QDir(a.profile.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("account.box")});
    }

    void anEqualStoreIsNotWritten()
    {
        OpenAccount a;
        QVERIFY(a.client.commit(sample(1)));
        QVERIFY(QFile::remove(a.path));
        QSignalSpy changed(&a.client, &ChatClient::changed);

        // Equal by value, built separately.
        const QJsonObject copy =
            QJsonDocument::fromJson(QJsonDocument(sample(1)).toJson(QJsonDocument::Indented)).object();
        QVERIFY(a.client.commit(copy));
        QCOMPARE(changed.count(), 0);
        QVERIFY(!QFile::exists(a.path));

        // A fresh account committing nothing new writes nothing either.
        OpenAccount fresh;
        QVERIFY(fresh.client.commit(QJsonObject()));
        QVERIFY(!QFile::exists(fresh.path));
    }

    void aFailedCommitLosesTheEdit_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("disk full") << QStringLiteral("disk full");
        QTest::newRow("no store file path") << QStringLiteral("no path");
        QTest::newRow("no device key") << QStringLiteral("no key");
        QTest::newRow("folder gone") << QStringLiteral("folder gone");
        QTest::newRow("store path is a folder") << QStringLiteral("folder");
    }
    void aFailedCommitLosesTheEdit()
    {
        QFETCH(QString, fault);
        OpenAccount a;
        QVERIFY(a.client.commit(sample(1)));
        QSignalSpy changed(&a.client, &ChatClient::changed);
        QSignalSpy failed(&a.client, &ChatClient::failed);

        if (fault == QLatin1String("no path"))
            a.access.storePath().clear();
        else if (fault == QLatin1String("no key"))
            a.access.deviceKey().clear();
        else if (fault == QLatin1String("folder gone"))
            a.access.storePath() = QDir(a.profile.path()).filePath(QStringLiteral("gone/account.box"));
        else if (fault == QLatin1String("folder")) {
            a.access.storePath() = QDir(a.profile.path()).filePath(QStringLiteral("as-folder.box"));
            QVERIFY(QDir().mkpath(a.access.storePath() + QStringLiteral("/inner")));
        }
        if (fault != QLatin1String("no path") && fault != QLatin1String("no key"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));

        bool committed = true;
        if (fault == QLatin1String("disk full")) {
            FileSizeLimit limit(16);
            committed = a.client.commit(sample(2));
        } else {
            committed = a.client.commit(sample(2));
        }

        QVERIFY(!committed);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), writeFailed);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(a.client.accountStore(), sample(1));
        QCOMPARE(a.onDisk(), sample(1));
        QCOMPARE(QDir(a.profile.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("account.box")});
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
