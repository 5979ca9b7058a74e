/*
 * Checks how ChatClient::commit takes a new account store: it is sealed to a file, kept in memory
 * and announced by a signal, or the edit is dropped as a whole. OpenAccount gives a client a key
 * and a path without any server, and opens the file again with its own copy of the key. The tests
 * compare three things after a commit: the store in memory, the decrypted bytes on disk and the
 * signals. They cover first writes, chains of edits, equal stores and commits that fail.
 */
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
#include <functional>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace TestFiles;

namespace {

const QString writeFailed = QStringLiteral("聊天记录写入失败，请检查磁盘空间和权限。");

// A signed-in client as far as the store is concerned: a device key and a store file path.
struct OpenAccount {
    // Members are destroyed in reverse order, so the client goes before the profile it works in,
    // and the access object before the client it refers to.
    TempProfile profile;
    ChatClient client;
    ChatClientTestAccess access{client};
    QByteArray key; // a separate copy: the client wipes its own
    QString path;

    OpenAccount()
    {
        QByteArray k(32, Qt::Uninitialized);
        randombytes_buf(k.data(), 32);
        // Building from pointer and length copies the bytes; a plain assignment would share the
        // buffer that is handed to the client.
        key = QByteArray(k.constData(), 32);
        access.setDeviceKey(k);
        // Only the path is set here; the file first appears with a commit that has something to
        // write.
        path = QDir(profile.path()).filePath(QStringLiteral("account.box"));
        access.setStorePath(path);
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
        // Set only once the file has opened, so that callers can compare the exact bytes and not
        // just the parsed values.
        if (plain)
            *plain = out;
        return QJsonDocument::fromJson(out).object();
    }
};

// The number goes into the id, the text and "after", so samples with different numbers are never
// equal and a commit of one over the other is a real change.
QJsonObject sample(int n)
{
    return QJsonObject{{QStringLiteral("messages"),
                        QJsonArray{QJsonObject{{QStringLiteral("id"), QString::number(n)},
                                               {QStringLiteral("text"), QStringLiteral("你好 %1").arg(n)}}}},
                       {QStringLiteral("after"), n},
                       {QStringLiteral("options"), QJsonObject{{QStringLiteral("p:u2"), QJsonObject{}}}}};
}

// A history of `n` records with the kinds of values a store holds: texts to escape, nested
// objects and arrays, numbers that are not integers.
QJsonObject history(int n)
{
    QJsonArray messages;
    for (int i = 0; i < n; ++i) {
        QJsonObject record{{QStringLiteral("id"), QStringLiteral("m%1").arg(i)},
                           {QStringLiteral("from"), i % 2 ? QStringLiteral("u1") : QStringLiteral("u2")},
                           {QStringLiteral("seq"), i + 1},
                           {QStringLiteral("text"), QStringLiteral("第 %1 条 \"引号\" \\ \n 🎉").arg(i)}};
        // Records 0, 7, 14 and so on get an extra member, which keeps the records from all having
        // the same shape.
        if (i % 7 == 0)
            record.insert(QStringLiteral("reactions"), QJsonObject{{QStringLiteral("u1"), QJsonArray{QStringLiteral("👍")}}});
        messages.append(record);
    }
    // The members around the history matter too: a key with quotes, a control character, a null
    // and an empty array each have to come out just as QJsonDocument writes them.
    return QJsonObject{{QStringLiteral("messages"), messages},
                       {QStringLiteral("after"), n},
                       {QStringLiteral("ratio"), 0.25},
                       {QStringLiteral("pins"), QJsonObject{{QStringLiteral("u1"), QStringLiteral("k1")}}},
                       {QStringLiteral("outbox"), QJsonArray()},
                       {QStringLiteral("tags"), QJsonArray{1, QStringLiteral("a\u0001"), QJsonValue::Null, true}},
                       {QStringLiteral("with \"quote\""), QStringLiteral("x")}};
}

// Works on a copy: Qt's containers share data until one is changed, so the caller's store stays as
// it was. The edited array has to be inserted again, because toArray returns a value and not a
// reference.
QJsonObject withMessages(QJsonObject store, const std::function<void(QJsonArray&)>& edit)
{
    QJsonArray messages = store.value(QStringLiteral("messages")).toArray();
    edit(messages);
    store.insert(QStringLiteral("messages"), messages);
    return store;
}

QJsonObject restamped(QJsonObject record, const QString& status)
{
    record.insert(QStringLiteral("status"), status);
    return record;
}

}

// Lets the edit function travel through a test data column, which stores its values in QVariant.
Q_DECLARE_METATYPE(std::function<QJsonObject(const QJsonObject&)>)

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
        // Comparing bytes is stricter than comparing objects: a different member order or spacing
        // would pass the check above but not this one.
        QCOMPARE(plain, QJsonDocument(sample(1)).toJson(QJsonDocument::Compact));
        QCOMPARE(modeOf(a.path), 0600);

        // The next change replaces the file whole.
        QVERIFY(a.client.commit(sample(2)));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(a.onDisk(), sample(2));
        // Hidden files are listed as well, so a temporary file left behind by the write would
        // show.
        QCOMPARE(QDir(a.profile.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("account.box")});
    }

    // Each commit builds on the bytes of the one before; whatever the edit, the file must hold
    // exactly the store's own compact JSON, also two edits on.
    void commitsOnTopOfEachOtherWriteTheWholeStore_data()
    {
        using Edit = std::function<QJsonObject(const QJsonObject&)>;
        QTest::addColumn<Edit>("edit");
        const QJsonObject fresh{{QStringLiteral("id"), QStringLiteral("new")}, {QStringLiteral("text"), QStringLiteral("新")}};
        QTest::newRow("append") << Edit([=](const QJsonObject& s) {
            QJsonObject out = withMessages(s, [&](QJsonArray& m) { m.append(fresh); });
            out.insert(QStringLiteral("after"), out.value(QStringLiteral("after")).toInteger() + 1);
            return out;
        });
        QTest::newRow("insert in the middle") << Edit([=](const QJsonObject& s) {
            // The same record goes in each round, so the history soon holds neighbours that are
            // equal, id included.
            return withMessages(s, [&](QJsonArray& m) { m.insert(m.size() / 2, fresh); });
        });
        QTest::newRow("prepend") << Edit([=](const QJsonObject& s) {
            return withMessages(s, [&](QJsonArray& m) { m.prepend(fresh); });
        });
        QTest::newRow("replace scattered records") << Edit([](const QJsonObject& s) {
            return withMessages(s, [](QJsonArray& m) {
                // With 300 records this touches 3, 53, 103, 153, 203 and 253. From the second
                // round on they already carry the status, so the edit yields an equal store.
                for (qsizetype i = 3; i < m.size(); i += 50)
                    m.replace(i, restamped(m.at(i).toObject(), QStringLiteral("read")));
            });
        });
        QTest::newRow("remove scattered records") << Edit([](const QJsonObject& s) {
            return withMessages(s, [](QJsonArray& m) {
                // Goes from the back so that a removal does not shift the positions still to come:
                // with 300 records, 295, 235, 175, 115 and 55.
                for (qsizetype i = m.size() - 5; i >= 0; i -= 60)
                    m.removeAt(i);
            });
        });
        QTest::newRow("remove the first and last") << Edit([](const QJsonObject& s) {
            return withMessages(s, [](QJsonArray& m) {
                m.removeFirst();
                m.removeLast();
            });
        });
        QTest::newRow("empty the history") << Edit([](const QJsonObject& s) {
            return withMessages(s, [](QJsonArray& m) { m = QJsonArray(); });
        });
        QTest::newRow("history rebuilt equal but unshared, one status changed") << Edit([](const QJsonObject& s) {
            // A round trip through JSON text gives an array that shares no data with the committed
            // one. Only record 10 differs in value, so unchanged records cannot be told by shared
            // storage here.
            QJsonArray rebuilt =
                QJsonDocument::fromJson(QJsonDocument(s.value(QStringLiteral("messages")).toArray()).toJson()).array();
            rebuilt.replace(10, restamped(rebuilt.at(10).toObject(), QStringLiteral("read")));
            QJsonObject out = s;
            out.insert(QStringLiteral("messages"), rebuilt);
            return out;
        });
        QTest::newRow("members added, removed and retyped") << Edit([](const QJsonObject& s) {
            QJsonObject out = s;
            out.remove(QStringLiteral("pins"));
            // Sorts before "after", while "zzz last" sorts behind every other key, so the object
            // grows at both ends as "pins" disappears from within. "outbox" and "ratio" keep their
            // keys but change type.
            out.insert(QStringLiteral("aaa first"), QJsonArray{QJsonObject{{QStringLiteral("k"), 1}}});
            out.insert(QStringLiteral("outbox"), QStringLiteral("no longer an array"));
            out.insert(QStringLiteral("ratio"), QJsonArray{0.5, -0.0, 1e300});
            out.insert(QStringLiteral("zzz last"), QJsonValue::Null);
            return out;
        });
        QTest::newRow("a small member only") << Edit([](const QJsonObject& s) {
            QJsonObject out = s;
            // The long history stays untouched and shared, so the only difference lies in a few
            // bytes of another member.
            out.insert(QStringLiteral("pins"), QJsonObject{{QStringLiteral("u1"), QStringLiteral("k2")}});
            return out;
        });
    }
    void commitsOnTopOfEachOtherWriteTheWholeStore()
    {
        using Edit = std::function<QJsonObject(const QJsonObject&)>;
        QFETCH(Edit, edit);
        OpenAccount a;
        QJsonObject store = history(300);
        // Enough rounds for each of the commit's reused buffers to be written more than once.
        for (int round = 0; round < 5; ++round) {
            QVERIFY(a.client.commit(store));
            QCOMPARE(a.client.accountStore(), store);
            QByteArray plain;
            QCOMPARE(a.onDisk(&plain), store);
            QCOMPARE(plain, QJsonDocument(store).toJson(QJsonDocument::Compact));
            // The edit of the last round is not committed: five rounds write the plain history and
            // then up to four stores derived from it.
            store = edit(store);
        }
    }

    void anEqualStoreIsNotWritten()
    {
        OpenAccount a;
        QVERIFY(a.client.commit(sample(1)));
        // With the file gone, any write would bring it back, so its absence afterwards proves that
        // nothing was written.
        QVERIFY(QFile::remove(a.path));
        QSignalSpy changed(&a.client, &ChatClient::changed);

        // Equal by value, built separately.
        const QJsonObject copy =
            QJsonDocument::fromJson(QJsonDocument(sample(1)).toJson(QJsonDocument::Indented)).object();
        // An equal store counts as success although no file is written and no signal is sent.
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
        // A good commit comes first, so that there is a store in memory and on disk which the
        // failure must leave alone.
        QVERIFY(a.client.commit(sample(1)));
        QSignalSpy changed(&a.client, &ChatClient::changed);
        QSignalSpy failed(&a.client, &ChatClient::failed);

        if (fault == QLatin1String("no path"))
            a.access.setStorePath({});
        else if (fault == QLatin1String("no key"))
            a.access.setDeviceKey({});
        else if (fault == QLatin1String("folder gone"))
            a.access.setStorePath(QDir(a.profile.path()).filePath(QStringLiteral("gone/account.box")));
        else if (fault == QLatin1String("folder")) {
            a.access.setStorePath(QDir(a.profile.path()).filePath(QStringLiteral("as-folder.box")));
            // The folder is given something inside, since an empty one could be replaced or
            // removed more easily than one with content.
            QVERIFY(QDir().mkpath(a.access.storePath() + QStringLiteral("/inner")));
        }
        // ignoreMessage also fails the test when no matching message arrives, so the faults met
        // while writing must log a warning. Without a path or a key no warning is expected.
        if (fault != QLatin1String("no path") && fault != QLatin1String("no key"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));

        bool committed = true;
        if (fault == QLatin1String("disk full")) {
            // The limit is confined to this block, so it is over before the commit further down
            // has to succeed.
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
        // onDisk reads the original path, not the one the fault put in the client, so this shows
        // the first file unharmed in every row.
        QCOMPARE(a.onDisk(), sample(1));
        // Only files are listed; the folder made for the last row does not count.
        QCOMPARE(QDir(a.profile.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("account.box")});

        // Once the fault is gone the next commit writes the whole store, with nothing of the
        // failed one in it.
        a.access.setStorePath(a.path);
        // Again a copy of its own, so that the client's wiping cannot reach the key used by
        // onDisk.
        a.access.setDeviceKey(QByteArray(a.key.constData(), a.key.size()));
        // Differs from the failed sample in length, members and "after", so leftovers of that
        // attempt would show in the byte comparison.
        QJsonObject next = history(50);
        next.insert(QStringLiteral("after"), 3);
        QVERIFY(a.client.commit(next));
        QByteArray plain;
        QCOMPARE(a.onDisk(&plain), next);
        QCOMPARE(plain, QJsonDocument(next).toJson(QJsonDocument::Compact));
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
