/*
 * Runs attachment downloads by test clients against a test server whose state, clock and replies
 * the tests can change. The usual path is an upload through the fixture, a call to
 * downloadAttachment, which answers with the blob id or an empty string, and then a wait while the
 * client works through the transfer. The transfer record kept by the client is the main thing
 * checked, together with the spool that collects the encrypted chunks, the saved target and the
 * list of blob_get requests the server saw. Set-up order matters: hooks, edited records and
 * changed messages must be in place before the download is asked for or set going again.
 */
#include "attachments/attachments.h"
#include "core/chatclient.h"
#include "server/blobs.h"
#include "tests/support/blobpeers.h"
#include "tests/support/clientrequests.h"
#include "tests/support/settle.h"
#include "tests/support/testclock.h"
#include "tests/support/manifests.h"

#include <QScopeGuard>
#include <QUuid>
#include <QtTest>

using namespace BlobTest;

// QtTest runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. Tests share no members; each builds its
// own Fixture, so no server or client state carries over.
class TestDownloads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // sodium_init gives 0 on first use, 1 if the library was already set up and -1 on failure, so
    // a plain zero check would be too strict. A failure here stops the tests from running.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // End to end: the recipient saves the file byte for byte, owner-only, and the spool goes;
    // the sender fetching its own file replaces its upload record with the download.
    void download_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("own");
        QTest::newRow("70,000 bytes") << qint64(70000) << false;
        QTest::newRow("5,000,000 bytes") << qint64(5000000) << false;
        QTest::newRow("the sender's own file") << qint64(70000) << true;
    }
    void download()
    {
        QFETCH(qint64, size);
        QFETCH(bool, own);
        Fixture f;
        QVERIFY(f.ok);
        const QByteArray bytes = pattern(size);
        // Alice is the uploader in all rows; only the side that fetches changes. Bob starts
        // without a record for the blob, while Alice already has one from her upload.
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, bytes);
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& who = own ? f.g.alice : f.g.bob;
        const QString target = f.files.filePath("saved.txt");

        // The answer comes back before any chunk is needed, so the record read next shows the
        // download at its start, in phase "get".
        QCOMPARE(who.client.downloadAttachment(false, f.g.alice.uid, sent.id, target), sent.blob);
        QJsonObject record = who.client.transferRecord(sent.blob);
        // The whole key list is compared, so a field left over from the upload record in the
        // sender's row, or a newly added one, fails here.
        QCOMPARE(record.keys(), (QStringList{"direction", "from", "group", "id", "manifest", "next", "phase", "run",
                                              "scope", "status", "target"}));
        QCOMPARE(text(record, "direction"), QStringLiteral("download"));
        QCOMPARE(text(record, "phase"), QStringLiteral("get"));
        // In a private chat the scope names the other side as seen by whoever downloads: Bob's uid
        // when Alice fetches her own file, Alice's when Bob does. It is not the sender's uid,
        // which is held in "from".
        QCOMPARE(text(record, "scope"), own ? f.g.bob.uid : f.g.alice.uid); // the peer
        QCOMPARE(record.value("manifest").toObject(), who.record(f.g.alice.uid, sent.id).value("attachment").toObject());

        QVERIFY(Fixture::drive(who, sent.blob, [](const QJsonObject& r) { return text(r, "status") == "complete"; }));
        QCOMPARE(readAll(target), bytes);
        // Owner may read and write, nobody else has access.
        QCOMPARE(TestFiles::modeOf(target), 0600);
        QVERIFY(!QFile::exists(Fixture::downloadSpool(who, sent.blob)));
        QCOMPARE(text(who.client.transferRecord(sent.blob), "phase"), QStringLiteral("assemble"));
        // The chunk size is read from the manifest in the record taken at the start. With
        // 32768-byte chunks, 70000 bytes make three: two full ones and a last one of 4464 bytes.
        const qint64 chunks = Attachments::chunks(size, Attachments::chunkBytes(record.value("manifest").toObject()));
        QList<qint64> expected;
        for (qint64 i = 0; i < chunks; ++i)
            expected.append(i);
        // Compares order as well as content: each index is asked for once and ascending, so a
        // repeat, a gap or a fetch out of turn fails.
        QCOMPARE(indices(f.g.server.hooks().requests("blob_get")), expected);
    }

    // A lost connection pauses the download; after the back-off it goes on from "next".
    void downloadResumes()
    {
        // Starts at the present time and is made before the fixture, so the timestamps set during
        // the upload and the later jump are on one clock.
        TestClock clock(QDateTime::currentMSecsSinceEpoch());
        Fixture f;
        QVERIFY(f.ok);
        const QByteArray bytes = pattern(100000);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, bytes);
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& b = f.g.bob;
        const QString target = f.files.filePath("saved.txt");
        // The second blob_get is the one disturbed, so chunk 0 is already stored and "next" stands
        // at 1 when the download pauses.
        f.g.server.hooks().setNth("blob_get", 2, QString());
        QCOMPARE(b.client.downloadAttachment(false, f.g.alice.uid, sent.id, target), sent.blob);
        QVERIFY(Fixture::settles(b, sent.blob));
        QCOMPARE(text(b.client.transferRecord(sent.blob), "status"), QStringLiteral("paused"));
        QCOMPARE(b.client.transferRecord(sent.blob).value("next").toInteger(), 1);
        // Moves the clock past the back-off instead of sleeping through it.
        clock.advanceSeconds(5);
        QVERIFY(Fixture::drive(b, sent.blob, [](const QJsonObject& r) { return text(r, "status") == "complete"; }));
        // 100000 bytes make four chunks. Index 1 appears twice, once for the request that was lost
        // and once for the retry, while chunk 0 is not fetched again.
        QCOMPARE(indices(f.g.server.hooks().requests("blob_get")), (QList<qint64>{0, 1, 1, 2, 3}));
        QCOMPARE(readAll(target), bytes);
    }

    // A record that lags behind its spool (progress not yet written) fetches from its "next",
    // writes over the same bytes and still assembles the original; one that runs ahead of its
    // spool writes nothing.
    void downloadSpoolAndNext_data()
    {
        QTest::addColumn<int>("next");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        // The spool holds two chunks when the record is edited, so the matching "next" would be 2.
        // The rows use 1 and 3, one step to either side.
        QTest::newRow("behind the spool") << 1 << "complete" << "";
        QTest::newRow("ahead of the spool") << 3 << "failed" << "local_io";
    }
    void downloadSpoolAndNext()
    {
        QFETCH(int, next);
        QFETCH(QString, status);
        QFETCH(QString, error);
        Fixture f;
        QVERIFY(f.ok);
        const QByteArray bytes = pattern(150000); // 5 chunks
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, bytes);
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& b = f.g.bob;
        const QString target = f.files.filePath("saved.txt");
        // Stops the download at its third request, which leaves chunks 0 and 1 in the spool.
        f.g.server.hooks().setNth("blob_get", 3, "halt");
        QCOMPARE(b.client.downloadAttachment(false, f.g.alice.uid, sent.id, target), sent.blob);
        QVERIFY(Fixture::settles(b, sent.blob));
        const QString spool = Fixture::downloadSpool(b, sent.blob);
        // Each stored chunk is 32768 bytes of content plus 16 bytes added by encryption, so two
        // take 65568 bytes. The spool holds the chunks still encrypted.
        QCOMPARE(QFileInfo(spool).size(), 2 * (32768 + 16));
        // Takes away the scripted halt and the requests recorded so far; the list compared at the
        // end must hold those of the second run alone.
        f.g.server.hooks().reset();

        QJsonObject record = b.client.transferRecord(sent.blob);
        // Puts the record back as if the client had stopped in mid-download. "active" makes it
        // eligible to run again, and the old error is removed so that an error read afterwards can
        // only come from the second run.
        record.insert("next", next);
        record.insert("status", "active");
        record.remove("error");
        b.access.setTransfer(sent.blob, record);
        QVERIFY(Fixture::settles(b, sent.blob));
        record = b.client.transferRecord(sent.blob);
        QCOMPARE(text(record, "status"), status);
        QCOMPARE(text(record, "error"), error);
        if (status == "complete") {
            QCOMPARE(readAll(target), bytes);
            // Starting from 1, chunk 1 is fetched a second time and lands on the bytes already
            // there. Appending it instead would give six chunks and spoil the file.
            QCOMPARE(indices(f.g.server.hooks().requests("blob_get")), (QList<qint64>{1, 2, 3, 4}));
        } else {
            // With "next" at 3 the write would begin at byte 98352 of a 65568-byte spool and leave
            // a hole where chunk 2 belongs. The size must stay as it was.
            QCOMPARE(QFileInfo(spool).size(), 2 * (32768 + 16));
            QVERIFY(!QFile::exists(target));
        }
    }

    // Whatever the server hands back is checked before a byte of it is written.
    void tampering_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<qint64>("goodChunks");
        // goodChunks is the number of chunks accepted before the bad one. The flips hit chunk 1,
        // so chunk 0 is kept; the other cases spoil the very first reply.
        QTest::newRow("flipped byte, digest recomputed") << "flip 1 recompute" << qint64(1);
        QTest::newRow("flipped byte, old digest") << "flip 1" << qint64(1);
        QTest::newRow("chunks swapped, digests recomputed") << "swap" << qint64(0);
        QTest::newRow("upper-case sha256") << "upper" << qint64(0);
        QTest::newRow("wrong sha256") << "wrong sum" << qint64(0);
        QTest::newRow("malformed Base64") << "base64" << qint64(0);
    }
    void tampering()
    {
        QFETCH(QString, how);
        QFETCH(qint64, goodChunks);
        Fixture f;
        QVERIFY(f.ok);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, pattern(70000));
        QVERIFY(!sent.blob.isEmpty());
        ServerState& state = f.g.server.state();
        const QByteArray first = Blobs::chunk(state, sent.blob, 0);
        const QString sum = sha256Hex(first);
        // Changes byte 10 of chunk 1 in the server's own storage. When the digest is recomputed it
        // agrees with the altered box, so comparing sha256 cannot reveal the change and decryption
        // has to refuse it.
        if (how.startsWith("flip"))
            QVERIFY(Blobs::edit(state, sent.blob, {1, 10, -1, how.endsWith("recompute")}));
        // Exchanges chunks 0 and 1 with matching digests. Both boxes are intact in themselves, so
        // the refusal depends on a chunk being tied to its position in the file.
        if (how == "swap")
            QVERIFY(Blobs::edit(state, sent.blob, {0, -1, 1, true}));
        const QString box = QString::fromLatin1(first.toBase64());
        // The box and the digest value are right and only the letter case differs, so this row
        // fails unless the client insists on lower-case hex.
        if (how == "upper")
            f.g.server.hooks().setReply("blob_get", {{"ok", true}, {"box", box}, {"sha256", sum.toUpper()}});
        if (how == "wrong sum")
            f.g.server.hooks().setReply("blob_get", {{"ok", true}, {"box", box}, {"sha256", sha256Hex("other")}});
        // Replaces the character at position 40 with one outside the Base64 alphabet and keeps the
        // length. A lenient decoder would skip it, so the text has to be decoded strictly or
        // caught by the digest.
        if (how == "base64")
            f.g.server.hooks().setReply("blob_get", {{"ok", true}, {"box", QString(box.left(40) + u'*' + box.mid(41))}, {"sha256", sum}});

        DirectPeer& b = f.g.bob;
        const QString target = f.files.filePath("saved.txt");
        QCOMPARE(b.client.downloadAttachment(false, f.g.alice.uid, sent.id, target), sent.blob);
        QVERIFY(Fixture::settles(b, sent.blob));
        const QJsonObject record = b.client.transferRecord(sent.blob);
        QCOMPARE(text(record, "status"), QStringLiteral("failed"));
        QCOMPARE(text(record, "error"), QStringLiteral("integrity"));
        // "next" and the spool size must agree: for the flips 1 and 32784 bytes, for the other
        // rows 0 and 0. QFileInfo also gives size 0 for a file that does not exist, so the zero
        // rows hold whether or not a spool was created.
        QCOMPARE(record.value("next").toInteger(), goodChunks);
        QCOMPARE(QFileInfo(Fixture::downloadSpool(b, sent.blob)).size(), goodChunks * (32768 + 16));
        QVERIFY(!QFile::exists(target));
        QVERIFY(b.client.hasSession());
    }

    // Who may fetch: the refusals end the record with their code and sign nobody out.
    void access_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("error");
        QTest::newRow("third account") << "stranger" << "forbidden";
        QTest::newRow("removed from the group") << "removed" << "not_member";
        QTest::newRow("past the retention end") << "expired" << "not_found";
    }
    void access()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, error);
        Fixture f;
        QVERIFY(f.ok);
        // Only the removal case needs a group; the other two use a private message from Bob to
        // Carol.
        const bool group = scenario == "removed";
        const Fixture::Sent sent = f.upload(f.g.bob, f.g.carol, group, pattern(40000));
        QVERIFY(!sent.blob.isEmpty());
        // The outsider has no message to download from, so the request is sent to the server
        // directly. This shows that knowing the blob id is not enough to fetch a chunk.
        if (scenario == "stranger") {
            DirectPeer dave(f.g.server, QStringLiteral("dave"));
            QCOMPARE(text(call(dave, {{"op", "blob_get"}, {"blob", sent.blob}, {"index", 0}}), "error"), error);
            QVERIFY(dave.client.hasSession());
            // Alice is Bob's friend but not in this conversation.
            QCOMPARE(text(call(f.g.alice, {{"op", "blob_get"}, {"blob", sent.blob}, {"index", 0}}), "error"), error);
            return;
        }
        // Carol's client is not synced after the removal, so it still accepts the request and the
        // refusal has to come from the server. In requests() the client does sync, and then turns
        // the download down itself.
        if (scenario == "removed")
            GroupFixture::removeMember(f.g.server, f.g.gid, f.g.carol.uid);
        // Only the server's clock moves: the client hides a row past its expiry by itself.
        if (scenario == "expired")
            f.g.server.state().setClock([] { return Clock::nowMs() + 31LL * 24 * 3600 * 1000; });
        DirectPeer& c = f.g.carol;
        QCOMPARE(c.client.downloadAttachment(group, f.g.bob.uid, sent.id, f.files.filePath("saved.txt")), sent.blob);
        QVERIFY(Fixture::settles(c, sent.blob));
        const QJsonObject record = c.client.transferRecord(sent.blob);
        QCOMPARE(text(record, "status"), QStringLiteral("failed"));
        QCOMPARE(text(record, "error"), error);
        QVERIFY(c.client.hasSession());
        // Past its retention end the blob can no longer be looked up on the server either, which
        // is why the code is not_found rather than forbidden.
        if (scenario == "expired")
            QVERIFY(Blobs::find(f.g.server.state(), sent.blob).isEmpty());
    }

    // What a request writes, and what it leaves alone.
    void requests_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("unknown message") << "unknown id";
        QTest::newRow("message without attachment") << "text message";
        QTest::newRow("message without seq") << "seq 0";
        QTest::newRow("group no longer listed") << "group gone";
        QTest::newRow("empty target") << "empty target";
        QTest::newRow("same target while queued") << "same target";
        QTest::newRow("same target while active") << "same target active";
        QTest::newRow("another target while queued") << "other target";
        QTest::newRow("relative target") << "relative";
        QTest::newRow("relay media not marked relayOnly") << "must relay";
        QTest::newRow("complete relay media again") << "relay again";
    }
    void requests()
    {
        QFETCH(QString, scenario);
        const QString cwd = QDir::currentPath();
        // The working directory belongs to the whole process, so it must be restored even when a
        // failed check returns early. Being declared before the fixture, the guard runs after the
        // fixture is destroyed.
        const auto back = qScopeGuard([&] { QDir::setCurrent(cwd); });
        Fixture f;
        QVERIFY(f.ok);
        const bool group = scenario == "group gone";
        const Fixture::Sent sent = f.upload(group ? f.g.bob : f.g.alice, group ? f.g.carol : f.g.bob, group, pattern(40000));
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& who = group ? f.g.carol : f.g.bob;
        const QString from = group ? f.g.bob.uid : f.g.alice.uid;
        QString id = sent.id;
        // The key under which the transfer record is looked up before and after the request. It is
        // the blob id except for relayed media, whose key gets a "local-" prefix.
        QString key = sent.blob;
        QString target = f.files.filePath("saved.txt");
        // The answer wanted from downloadAttachment. Scenarios that must be turned down clear it,
        // and the checks below use an empty value to mean that nothing may change.
        QString expected = sent.blob;
        QJsonObject before;
        QString spool = Fixture::downloadSpool(who, sent.blob);

        // Changes the stored message in the downloader's own store. Qt's JSON values are copies,
        // so the row has to be put back into the array and the array back into the store. The id
        // is captured by reference and read at the time of the call.
        auto editMessage = [&](const std::function<void(QJsonObject&)>& change) {
            QJsonArray rows = who.access.store().value("messages").toArray();
            for (qsizetype i = 0; i < rows.size(); ++i) {
                QJsonObject row = rows.at(i).toObject();
                if (text(row, "id") == id) {
                    change(row);
                    rows.replace(i, row);
                }
            }
            who.access.setStoreMember("messages", rows);
        };

        if (scenario == "unknown id") {
            id = QStringLiteral("no-such-message");
            expected.clear();
        } else if (scenario == "text message") {
            // The text message must be accepted by the server before Bob syncs, or he would have
            // no row and the case would be the same as an unknown id.
            QVERIFY(f.g.alice.client.queuePrivate(f.g.bob.uid, "hello", QString(), QString(), {{"fixedId", "t-1"}}));
            QTRY_COMPARE(text(f.g.alice.record(f.g.alice.uid, "t-1"), "status"), QStringLiteral("accepted"));
            QVERIFY(FriendPair::sync(f.g.bob));
            id = QStringLiteral("t-1");
            expected.clear();
        } else if (scenario == "seq 0") {
            editMessage([](QJsonObject& row) { row.insert("seq", 0); });
            expected.clear();
        } else if (scenario == "group gone") {
            // The sync makes the member's client drop the group from its list, and the check after
            // it confirms this before the download is tried.
            GroupFixture::removeMember(f.g.server, f.g.gid, who.uid);
            QVERIFY(GroupPeers::sync(who));
            QVERIFY(GroupPeers::listed(who, f.g.gid).isEmpty());
            expected.clear();
        } else if (scenario == "empty target") {
            target.clear();
            expected.clear();
        } else if (scenario.startsWith("same target") || scenario == "other target") {
            // A download under way, as an earlier request left it.
            who.access.setTransfer(key, {{"run", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                         {"manifest", who.record(from, id).value("attachment")},
                                         {"id", id}, {"from", from}, {"group", false}, {"scope", from},
                                         {"direction", "download"}, {"target", target}, {"phase", "get"},
                                         {"status", scenario == "same target active" ? "active" : "queued"},
                                         {"next", 0}});
            // Read before the target is changed, so the record keeps saved.txt while the request
            // names elsewhere.txt.
            before = who.client.transferRecord(key);
            if (scenario == "other target") {
                target = f.files.filePath("elsewhere.txt");
                expected.clear();
            }
        } else if (scenario == "relative") {
            QVERIFY(QDir::setCurrent(f.files.path()));
            target = QStringLiteral("relative.txt");
        } else if (scenario == "must relay" || scenario == "relay again") {
            // The message as the relay receiver would have stored it.
            const bool relay = scenario == "relay again";
            // Both cases turn the attachment into an image and differ only in relayOnly: false
            // must be refused with a message, true must be served from what is already on disk.
            editMessage([&](QJsonObject& row) {
                QJsonObject manifest = row.value("attachment").toObject();
                manifest.insert("kind", "image");
                manifest.insert("name", "photo.png");
                manifest.insert("relayOnly", relay);
                row.insert("attachment", manifest);
            });
            if (relay) {
                key = QStringLiteral("local-") + sent.blob;
                // A finished relay download, with the spool put back by hand. Its chunks came from
                // the sending device, so a repeat has to start at "assemble" and not at "get".
                QJsonObject done{{"run", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"direction", "download"},
                                 {"status", "complete"}, {"phase", "assemble"}, {"target", target}};
                who.access.setTransfer(key, done);
                QVERIFY(TestFiles::writeFile(spool, "relayed chunks"));
            } else {
                expected.clear();
            }
        }
        // Taken after all set-up, since the key may have changed by then. It stays empty where no
        // transfer exists, and the later comparison then proves that none was created.
        if (before.isEmpty())
            before = who.client.transferRecord(key);

        // Drops failures reported during set-up, so the checks below see only what this request
        // causes.
        who.failed.clear();
        ClientRequests whoBegan(who.client);
        QCOMPARE(who.client.downloadAttachment(group, from, id, target), expected);
        const QJsonObject after = who.client.transferRecord(key);
        if (scenario == "other target")
            QCOMPARE(who.lastFailure(), QStringLiteral("该附件正在下载到另一位置。"));
        else if (scenario == "must relay")
            QCOMPARE(who.lastFailure(), QStringLiteral("此媒体需要从发送设备重新发送。"));
        else
            QVERIFY(who.failed.isEmpty());

        // Asking again for the same target does answer with the blob id, but it must leave the
        // record as it was, run id included, so that the download under way is not restarted.
        if (expected.isEmpty() || scenario.startsWith("same target")) {
            QCOMPARE(after, before);
        } else {
            // A new run id marks a fresh attempt. For the relative target there was no earlier
            // record, so this amounts to checking that the id is not empty.
            QVERIFY(text(after, "run") != text(before, "run"));
            QCOMPARE(text(after, "status"), QStringLiteral("queued"));
            QCOMPARE(after.value("next").toInteger(), 0);
        }
        // The path is made absolute when the request is stored, so a later change of working
        // directory cannot move the file.
        if (scenario == "relative")
            QCOMPARE(text(after, "target"), QDir(f.files.path()).filePath("relative.txt"));
        if (scenario == "relay again") {
            QCOMPARE(text(after, "phase"), QStringLiteral("assemble"));
            // The spooled chunks must survive the request, as there is nothing on the server to
            // fetch them from again. The next check shows that no ordinary download was recorded
            // under the plain blob id.
            QCOMPARE(readAll(spool), QByteArray("relayed chunks"));
            QVERIFY(!who.client.transferRecord(sent.blob).value("direction").isString());
        }
        // A request that changed nothing pumps nothing.
        runPosted();
        if (expected.isEmpty() || scenario.startsWith("same target"))
            QCOMPARE(whoBegan.begun("blob_get"), 0);
        else if (scenario == "relative")
            QTRY_VERIFY(!f.g.server.hooks().requests("blob_get").isEmpty());
    }

    // A record the store did not take is no download: empty answer, no pump.
    void failedCommitRequestsNothing()
    {
        Fixture f;
        QVERIFY(f.ok);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.bob, false, pattern(40000));
        QVERIFY(!sent.blob.isEmpty());
        DirectPeer& b = f.g.bob;
        ClientRequests began(b.client);
        // Starts with a value the call never gives, so the empty answer checked below must have
        // come from the call.
        QString result = QStringLiteral("unset");
        {
            // Lets no file grow past 100 bytes, which makes writing the store fail. The block
            // keeps the limit to this one call, so the checks after it run under normal
            // conditions.
            TestFiles::FileSizeLimit full(100);
            result = b.client.downloadAttachment(false, f.g.alice.uid, sent.id, f.files.filePath("saved.txt"));
        }
        QCOMPARE(result, QString());
        QVERIFY(b.client.transferRecord(sent.blob).isEmpty());
        // Runs whatever was posted to the event loop first; without this a pump that was wrongly
        // scheduled would not have shown itself yet.
        runPosted();
        QVERIFY(!b.access.transferPumpBusy());
        QCOMPARE(began.begun("blob_get"), 0);
    }

    // Names from a peer never name a path: a manifest with a path in its name is refused when the
    // message opens, and an odd but bare name is only ever written to the caller's target.
    void unsafeNames()
    {
        Fixture f;
        QVERIFY(f.ok);
        GroupPeers& g = f.g;
        DirectPeer& a = g.alice;
        DirectPeer& b = g.bob;
        const QString account = QFileInfo(b.access.storePath()).path();
        // The places where "../../x" or a plain "x" could end up: the account folder, its parent,
        // the working directory and the folder of the chosen targets.
        const QStringList near{account, QFileInfo(account).path(), QDir::currentPath(), f.files.path()};
        QHash<QString, bool> hadX;
        // A file called x may already exist in one of these places, so its presence is noted now
        // and compared at the end instead of being required to be absent.
        for (const QString& dir : near)
            hadX.insert(dir, QFile::exists(QDir(dir).filePath("x")));

        // Alice's own device seals each manifest; the server holds a finished blob for each message.
        QStringList ids;
        for (const QString& name : {QStringLiteral("../../x"), QStringLiteral("a\\b.txt")}) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QString blob = QUuid::createUuid().toString(QUuid::Id128);
            // An empty file still has one chunk: no content plus the 16 bytes of encryption
            // overhead, which is why plainBytes is 0 and size is 16.
            const QByteArray box(16, '\x44');
            QCOMPARE(call(a, {{"op", "blob_begin"}, {"blob", blob}, {"storage", "file-v2"}, {"plainBytes", 0},
                              {"chunkBytes", 32768}, {"group", false}, {"scope", b.uid}, {"id", id}, {"chunks", 1},
                              {"size", 16}}).value("next").toInteger(), 0);
            QCOMPARE(call(a, {{"op", "blob_put"}, {"blob", blob}, {"index", 0}, {"box", QString::fromLatin1(box.toBase64())},
                              {"sha256", sha256Hex(box)}}).value("next").toInteger(), 1);
            // The closing digest is taken over the raw SHA-256 values of the chunks, not over the
            // boxes. With a single chunk that is the hash of one hash.
            QCOMPARE(call(a, {{"op", "blob_finish"}, {"blob", blob},
                              {"digest", sha256Hex(QCryptographicHash::hash(box, QCryptographicHash::Sha256))}})
                         .value("complete"), QJsonValue(true));
            // Valid in everything but the name, so that the name is what gets the message refused.
            QJsonObject manifest = Manifests::valid();
            manifest.insert("blob", blob);
            manifest.insert("name", name);
            manifest.insert("size", 0);
            manifest.insert("relayOnly", false);
            // The send queue lets a message naming a blob go once its transfer is published.
            a.access.setTransfer(blob, {{"run", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"manifest", manifest},
                                        {"direction", "upload"}, {"phase", "publication"}, {"status", "complete"}});
            QVERIFY(a.client.queuePrivate(b.uid, "file", QString(), QString(), {{"fixedId", id}, {"attachment", manifest}}));
            QTRY_COMPARE(text(a.record(a.uid, id), "status"), QStringLiteral("accepted"));
            ids.append(id);
        }
        const QByteArray bytes = pattern(20000);
        // U+202E reverses the direction of the text after it, so the name can be displayed as
        // ending in "txt" though it ends in ".exe". It has no path separator and is therefore
        // accepted.
        const QString odd = QString::fromUtf8("evil\u202Etxt.exe");
        const QString blob = a.client.sendAttachment(false, b.uid, f.file(bytes), QString(), {}, odd);
        QVERIFY(!blob.isEmpty());
        QVERIFY(Fixture::drive(a, blob, [](const QJsonObject& r) { return text(r, "status") == "complete"; }));
        const QString oddId = text(a.client.transferRecord(blob), "id");

        QVERIFY(FriendPair::sync(b));
        for (const QString& id : ids) {
            // The refused messages leave no row behind, so there is no attachment for a download
            // request to find.
            QVERIFY(b.record(a.uid, id).isEmpty());
            QCOMPARE(b.client.downloadAttachment(false, a.uid, id, f.files.filePath("refused")), QString());
        }
        // The name arrives unaltered, so the file checks below are made with the odd name really
        // present in Bob's store.
        QCOMPARE(b.record(a.uid, oddId).value("attachment").toObject().value("name").toString(), odd);
        const QString target = f.files.filePath("chosen.bin");
        QCOMPARE(b.client.downloadAttachment(false, a.uid, oddId, target), blob);
        QVERIFY(Fixture::drive(b, blob, [](const QJsonObject& r) { return text(r, "status") == "complete"; }));
        QCOMPARE(readAll(target), bytes);

        // Every file Bob's client wrote is in its profile, named after the store, or the target.
        for (const QString& dir : near)
            QCOMPARE(QFile::exists(QDir(dir).filePath("x")), hadX.value(dir));
        for (const QString& path : filesBelow(b.profile.path()))
            QVERIFY2(!path.contains(odd) && !path.contains("evil") && !path.endsWith("/x"), qPrintable(path));
        QStringList written;
        for (const QString& path : filesBelow(f.files.path()))
            written.append(QFileInfo(path).fileName());
        // The exact list also shows that "refused" was never created and that no file took the odd
        // name.
        QCOMPARE(written, (QStringList{"chosen.bin", "report.txt"}));
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestDownloads)
#include "tst_downloads.moc"
