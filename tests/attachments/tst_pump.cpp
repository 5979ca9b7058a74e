/*
 * Drives the client's transfer pump against a store on disk with no server behind it. A test puts
 * a JSON transfer record into the store, calls pumpTransfers(), lets the event loop run the
 * worker's ticks and then looks at the record, the store file and the spools next to it. Uploads
 * go from "stage" to "begin" or "relay"; downloads are taken up at "assemble", with a freshly
 * staged upload spool renamed to serve as the received one. The pump's cursor, the key it last
 * took up, shows which record was chosen. The last tests look at the message rows that belong to
 * attachments.
 */
#include "attachments/attachments.h"
#include "core/chatclient.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/openstore.h"
#include "tests/support/records.h"
#include "tests/support/settle.h"
#include "tests/support/testclock.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The record and message helpers below share these ids, so a download record finds its message
// without further setup. Tests that need two messages override the id.
const QString kMe = QStringLiteral("u-me");
const QString kPeer = QStringLiteral("u-peer");
const QString kMessageId = QStringLiteral("9c0ffee0-0000-4000-8000-000000000001");

using TestBytes::pattern;

// The run id names one attempt at a transfer. Giving a record a new one is how stoppedWorker()
// detaches it from the worker still busy with the old attempt.
QString newRun()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// `relayOnly` also picks kind, name and type, so the manifest obeys the relay rule by default:
// pictures are relay media, plain files are stored blobs. policy() breaks that on purpose. Staging
// replaces `key` and `sha256`, which staging() checks.
QJsonObject manifestFor(const QString& blob, qint64 size, bool relayOnly, int chunkBytes = 32768)
{
    return {{"blob", blob},
            {"relayOnly", relayOnly},
            {"chunkBytes", chunkBytes},
            {"key", QString::fromLatin1(QByteArray(32, '\x21').toBase64())},
            {"kind", relayOnly ? "image" : "file"},
            {"name", relayOnly ? "photo.png" : "notes.txt"},
            {"mime", relayOnly ? "image/png" : "text/plain"},
            {"size", size},
            {"thumbnail", ""},
            {"sha256", QString(64, u'0')}};
}

// An upload record as submission leaves it, for a file already on disk.
QJsonObject uploadRecord(const QJsonObject& manifest, const QString& source)
{
    // Tests that start in a later phase pass an empty source and override "phase" through with().
    return {{"run", newRun()},        {"manifest", manifest},   {"id", kMessageId},   {"group", false},
            {"scope", kPeer},         {"direction", "upload"},  {"source", source},   {"phase", "stage"},
            {"status", "queued"},     {"next", 0}};
}

QJsonObject downloadRecord(const QJsonObject& manifest, const QString& from, const QString& target)
{
    // Relay media starts at "assemble", while a stored blob still has to be fetched and starts at
    // "get". The scope is the other side of the conversation, so an own message is filed under the
    // peer too.
    const bool relay = manifest.value("relayOnly").toBool();
    return {{"run", newRun()},
            {"manifest", manifest},
            {"id", kMessageId},
            {"from", from},
            {"group", false},
            {"scope", from == kMe ? kPeer : from},
            {"direction", "download"},
            {"target", target},
            {"phase", relay ? "assemble" : "get"},
            {"status", "queued"},
            {"next", 0}};
}

// The message that carries `manifest`, as the sync (or the relay receiver) stored it.
QJsonObject messageWith(const QJsonObject& manifest, const QString& from)
{
    // The row needs a sequence number above 0, since attachmentRow() does not find a row numbered
    // 0 or without a number.
    return TestRecords::privateText(from, from == kMe ? kPeer : kMe, kMessageId, QStringLiteral("file"),
                                    {{"seq", 5}, {"status", from == kMe ? "accepted" : "received"}, {"attachment", manifest}});
}

QStringList filesBelow(const QString& dir)
{
    // Hidden files are included so that a leftover dot file shows up as well. QDirIterator
    // promises no order, hence the sort before lists are compared.
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    out.sort();
    return out;
}

// The store file and everything named after it: spools and the save-files' temporaries.
QStringList besideStore(const QString& storePath)
{
    // The store file itself matches the prefix, so a state without leftovers is a list of exactly
    // that one path.
    QStringList out;
    for (const QString& path : filesBelow(QFileInfo(storePath).path()))
        if (path.startsWith(storePath))
            out.append(path);
    return out;
}

using TestFiles::readAll;

// A signed-in store of "u-me" whose lists are loaded, with the peer a friend, and a folder of
// source files beside it.
struct Pump {
    // Members are built in this order and destroyed in reverse: the spy below connects to
    // s.client, so `s` has to come first.
    OpenStore s{kMe};
    QTemporaryDir files;
    QSignalSpy staged{&s.client, &ChatClient::attachmentStaged};

    Pump()
    {
        s.access.setStoreMember("friends", QJsonArray{QJsonObject{{"uid", kPeer}}});
        s.loadLists();
    }
    ChatClient& client() { return s.client; }
    QString spool(const QString& blob, bool upload) const
    {
        // Spools are named after the store file, which is why besideStore() finds them. Renaming
        // ".upload" to ".download" turns a staged upload into a received blob, since both hold the
        // same sealed chunks.
        return s.path + u'.' + blob + (upload ? QStringLiteral(".upload") : QStringLiteral(".download"));
    }
    // Returns an empty path when the write fails.
    QString source(const QByteArray& bytes, const QString& name = QStringLiteral("source.bin"))
    {
        const QString path = files.filePath(name);
        return TestFiles::writeFile(path, bytes) ? path : QString();
    }
    void put(const QString& key, const QJsonObject& record) { s.access.setTransfer(key, record); }
    QJsonObject record(const QString& key) const { return s.client.transferRecord(key); }
    // qWaitFor() runs the event loop, without which the worker would get no ticks. True means only
    // that the pump went idle within 10 seconds, not that the transfer succeeded.
    bool settled() { return QTest::qWaitFor([&] { return !s.access.transferPumpBusy(); }, 10000); }
    // Pumps until the record under `key` has left `phase` and the pump is idle.
    bool runUntilOut(const QString& key, const QString& phase)
    {
        // Fits only steps that succeed: a failed staging keeps the phase "stage", so this would
        // wait the full 10 seconds and return false. Use runUntilStatus() for failures.
        s.client.pumpTransfers();
        return QTest::qWaitFor(
            [&] { return !s.access.transferPumpBusy() && record(key).value("phase").toString() != phase; }, 10000);
    }
    bool runUntilStatus(const QString& key, const QString& status)
    {
        s.client.pumpTransfers();
        return QTest::qWaitFor(
            [&] { return !s.access.transferPumpBusy() && record(key).value("status").toString() == status; }, 10000);
    }
};

// The ids sort as A, B, C, and each sorts before a key that starts with "local-". The cursor tests
// rely on that order.
const QString blobA = QString(32, u'a');
const QString blobB = QString(32, u'b');
const QString blobC = QString(32, u'c');

} // namespace

class TestPump : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // sodium_init() returns 0 the first time, 1 when the library is already set up and a negative
    // value on failure, so both 0 and 1 pass.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // Staging writes the encrypted chunks back to back under a fresh key, owner-only, and moves
    // the record on: a stored blob to "begin", relay media to "relay" with its own message.
    void staging_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("chunkBytes");
        QTest::addColumn<bool>("relay");
        QTest::newRow("empty") << qint64(0) << 32768 << false;
        QTest::newRow("one short chunk") << qint64(1000) << 32768 << false;
        QTest::newRow("exact chunks") << qint64(2 * 32768) << 32768 << false;
        // 294917 bytes make ten chunks. The worker does eight per tick, so this row has to carry
        // its state over into a second tick.
        QTest::newRow("several ticks") << qint64(9 * 32768 + 5) << 32768 << false;
        QTest::newRow("relay, large chunks") << qint64(262144 + 7) << 262144 << true;
    }
    void staging()
    {
        QFETCH(qint64, size);
        QFETCH(int, chunkBytes);
        QFETCH(bool, relay);
        Pump p;
        const QByteArray plain = pattern(size);
        const QJsonObject submitted = manifestFor(blobA, size, relay, chunkBytes);
        // The sync position, which the own message of relay media takes as its sequence number
        // further down.
        p.s.access.setStoreMember("after", 41);
        p.put(blobA, uploadRecord(submitted, p.source(plain)));
        QVERIFY(p.runUntilOut(blobA, "stage"));

        const QJsonObject record = p.record(blobA);
        QCOMPARE(record.value("status").toString(), QStringLiteral("active"));
        QCOMPARE(record.value("phase").toString(), relay ? QStringLiteral("relay") : QStringLiteral("begin"));
        QVERIFY(!record.contains("source"));
        // The record in memory and the one in the store file have to agree once the pump is idle;
        // otherwise a restart would resume from an older step.
        QCOMPARE(p.s.onDisk().value("transfers").toObject().value(blobA).toObject(), record);
        const QJsonObject manifest = record.value("manifest").toObject();
        QVERIFY(manifest.value("key") != submitted.value("key"));
        // This hash covers the plain bytes, while the record's "digest" below covers the sealed
        // ones.
        QCOMPARE(manifest.value("sha256").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(p.staged.count(), 1);
        QCOMPARE(p.staged.at(0).at(0).toString(), blobA);

        const QString spool = p.spool(blobA, true);
        QCOMPARE(TestFiles::modeOf(spool), 0600);
        const QByteArray sealed = readAll(spool);
        const qint64 chunks = Attachments::chunks(size, chunkBytes);
        // Sealing adds 16 bytes to each chunk: the ten chunks of "several ticks" take 294917 + 160
        // = 295077 bytes.
        QCOMPARE(sealed.size(), size + 16 * chunks);
        QByteArray opened;
        QCryptographicHash digest(QCryptographicHash::Sha256);
        for (qint64 i = 0; i < chunks; ++i) {
            // Sealed chunks lie chunkBytes + 16 apart, and only the last may be shorter. In
            // "several ticks", chunk 9 starts at 9 * 32784 = 295056 and is 5 + 16 = 21 bytes long,
            // which ends exactly at 295077.
            const QByteArray chunk = sealed.mid(i * (chunkBytes + 16), qMin<qint64>(chunkBytes, size - i * chunkBytes) + 16);
            // The digest is a hash over the raw hashes of the sealed chunks, in order, not a hash
            // over the spool as a whole.
            digest.addData(QCryptographicHash::hash(chunk, QCryptographicHash::Sha256));
            bool ok = false;
            // Opening takes the manifest with the new key and the chunk's own index, so this loop
            // also proves that the manifest in the record belongs to the spool on disk.
            opened += Attachments::crypt(false, manifest, int(i), chunk, ok);
            QVERIFY(ok);
        }
        QCOMPARE(opened, plain);
        QCOMPARE(record.value("digest").toString(), QString::fromLatin1(digest.result().toHex()));

        const QJsonArray messages = p.s.onDisk().value("messages").toArray();
        // A stored blob has only reached "begin" here, so no message may exist yet. Relay media
        // gets its own row during staging.
        if (!relay) {
            QVERIFY(messages.isEmpty());
            return;
        }
        QCOMPARE(messages.size(), 1);
        const QJsonObject own = messages.at(0).toObject();
        QCOMPARE(own.value("from").toString(), kMe);
        QCOMPARE(own.value("to").toString(), kPeer);
        QCOMPARE(own.value("id").toString(), kMessageId);
        QCOMPARE(own.value("status").toString(), QStringLiteral("accepted"));
        QCOMPARE(own.value("localMedia"), QJsonValue(true));
        QCOMPARE(own.value("seq").toInteger(), 41);
        // The row has to carry the manifest with the new key and hash, not the one that was
        // submitted.
        QCOMPARE(own.value("attachment").toObject(), manifest);
    }

    // A retry from "stage" stages under another key.
    void everyStagingDrawsItsKey()
    {
        Pump p;
        const QString source = p.source(pattern(5000));
        const QJsonObject first = uploadRecord(manifestFor(blobA, 5000, false), source);
        p.put(blobA, first);
        QVERIFY(p.runUntilOut(blobA, "stage"));
        const QString key1 = p.record(blobA).value("manifest").toObject().value("key").toString();
        const QByteArray spool1 = readAll(p.spool(blobA, true));
        // The whole record is put again because staging removed "source" from the first one.
        p.put(blobA, uploadRecord(manifestFor(blobA, 5000, false), source));
        QVERIFY(p.runUntilOut(blobA, "stage"));
        const QString key2 = p.record(blobA).value("manifest").toObject().value("key").toString();
        QVERIFY(key1 != key2);
        // Both runs write the same spool name, so the first content had to be read before the
        // second run replaced it.
        QVERIFY(readAll(p.spool(blobA, true)) != spool1);
    }

    // A source that changed after it was attached fails staging and leaves no spool.
    void changedSource_data()
    {
        QTest::addColumn<QByteArray>("now");
        QTest::addColumn<qint64>("attachedSize");
        QTest::addColumn<QString>("error");
        const QByteArray text = pattern(40000);
        // 40000 bytes are one full chunk and 7232 more, so these four extra bytes fall into the
        // last, partly filled chunk.
        QTest::newRow("grown") << text + "more" << qint64(40000) << "integrity";
        QTest::newRow("grown by a chunk") << text + pattern(32768) << qint64(40000) << "integrity";
        // 32768 bytes fill the only chunk exactly, so reading the expected chunks in full shows
        // nothing odd. The growth is noticed only by looking for bytes beyond them.
        QTest::newRow("grown past its last chunk") << pattern(32768) + "more" << qint64(32768) << "integrity";
        QTest::newRow("shrunk") << text.left(39999) << qint64(40000) << "integrity";
        // The length stays at 40000, so only the content gives the change away: it is a picture
        // now, and pictures may not go out as stored blobs.
        QTest::newRow("now a picture") << QByteArray("\x89PNG\r\n\x1a\n", 8) + text.mid(8) << qint64(40000)
                                       << "media_resend_required";
        QByteArray tga = text;
        // Overwrites the last 18 bytes with a footer of the same length. The size still matches
        // and the start of the file is unchanged, so the check has to look at the end.
        tga.replace(tga.size() - 18, 18, QByteArray("TRUEVISION-XFILE.\0", 18));
        QTest::newRow("TGA footer") << tga << qint64(40000) << "media_resend_required";
        // Too short to hold a footer: the same text is only text.
        QTest::newRow("17 bytes") << QByteArray("TRUEVISION-XFILE.") << qint64(17) << "";
    }
    void changedSource()
    {
        QFETCH(QByteArray, now);
        QFETCH(qint64, attachedSize);
        QFETCH(QString, error);
        Pump p;
        p.put(blobA, uploadRecord(manifestFor(blobA, attachedSize, false), p.source(now)));
        // Waits on the status because a failed staging never leaves the phase "stage". An empty
        // error stands for a staging that succeeds.
        QVERIFY(p.runUntilStatus(blobA, error.isEmpty() ? "active" : "failed"));
        const QJsonObject record = p.record(blobA);
        // attachmentStaged is emitted once for a failure too, so a listener waiting for the end of
        // staging is not left hanging.
        QCOMPARE(p.staged.count(), 1);
        if (error.isEmpty()) {
            QCOMPARE(record.value("phase").toString(), QStringLiteral("begin"));
            return;
        }
        QCOMPARE(record.value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(record.value("error").toString(), error);
        QCOMPARE(record.value("phase").toString(), QStringLiteral("stage"));
        QVERIFY(!QFile::exists(p.spool(blobA, true)));
        QCOMPARE(besideStore(p.s.path), QStringList{p.s.path});
    }

    // Cancel (a new run and "cancelled") stops the worker at its next tick, or once its output is
    // synced to the disk; a session reset stops it at once. Neither leaves an output file,
    // finished or partial.
    void stoppedWorker_data()
    {
        QTest::addColumn<bool>("assemble");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<int>("chunks"); // 8: all written in the first tick, the file's sync to the disk awaited
        // 30 chunks take four ticks (8 + 8 + 8 + 6), so after the first one the worker is still in
        // the middle of its output.
        QTest::newRow("staging, cancelled") << false << false << 30;
        QTest::newRow("staging, session reset") << false << true << 30;
        QTest::newRow("assembling, session reset") << true << true << 30;
        QTest::newRow("staging, cancelled while synced") << false << false << 8;
        QTest::newRow("staging, session reset while synced") << false << true << 8;
    }
    void stoppedWorker()
    {
        QFETCH(bool, assemble);
        QFETCH(bool, reset);
        QFETCH(int, chunks);
        Pump p;
        const qint64 size = chunks * 32768;
        const QString source = p.source(pattern(size));
        QString key = blobA;
        const QString target = p.files.filePath("assembled.bin");
        if (assemble) {
            // A real staging supplies a spool that opens under its manifest; renamed, it becomes
            // the input for assembling.
            p.put(blobA, uploadRecord(manifestFor(blobA, size, false), source));
            QVERIFY(p.runUntilOut(blobA, "stage"));
            const QJsonObject manifest = p.record(blobA).value("manifest").toObject();
            QVERIFY(QFile::rename(p.spool(blobA, true), p.spool(blobA, false)));
            // Without this message the download would fail as "unavailable" and no worker would
            // start.
            p.s.access.setStoreMember("messages", QJsonArray{messageWith(manifest, kPeer)});
            p.put(blobA, with(downloadRecord(manifest, kPeer, target), "phase", "assemble"));
        } else {
            p.put(key, uploadRecord(manifestFor(blobA, size, false), source));
        }
        // Taken after the setup, so that the source file is in the list and any difference later
        // on comes from the worker.
        const QStringList before = filesBelow(p.files.path());
        p.client().pumpTransfers();
        QVERIFY(p.s.access.transferPumpBusy());
        // With 8 chunks everything is written after this tick, yet the pump has to stay busy until
        // the sync to the disk is done.
        QCoreApplication::processEvents(); // one tick: 8 chunks
        QVERIFY(p.s.access.transferPumpBusy());
        if (reset) {
            // The busy flag is checked before any event runs, so logout() itself has to drop the
            // worker. Running the posted events afterwards would expose a tick that was still
            // queued and wrote to the file again.
            p.client().logout();
            QVERIFY(!p.s.access.transferPumpBusy());
            runPosted(); // the next tick, had the reset left one
        } else {
            // Put while the worker is running. The worker finds a record that no longer belongs to
            // its run and has to discard its output without touching the "cancelled" state.
            QJsonObject cancelled = p.record(key);
            cancelled.insert("status", "cancelled");
            cancelled.insert("run", newRun());
            p.put(key, cancelled);
            QVERIFY(p.settled());
            QCOMPARE(p.staged.count(), 0); // cancel itself announces it
        }
        QVERIFY(!QFile::exists(assemble ? target : p.spool(blobA, true)));
        QCOMPARE(filesBelow(p.files.path()), before);
        QStringList beside = besideStore(p.s.path);
        // When assembling, the ".download" spool is the input and may stay; only output counts as
        // a leftover. For staging there is none and this removes nothing.
        beside.removeAll(p.spool(blobA, false));
        QCOMPARE(beside, QStringList{p.s.path});
    }

    // Assembling a staged spool gives the original bytes, owner-only. A stored blob's spool goes
    // afterwards, relay media keeps it; a damaged spool fails "integrity", and only a stored blob
    // then starts over from its first chunk.
    void assembling_data()
    {
        QTest::addColumn<bool>("relay");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("stored blob") << false << false;
        QTest::newRow("relay media") << true << false;
        QTest::newRow("stored blob, damaged") << false << true;
        QTest::newRow("relay media, damaged") << true << true;
    }
    void assembling()
    {
        QFETCH(bool, relay);
        QFETCH(bool, damaged);
        Pump p;
        const qint64 size = 3 * 32768 + 100;
        const QByteArray plain = pattern(size);
        p.put(blobA, uploadRecord(manifestFor(blobA, size, relay), p.source(plain)));
        QVERIFY(p.runUntilOut(blobA, "stage"));
        const QJsonObject manifest = p.record(blobA).value("manifest").toObject();
        const QString spool = p.spool(blobA, false);
        QVERIFY(QFile::rename(p.spool(blobA, true), spool));
        if (damaged) {
            QByteArray bytes = readAll(spool);
            // Sealed chunks are 32784 bytes apart, so byte 40000 lies in the second one. The first
            // still opens and its plain bytes may already be written, which makes the missing
            // target below a real check of the cleanup.
            bytes[40000] = char(bytes[40000] ^ 1);
            QVERIFY(TestFiles::writeFile(spool, bytes));
        }
        QJsonObject store = p.client().accountStore();
        store.insert("messages", QJsonArray{messageWith(manifest, kPeer)});
        QVERIFY(p.client().commit(store));
        // Relay media is downloaded under "local-" plus the blob, so the upload record staged
        // above keeps its place under the bare blob. For a stored blob the put below replaces that
        // record.
        const QString key = relay ? QStringLiteral("local-") + blobA : blobA;
        const QString target = p.files.filePath("out.bin");
        p.put(key, with(downloadRecord(manifest, kPeer, target), "phase", "assemble"));

        QVERIFY(p.runUntilStatus(key, damaged ? "failed" : "complete"));
        const QJsonObject record = p.record(key);
        if (!damaged) {
            QCOMPARE(readAll(target), plain);
            QCOMPARE(TestFiles::modeOf(target), 0600);
            // The spool has to be there for relay media and gone for a stored blob, so one
            // comparison covers both.
            QCOMPARE(QFile::exists(spool), relay);
            return;
        }
        QVERIFY(!QFile::exists(target));
        QCOMPARE(record.value("error").toString(), QStringLiteral("integrity"));
        QCOMPARE(QFile::exists(spool), relay);
        QCOMPARE(record.value("phase").toString(), relay ? QStringLiteral("assemble") : QStringLiteral("get"));
        // The default of -1 makes a missing "next" fail here instead of passing as 0.
        QCOMPARE(record.value("next").toInteger(-1), 0);
    }

    // A download whose message cannot be found turns "failed"/"unavailable" in the same pump
    // call that goes on to the next record. Only a stored blob loses its spool: the spool of
    // relay media is the only copy, and a message hidden while its sender is blocked comes back.
    void downloadWithoutItsMessage()
    {
        Pump p;
        const QJsonObject stored = manifestFor(blobA, 10, false);
        const QJsonObject relayed = manifestFor(blobB, 10, true);
        for (const QString& blob : {blobA, blobB})
            QVERIFY(TestFiles::writeFile(p.spool(blob, false), "sealed chunks"));
        // Both messages are in the store, but blocking their sender hides them, and to the pump
        // that is the same as not being there.
        p.s.access.setStoreMember("messages", QJsonArray{messageWith(stored, kPeer), with(messageWith(relayed, kPeer), "id", "m2")});
        p.s.access.setStoreMember("blocked", QJsonArray{QJsonObject{{"uid", kPeer}}});
        p.put(blobA, downloadRecord(stored, kPeer, p.files.filePath("a")));
        p.put("local-" + blobB, with(downloadRecord(relayed, kPeer, p.files.filePath("b")), "id", "m2"));
        p.put(blobC, uploadRecord(manifestFor(blobC, 10, false), p.source("0123456789")));
        // The keys sort as blobA, blobC, "local-" + blobB. From blobC on, the pump fails the relay
        // download, wraps around, fails blobA and comes back to the upload at blobC, which starts
        // a worker and ends the walk.
        p.s.access.setTransferCursor(blobC); // start at the relay download, then wrap around

        // No event runs between this call and the checks, so both failures have to happen inside
        // the call itself.
        p.client().pumpTransfers();
        for (const QString& key : QStringList{blobA, QStringLiteral("local-") + blobB}) {
            QCOMPARE(p.record(key).value("status").toString(), QStringLiteral("failed"));
            QCOMPARE(p.record(key).value("error").toString(), QStringLiteral("unavailable"));
        }
        QVERIFY(!QFile::exists(p.spool(blobA, false)));
        QVERIFY(QFile::exists(p.spool(blobB, false)));
        QCOMPARE(p.s.access.transferCursor(), blobC);
        QVERIFY(p.s.access.transferPumpBusy());
        // Lets the upload finish staging, so the test does not end with a worker still busy.
        QVERIFY(p.runUntilOut(blobC, "stage"));
    }

    // A blob id from the store that is no id names no file: the step fails without touching any.
    void blobThatIsNoId()
    {
        Pump p;
        QJsonObject manifest = manifestFor(blobA, 10, false);
        // The record's key stays a proper id; only the blob in the manifest is a relative path.
        // Put into a spool name unchecked, it would lead out of the store's directory.
        manifest.insert("blob", "../../x");
        p.s.access.setStoreMember("transfers", QJsonObject{{blobA, uploadRecord(manifest, p.source("0123456789"))}});
        const QStringList sources = filesBelow(p.files.path());
        p.client().pumpTransfers();
        QVERIFY(p.settled());
        QCOMPARE(p.record(blobA).value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(p.record(blobA).value("error").toString(), QStringLiteral("local_io"));
        QCOMPARE(besideStore(p.s.path), QStringList{p.s.path}); // the store, written by the failure step
        QCOMPARE(filesBelow(p.files.path()), sources);
        QVERIFY(p.staged.count() == 1);
    }

    // The next record worked on is the first workable one after the last pumped key.
    void roundRobin_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("started");
        QTest::newRow("after B") << blobB << blobC;
        QTest::newRow("after C") << blobC << blobA;
        QTest::newRow("none yet") << QString() << blobA;
        // This key is in no record and sorts before the others, so the search starts at blobA. A
        // cursor may well name a record that has since been removed.
        QTest::newRow("gone") << QString(32, u'0') << blobA;
    }
    void roundRobin()
    {
        QFETCH(QString, last);
        QFETCH(QString, started);
        Pump p;
        for (const QString& blob : {blobA, blobB, blobC})
            p.put(blob, with(uploadRecord(manifestFor(blob, 10, false), QString()), "phase", "begin"));
        p.s.access.setTransferCursor(last);
        p.client().pumpTransfers();
        // Read right after the call, without running events: the cursor is set when a record is
        // taken up, not when its step ends.
        QCOMPARE(p.s.access.transferCursor(), started);
    }

    // What the pump leaves alone: ended records, group records before the group list, and every
    // record before the contacts and the withdrawal log.
    void skipped_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("unloaded");
        QTest::newRow("failed") << "failed" << false << "";
        QTest::newRow("cancelled") << "cancelled" << false << "";
        QTest::newRow("complete") << "complete" << false << "";
        QTest::newRow("group, groups not loaded") << "queued" << true << "groups";
        QTest::newRow("contacts not loaded") << "queued" << false << "contacts";
        QTest::newRow("withdrawal log not read") << "queued" << false << "recalls";
    }
    void skipped()
    {
        QFETCH(QString, status);
        QFETCH(bool, group);
        QFETCH(QString, unloaded);
        Pump p;
        // The fixture has already loaded everything; this second call marks the one list that the
        // row names as not loaded.
        p.s.loadLists(unloaded != "contacts", unloaded != "groups", unloaded != "recalls");
        QJsonObject record = with(uploadRecord(manifestFor(blobA, 10, false), QString()), "phase", "begin");
        record.insert("status", status);
        record.insert("group", group);
        p.put(blobA, record);
        p.client().pumpTransfers();
        // The cursor moves as soon as a record is taken up, so an empty one proves that this
        // record was passed over.
        QCOMPARE(p.s.access.transferCursor(), QString());
    }

    // The failure step: terminal codes fail the record, transient ones pause it for 4000 ms of
    // the core clock, after which it is pumped again from "paused"; a transient failure of a put
    // first asks again how far the server got.
    void failureStep_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("phaseAfter");
        QTest::addColumn<QString>("error");
        QTest::newRow("transient") << "begin" << "server_busy" << "paused" << "begin" << "server_busy";
        // A failure without a code is recorded as "connection" and treated as transient.
        QTest::newRow("no code") << "begin" << "" << "paused" << "begin" << "connection";
        QTest::newRow("put, transient") << "put" << "transport_timeout" << "paused" << "begin" << "transport_timeout";
        QTest::newRow("put, terminal") << "put" << "invalid_progress" << "failed" << "put" << "invalid_progress";
    }
    void failureStep()
    {
        QFETCH(QString, phase);
        QFETCH(QString, code);
        QFETCH(QString, status);
        QFETCH(QString, phaseAfter);
        QFETCH(QString, error);
        // Declared before the fixture, so the test clock is in place before the client is built
        // and stays until the client is gone.
        TestClock clock;
        Pump p;
        const QJsonObject record = with(with(uploadRecord(manifestFor(blobA, 10, false), QString()), "phase", phase),
                                        "status", "active");
        p.put(blobA, record);
        // Calls the failure step directly, so each code can be tried without provoking the error
        // itself.
        p.s.access.failStep(blobA, record, code);
        QCOMPARE(p.record(blobA).value("status").toString(), status);
        QCOMPARE(p.record(blobA).value("phase").toString(), phaseAfter);
        QCOMPARE(p.record(blobA).value("error").toString(), error);
        if (status == QLatin1String("failed")) {
            // A failed record must keep no backoff entry, as nothing is going to pump it again by
            // itself.
            QVERIFY(!p.s.access.hasTransferBackoff(blobA));
            return;
        }
        // The pause is tested on both sides of its end: at 3999 ms the record is still passed
        // over, at exactly 4000 ms it is taken up.
        const qint64 failedAt = clock.seconds() * 1000;
        clock.setMs(failedAt + 3999);
        p.client().pumpTransfers();
        QCOMPARE(p.s.access.transferCursor(), QString());
        QVERIFY(p.s.access.hasTransferBackoff(blobA));
        clock.setMs(failedAt + 4000);
        p.client().pumpTransfers();
        QCOMPARE(p.s.access.transferCursor(), blobA);
        // The step ran: this store has no server, so it failed at once and waits again.
        QCOMPARE(p.record(blobA).value("error").toString(), QStringLiteral("connection"));
        QCOMPARE(p.record(blobA).value("status").toString(), QStringLiteral("paused"));
    }

    // A record whose manifest breaks the relay rule, or relay media in a stored blob's phase,
    // fails before any work.
    void policy_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("error");
        const QJsonObject plain = manifestFor(blobA, 10, false);
        QJsonObject unmarked = plain;
        // A manifest without the member is refused just like one that breaks the rule; a missing
        // flag does not count as false.
        unmarked.remove("relayOnly");
        QTest::newRow("upload without relayOnly") << uploadRecord(unmarked, QString()) << "media_resend_required";
        QTest::newRow("picture as a stored blob")
            << uploadRecord(with(plain, "kind", "image"), QString()) << "media_resend_required";
        QTest::newRow("large file as a stored blob")
            << uploadRecord(with(plain, "size", 5'000'001), QString()) << "media_resend_required";
        QTest::newRow("download of a picture as a stored blob")
            << downloadRecord(with(plain, "kind", "image"), kPeer, "/tmp/x") << "media_resend_required";
        // The manifest is valid here. What fails is the phase, since "begin" belongs to stored
        // blobs.
        QTest::newRow("relay media in begin")
            << with(uploadRecord(manifestFor(blobA, 10, true), QString()), "phase", "begin") << "invalid_state";
    }
    void policy()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, error);
        Pump p;
        // With its message in place, a download row can only fail on the rule under test and not
        // as "unavailable".
        p.s.access.setStoreMember("messages", QJsonArray{messageWith(record.value("manifest").toObject(), kPeer)});
        p.put(blobA, record);
        p.client().pumpTransfers();
        // The pump is idle right after the call, so the record was turned down before a worker
        // started.
        QVERIFY(!p.s.access.transferPumpBusy());
        QCOMPARE(p.record(blobA).value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(p.record(blobA).value("error").toString(), error);
    }

    // The stored record behind a visible message: only a numbered row with an attachment, of a
    // listed group, whose sender is not blocked; the full manifest, key included.
    void attachmentRow_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("found");
        const QJsonObject manifest = manifestFor(blobA, 10, false);
        const QJsonObject privateRow = messageWith(manifest, kPeer);
        // A group row names its group in "gid" where a private one has "to"; sender and id stay
        // the same.
        QJsonObject groupRow = privateRow;
        groupRow.remove("to");
        groupRow.insert("gid", "g1");
        QTest::newRow("private") << privateRow << false << "" << true;
        QTest::newRow("own") << messageWith(manifest, kMe) << false << "" << true;
        QTest::newRow("seq 0") << with(privateRow, "seq", 0) << false << "" << false;
        // with() removes the member when it is given an undefined value.
        QTest::newRow("seq missing") << with(privateRow, "seq", QJsonValue::Undefined) << false << "" << false;
        QTest::newRow("no attachment") << with(privateRow, "attachment", QJsonValue::Undefined) << false << "" << false;
        QTest::newRow("sender blocked") << privateRow << false << "blocked" << false;
        QTest::newRow("withdrawal log not read") << privateRow << false << "recalls" << false;
        QTest::newRow("group") << groupRow << true << "" << true;
        QTest::newRow("group not listed") << groupRow << true << "unlisted" << false;
        QTest::newRow("private asked as group") << privateRow << true << "" << false;
    }
    void attachmentRow()
    {
        QFETCH(QJsonObject, row);
        QFETCH(bool, group);
        QFETCH(QString, situation);
        QFETCH(bool, found);
        Pump p;
        QJsonObject store = p.s.access.store();
        // The list is chosen by the row itself, not by `group`. That way "private asked as group"
        // searches the group list while the row lies in the private one.
        store.insert(row.contains("gid") ? "groupMessages" : "messages", QJsonArray{row});
        store.insert("groups", QJsonArray{QJsonObject{{"gid", situation == "unlisted" ? "g2" : "g1"},
                                                      {"members", QJsonArray{QJsonObject{{"uid", kMe}}}}}});
        if (situation == "blocked")
            store.insert("blocked", QJsonArray{QJsonObject{{"uid", kPeer}}});
        p.s.access.replaceStore(store);
        // Has to come after replaceStore(), so that the missing withdrawal log applies to the
        // store under test.
        if (situation == "recalls")
            p.s.loadLists(true, true, false);
        const QJsonObject result = p.client().attachmentRow(group, row.value("from").toString(), kMessageId);
        QCOMPARE(result, found ? row : QJsonObject());
        // In every situation another message id finds nothing, even with the same sender and group
        // flag.
        QCOMPARE(p.client().attachmentRow(group, row.value("from").toString(), "other").isEmpty(), true);
    }

    // The message record of relay media: numbered from the sync position, "accepted" for an own
    // copy and "received" (with its arrival number) for a peer's; an existing row is kept.
    void recordMedia_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QJsonObject>("existing");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QJsonObject>("expected"); // members checked; {} when nothing is added
        const QJsonObject manifest = manifestFor(blobA, 10, true);
        // "to" is the receipt's scope, which is the peer even for a message that the peer sent.
        // The sync position is 0 in this test, yet the row gets number 1, as a row numbered 0
        // would not be found by attachmentRow().
        QTest::newRow("received, private")
            << false << kPeer << QJsonObject() << true
            << QJsonObject{{"seq", 1}, {"status", "received"}, {"to", kPeer}, {"arrival", 8}};
        // An undefined value never enters a QJsonObject, so "arrival" is simply absent from the
        // expected members. The comparison loop cannot see it, hence the separate check for own
        // copies at the end.
        QTest::newRow("own copy, private")
            << false << kMe << QJsonObject() << true
            << QJsonObject{{"seq", 1}, {"status", "accepted"}, {"to", kPeer}, {"arrival", QJsonValue::Undefined}};
        // For a group the scope is the group id. The number is the group position 17 as it stands,
        // with nothing added.
        QTest::newRow("group") << true << kPeer << QJsonObject() << true
                               << QJsonObject{{"seq", 17}, {"status", "received"}, {"gid", kPeer}, {"arrival", 8}};
        QTest::newRow("same attachment there")
            << false << kPeer << messageWith(manifest, kPeer) << true << QJsonObject();
        // The row already there wins: the call returns false and the store stays as it was.
        QTest::newRow("another attachment there")
            << false << kPeer << messageWith(manifestFor(blobB, 10, true), kPeer) << false << QJsonObject();
    }
    void recordMedia()
    {
        QFETCH(bool, group);
        QFETCH(QString, from);
        QFETCH(QJsonObject, existing);
        QFETCH(bool, result);
        QFETCH(QJsonObject, expected);
        TestClock clock;
        OpenStore s(kMe);
        const QJsonObject manifest = manifestFor(blobA, 10, true);
        QJsonObject store{{"after", 0}, {"groupAfter", 17}, {"arrivalCounter", 7}};
        if (!existing.isEmpty())
            store.insert(group ? "groupMessages" : "messages", QJsonArray{existing});
        const QJsonObject before = store;
        const QJsonObject receipt{{"group", group}, {"manifest", manifest}, {"id", kMessageId}, {"scope", kPeer}};
        // Works on the store object passed in, which is why the results are read from `store` and
        // not from the client.
        QCOMPARE(s.client.recordMedia(store, receipt, from), result);
        if (expected.isEmpty()) {
            QCOMPARE(store, before);
            return;
        }
        const QJsonArray rows = store.value(group ? "groupMessages" : "messages").toArray();
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows.at(0).toObject();
        QCOMPARE(row.value("from").toString(), from);
        QCOMPARE(row.value("id").toString(), kMessageId);
        // The row's text is the file name and its type is the manifest's kind; "kind" itself stays
        // inside the attachment.
        QCOMPARE(row.value("text").toString(), QStringLiteral("photo.png"));
        QCOMPARE(row.value("type").toString(), QStringLiteral("image"));
        QVERIFY(!row.contains("kind"));
        QCOMPARE(row.value("attachment").toObject(), manifest);
        QCOMPARE(row.value("localMedia"), QJsonValue(true));
        QCOMPARE(row.value("created").toInteger(), clock.seconds());
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(row.value(it.key()), it.value());
        if (from == kMe)
            QVERIFY(!row.contains("arrival"));
        // A received message moves the counter from 7 to 8 and takes that as its arrival number.
        // An own copy has none and leaves the counter at 7.
        QCOMPARE(store.value("arrivalCounter").toInteger(), expected.value("arrival").isUndefined() ? 7 : 8);
    }

private:
    // Takes the record by value and returns the changed copy, so calls can be nested and rows can
    // share one base record.
    static QJsonObject with(QJsonObject record, const QString& key, const QJsonValue& value)
    {
        if (value.isUndefined())
            record.remove(key);
        else
            record.insert(key, value);
        return record;
    }
};

// The application object made here supplies the event loop on which the waits and the worker's
// ticks run.
QTEST_GUILESS_MAIN(TestPump)
#include "tst_pump.moc"
