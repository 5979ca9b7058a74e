#include "core/chatclient.h"
#include "server/blobs.h"
#include "tests/support/files.h"
#include "tests/support/friendpair.h"
#include "tests/support/manifests.h"
#include "tests/support/openstore.h"
#include "tests/support/testclock.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString me = QStringLiteral("u-me");
const QString ann = QStringLiteral("u-ann");

QString blobOf(char digit)
{
    return QString(32, QLatin1Char(digit));
}

QJsonObject manifestOf(const QString& blob)
{
    QJsonObject m = Manifests::valid();
    m.insert("blob", blob);
    return m;
}

QJsonObject download(const QString& blob)
{
    return {{"direction", "download"}, {"manifest", manifestOf(blob)}, {"status", "done"}};
}

QJsonObject upload(const QString& blob, const QString& phase)
{
    return {{"direction", "upload"}, {"phase", phase}, {"manifest", manifestOf(blob)}, {"status", "running"}};
}

QJsonObject withFile(const QString& id, const QString& blob, const QJsonObject& more = {})
{
    QJsonObject row{{"id", id}, {"from", ann}, {"to", me}, {"text", ""}, {"status", "received"},
                    {"attachment", manifestOf(blob)}};
    for (auto it = more.begin(); it != more.end(); ++it)
        row.insert(it.key(), it.value());
    return row;
}

QString spool(const QString& storePath, const QString& blob, bool upload)
{
    return storePath + "." + blob + (upload ? ".upload" : ".download");
}

bool writeSpools(const QString& storePath, const QString& blob)
{
    return TestFiles::writeFile(spool(storePath, blob, false), "down")
           && TestFiles::writeFile(spool(storePath, blob, true), "up");
}

bool spoolsGone(const QString& storePath, const QString& blob)
{
    return !QFile::exists(spool(storePath, blob, false)) && !QFile::exists(spool(storePath, blob, true));
}

}

class TestExpiry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rowLifetimes_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QJsonObject>("members");
        QTest::addColumn<bool>("removed");
        const qint64 now = TestClock().seconds();
        for (const char* list : {"messages", "groupMessages", "deferred", "outbox", "groupOutbox"}) {
            const QString l = QString::fromLatin1(list);
            QTest::addRow("%s, disappears now", list) << l << QJsonObject{{"disappears", now}} << true;
            QTest::addRow("%s, blob expired", list) << l << QJsonObject{{"blobExpires", now - 60}} << true;
        }
        QTest::newRow("disappears next second") << "messages" << QJsonObject{{"disappears", now + 1}} << false;
        QTest::newRow("blob held next second") << "outbox" << QJsonObject{{"blobExpires", now + 1}} << false;
        QTest::newRow("disappears 0") << "messages" << QJsonObject{{"disappears", 0}} << false;
        QTest::newRow("blob expiry negative") << "deferred" << QJsonObject{{"blobExpires", -5}} << false;
        QTest::newRow("disappears not a number") << "groupMessages" << QJsonObject{{"disappears", "soon"}} << false;
        QTest::newRow("either time is enough")
            << "groupOutbox" << QJsonObject{{"disappears", 0}, {"blobExpires", now}} << true;
    }
    // An element goes on the tick of its time, from whichever list holds it; its neighbours stay.
    void rowLifetimes()
    {
        QFETCH(QString, list);
        QFETCH(QJsonObject, members);
        QFETCH(bool, removed);
        TestClock clock;
        QJsonObject row{{"id", "x"}, {"from", ann}};
        for (auto it = members.begin(); it != members.end(); ++it)
            row.insert(it.key(), it.value());
        const QJsonObject keep{{"id", "keep"}, {"from", ann}, {"disappears", clock.seconds() + 3600}};
        QJsonObject store;
        for (const char* l : {"messages", "groupMessages", "deferred", "outbox", "groupOutbox"})
            store.insert(l, QJsonArray{keep});
        store.insert(list, QJsonArray{keep, row, keep});
        OpenStore s(me, store);
        QSignalSpy changed(&s.client, &ChatClient::changed);

        s.client.expireMessages();
        QJsonObject expected = store;
        if (removed)
            expected.insert(list, QJsonArray{keep, keep});
        QCOMPARE(s.client.accountStore(), expected);
        QCOMPARE(changed.count(), removed ? 1 : 0);
        if (removed)
            QCOMPARE(s.onDisk(), expected);
        else
            QVERIFY(!QFile::exists(s.path)); // a tick that removes nothing writes nothing
    }

    void nothingWithoutAnAccount()
    {
        TestClock clock;
        const QJsonObject store{{"messages", QJsonArray{QJsonObject{{"id", "x"}, {"disappears", 1}}}}};
        OpenStore s(QString(), store);
        s.client.expireMessages();
        QCOMPARE(s.client.accountStore(), store);
    }

    // Downloads and published uploads that no stored message needs go with their spools; the
    // transfer engine's own uploads and what a message still needs stay.
    void transfersNoStoredMessageNeeds()
    {
        TestClock clock;
        const QString expiredBlob = blobOf('1'), keptPrivate = blobOf('2'), keptGroup = blobOf('3'),
                      published = blobOf('4'), staging = blobOf('5'), relayed = blobOf('6'), noFiles = blobOf('7');
        const QJsonObject transfers{
            {expiredBlob, download(expiredBlob)},   {keptPrivate, download(keptPrivate)},
            {keptGroup, download(keptGroup)},       {published, upload(published, "publication")},
            {staging, upload(staging, "staging")},  {"local-" + relayed, download(relayed)},
            {noFiles, download(noFiles)},
        };
        const QJsonObject store{
            {"messages", QJsonArray{withFile("gone", expiredBlob, {{"disappears", clock.seconds()}}),
                                    withFile("here", keptPrivate)}},
            {"groupMessages", QJsonArray{withFile("g", keptGroup, {{"gid", "g1"}})}},
            {"transfers", transfers},
        };
        OpenStore s(me, store);
        for (const QString& blob : {expiredBlob, keptPrivate, keptGroup, published, staging, relayed})
            QVERIFY(writeSpools(s.path, blob));

        s.client.expireMessages();
        const QJsonObject left = s.onDisk().value("transfers").toObject();
        QCOMPARE(left.keys(), (QStringList{keptPrivate, keptGroup, staging}));
        QCOMPARE(s.client.accountStore().value("messages").toArray().size(), 1);
        for (const QString& blob : {expiredBlob, published, relayed})
            QVERIFY2(spoolsGone(s.path, blob), qPrintable(blob));
        for (const QString& blob : {keptPrivate, keptGroup, staging})
            QVERIFY2(QFile::exists(spool(s.path, blob, false)) && QFile::exists(spool(s.path, blob, true)),
                     qPrintable(blob));

        // The next tick finds nothing more to do.
        QSignalSpy changed(&s.client, &ChatClient::changed);
        s.client.expireMessages();
        QCOMPARE(changed.count(), 0);
    }

    void craftedBlobNamesNoFile_data()
    {
        QTest::addColumn<QString>("blob");
        QTest::addColumn<QString>("victim"); // relative to the profile folder
        QTest::newRow("another file beside the store") << "notes" << "account.box.notes.download";
        QTest::newRow("upper-case hex") << QString(32, QLatin1Char('A')) << QString("account.box." + QString(32, QLatin1Char('A')) + ".upload");
        QTest::newRow("31 digits") << QString(31, QLatin1Char('a')) << QString("account.box." + QString(31, QLatin1Char('a')) + ".download");
        QTest::newRow("climbs out of the store's name") << "x/../victim" << "victim.download";
    }
    // A transfer record whose manifest names something other than a blob id: the record goes,
    // no file is touched.
    void craftedBlobNamesNoFile()
    {
        QFETCH(QString, blob);
        QFETCH(QString, victim);
        TestClock clock;
        OpenStore s(me, {{"transfers", QJsonObject{{"crafted", download(blob)}}}});
        const QDir profile(s.profile.path());
        QVERIFY(profile.mkpath("account.box.x")); // lets "x/.." resolve past the store's name
        const QString victimPath = QDir::cleanPath(profile.filePath(victim));
        QVERIFY(TestFiles::writeFile(victimPath, "keep me"));
        QVERIFY(QFile::exists(spool(s.path, blob, victim.endsWith(".upload")))); // the path the record names

        s.client.expireMessages();
        QVERIFY(s.onDisk().value("transfers").toObject().isEmpty());
        QVERIFY(QFile::exists(victimPath));
    }

    // End to end: a disappearing message with a file leaves both stores on its second, with the
    // sender's published upload and the receiver's download and their spools.
    void disappearingMessageLeavesBothSides()
    {
        TestClock clock;
        FriendPair p;
        QVERIFY(p.ready());
        QVERIFY(p.alice.client.setConversationOption(false, p.bob.uid, "expireSeconds", 30));
        const QString blob = Manifests::blobId();
        QJsonObject manifest = Manifests::valid();
        manifest.insert("relayOnly", false);
        const QString aliceStore = p.alice.access.storePath(), bobStore = p.bob.access.storePath();

        // The sender's upload as the transfer engine leaves it once the blob is on the server.
        QJsonObject aliceState = p.alice.client.accountStore();
        aliceState.insert("transfers", QJsonObject{{blob, QJsonObject{{"direction", "upload"},
                                                                      {"phase", "publication"},
                                                                      {"manifest", manifest}}}});
        QVERIFY(p.alice.client.commit(aliceState));
        QVERIFY(writeSpools(aliceStore, blob));
        QVERIFY(p.alice.client.sendText(p.bob.uid, "一会儿就消失", QString(), QString()));
        const QString id = QStringLiteral("6a1f2c3d-0000-4000-8000-0000000000e1");
        Blobs::putFinished(p.server.state(), blob, p.alice.uid, false, p.bob.uid, id, 1200, 32768, {QByteArray(1216, 'x')});
        QVERIFY(p.alice.client.queuePrivate(p.bob.uid, "report.pdf", QString(), QString(),
                                            {{"fixedId", id}, {"attachment", manifest}}));
        QTRY_VERIFY(p.alice.outbox().isEmpty());
        QVERIFY(FriendPair::sync(p.bob));
        QCOMPARE(p.bob.client.messages().size(), 2);

        // The receiver's finished download.
        QJsonObject bobState = p.bob.client.accountStore();
        bobState.insert("transfers", QJsonObject{{blob, QJsonObject{{"direction", "download"}, {"manifest", manifest}}}});
        QVERIFY(p.bob.client.commit(bobState));
        QVERIFY(writeSpools(bobStore, blob));

        clock.advanceSeconds(29);
        for (DirectPeer* peer : {&p.alice, &p.bob}) {
            peer->client.expireMessages();
            QCOMPARE(peer->client.accountStore().value("messages").toArray().size(), 2);
            QCOMPARE(peer->client.accountStore().value("transfers").toObject().size(), 1);
        }
        QVERIFY(!spoolsGone(aliceStore, blob) && !spoolsGone(bobStore, blob));

        clock.advanceSeconds(1);
        for (DirectPeer* peer : {&p.alice, &p.bob}) {
            peer->client.expireMessages();
            QVERIFY(peer->client.accountStore().value("messages").toArray().isEmpty());
            QVERIFY(peer->client.accountStore().value("transfers").toObject().isEmpty());
        }
        QVERIFY(spoolsGone(aliceStore, blob));
        QVERIFY(spoolsGone(bobStore, blob));
        QVERIFY(p.alice.failed.isEmpty() && p.bob.failed.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestExpiry)
#include "tst_expiry.moc"
