/*
 * Exercises what can be done to an attachment transfer besides letting it run: cancelling,
 * retrying, listing and deleting it on a client, and the server's own answers to requests about
 * the same blobs. Each test builds a Fixture with connected peers and a server, then either plants
 * a transfer record in a client's store or makes a real upload. It calls one or two client methods
 * and compares whole records, so an unexpected change in another field also fails. Requests are
 * read back from the server's hooks, whose recording has to be on before the call under test.
 * Requests travel through the event loop and need QTRY checks, while changes to the client's
 * records are checked at once.
 */
#include "attachments/attachments.h"
#include "core/chatclient.h"
#include "server/blobs.h"
#include "tests/support/blobpeers.h"
#include "tests/support/clientrequests.h"
#include "tests/support/manifests.h"

#include <QSignalSpy>
#include <QtTest>

using namespace BlobTest;

namespace {

// Id128 writes the UUID as 32 hex digits without braces or hyphens, the form blob ids take. The
// same helper supplies relay ids for targets().
QString randomBlob()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// Overrides only what the tests look at. A relay manifest also becomes an image, with a name and
// MIME type that agree with that kind. The default size of 100000 is the ceiling that listing()
// expects for `done`.
QJsonObject manifest(const QString& blob, bool relay, qint64 size = 100000)
{
    QJsonObject m = Manifests::valid();
    m.insert("blob", blob);
    m.insert("size", size);
    if (relay) {
        m.insert("relayOnly", true);
        m.insert("kind", "image");
        m.insert("name", "photo.png");
        m.insert("mime", "image/png");
    }
    return m;
}

// Only the first target has `failed` true; the others carry it as false. Retry has to drop the
// member in both cases, and cancel has to name failed targets too. The random rids let a test
// check which targets were named and in what order.
QJsonArray targets(int count)
{
    QJsonArray out;
    for (int i = 0; i < count; ++i)
        out.append(QJsonObject{{"uid", "u"}, {"key", "k"}, {"rid", randomBlob()}, {"next", 1}, {"failed", i == 0}, {"box", "b"}});
    return out;
}

// Keeps the order of the requests, so comparing the result with a list checks order and duplicates
// as well as membership.
QStringList rids(const QList<QJsonObject>& requests)
{
    QStringList out;
    for (const QJsonObject& r : requests)
        out.append(text(r, "rid"));
    return out;
}

} // namespace

// No state passes between the tests: each builds its own Fixture, and the `_data` slots hand their
// rows to the slot of the same name.
class TestTransferControl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // sodium_init() returns 0 the first time, 1 if the library is already set up and -1 on
    // failure, so both non-negative results will do.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // What cancel and then retry make of one record, by status and phase, and what the cancel
    // tells the server.
    void cancelAndRetry_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("relay");
        QTest::addColumn<bool>("source");
        QTest::addColumn<int>("targetCount");
        // True when cancel turns the status to "cancelled" and gives the record a new run; false
        // when the record must come through untouched.
        QTest::addColumn<bool>("cancels");
        // The number of blob_cancel requests one cancel sends. The relay_cancel count has no
        // column because it follows from the targets.
        QTest::addColumn<int>("blobCancels");
        QTest::addColumn<bool>("staged");
        QTest::addColumn<QString>("retryPhase"); // empty: retry leaves it alone
        // status, phase, direction, relay, source, targets | cancels, blob_cancel, staged | retry
        QTest::newRow("queued in staging, relay") << "queued" << "stage" << "upload" << true << true << 2 << true << 0 << true << "";
        // Of the stored uploads that can be cancelled, this is the one that sends no blob_cancel.
        // Being queued in "stage", it emits attachmentStaged instead.
        QTest::newRow("queued in staging, stored") << "queued" << "stage" << "upload" << false << true << 0 << true << 0 << true << "";
        QTest::newRow("active put") << "active" << "put" << "upload" << false << false << 0 << true << 1 << false << "";
        // The "publication" phase is closed to cancel whatever the status: this row, "failed
        // publication" and "complete" all expect an unchanged record and no request. Retry does
        // accept the failed one.
        QTest::newRow("active publication") << "active" << "publication" << "upload" << false << false << 0 << false << 0 << false << "";
        // A relay transfer is cancelled target by target, so three targets mean three relay_cancel
        // requests and no blob_cancel. Retry keeps the phase.
        QTest::newRow("paused relay") << "paused" << "relay" << "upload" << true << false << 3 << true << 0 << false << "relay";
        // The only retried row with a `source`, and the only one that goes back to "stage". The
        // failed or cancelled stored uploads below have no source and restart at "begin".
        QTest::newRow("failed begin, staging unfinished") << "failed" << "begin" << "upload" << false << true << 0 << true << 1 << false << "stage";
        QTest::newRow("failed finish") << "failed" << "finish" << "upload" << false << false << 0 << true << 1 << false << "begin";
        QTest::newRow("failed publish") << "failed" << "publish" << "upload" << false << false << 0 << true << 1 << false << "begin";
        QTest::newRow("failed publication") << "failed" << "publication" << "upload" << false << false << 0 << false << 0 << false << "begin";
        // A record that is already cancelled may be cancelled again: it gets another run and sends
        // its blob_cancel once more. Retry can still revive it.
        QTest::newRow("cancelled put") << "cancelled" << "put" << "upload" << false << false << 0 << true << 1 << false << "begin";
        QTest::newRow("complete") << "complete" << "publication" << "upload" << false << false << 0 << false << 0 << false << "";
        // Cancelling a download sends the server nothing, and its retry stays in the phase where
        // it stopped, here "get".
        QTest::newRow("failed download") << "failed" << "get" << "download" << false << false << 0 << true << 0 << false << "get";
        // This record is stored under "local-" plus the blob id, while cancel and retry are still
        // called with the bare id, so the row also tests the lookup.
        QTest::newRow("paused relay download") << "paused" << "assemble" << "download" << true << false << 0 << true << 0 << false << "assemble";
        // A status the client does not know can be cancelled but not retried, so retry must leave
        // such a record exactly as it is.
        QTest::newRow("unknown status") << "later" << "put" << "upload" << false << false << 0 << true << 1 << false << "";
    }
    // Plants one record, cancels it, cancels it again where that applies, then plants the same
    // record afresh and retries it. Both halves thus start from the same state, and the cancel
    // cannot influence what the retry shows.
    void cancelAndRetry()
    {
        QFETCH(QString, status);
        QFETCH(QString, phase);
        QFETCH(QString, direction);
        QFETCH(bool, relay);
        QFETCH(bool, source);
        QFETCH(int, targetCount);
        QFETCH(bool, cancels);
        QFETCH(int, blobCancels);
        QFETCH(bool, staged);
        QFETCH(QString, retryPhase);
        Fixture f;
        QVERIFY(f.ok);
        f.g.server.hooks().setRecording(true);
        DirectPeer& a = f.g.alice;
        const QString blob = randomBlob();
        // Only a relay download gets the prefixed key. An upload, or a download of a stored blob,
        // is kept under the blob id itself.
        const QString key = direction == "download" && relay ? "local-" + blob : blob;
        QJsonObject record{{"run", "r0"},           {"manifest", manifest(blob, relay)}, {"id", "m1"},
                           {"group", false},        {"scope", f.g.bob.uid},              {"direction", direction},
                           {"phase", phase},        {"status", status},                  {"next", 2},
                           {"error", "connection"}};
        if (source)
            record.insert("source", f.file("x"));
        if (targetCount)
            record.insert("targets", targets(targetCount));
        a.access.setTransfer(key, record);
        // Confirms that planting altered nothing, so any difference found later comes from the
        // cancel.
        QCOMPARE(a.client.transferRecord(key), record);

        QSignalSpy stagedSpy(&a.client, &ChatClient::attachmentStaged);
        // Created before the first cancel, so that the idle() check further down covers the
        // requests of both cancels.
        ClientRequests aBegan(a.client);
        a.client.cancelTransfer(blob);
        QJsonObject after = a.client.transferRecord(key);
        if (cancels) {
            QCOMPARE(text(after, "status"), QStringLiteral("cancelled"));
            // The new run is what separates the record from work begun under "r0"; an empty run
            // would not count as one.
            QVERIFY(text(after, "run") != QLatin1String("r0") && !text(after, "run").isEmpty());
            // With status and run put back to their old values, the rest can be compared in one
            // go. A cancel that also cleared `error` or reset `next` would fail here.
            QJsonObject rest = after;
            rest.insert("status", status);
            rest.insert("run", "r0");
            QCOMPARE(rest, record); // error, next, phase and targets as they were
        } else {
            QCOMPARE(after, record);
        }
        // Checked without waiting, so the signal has to be emitted inside cancelTransfer(). Its
        // first argument is the record's key.
        QCOMPARE(stagedSpy.size(), staged ? 1 : 0);
        if (staged)
            QCOMPARE(stagedSpy.at(0).at(0).toString(), key);
        // Every target is expected, including the first one, which is marked failed, and in the
        // order of the record. A cancel that is refused must name none.
        QStringList expectedRids;
        for (const QJsonValue& t : record.value("targets").toArray())
            expectedRids.append(text(t.toObject(), "rid"));
        if (!cancels)
            expectedRids.clear();
        QTRY_COMPARE(rids(f.g.server.hooks().requests("relay_cancel")), expectedRids);
        QTRY_COMPARE(f.g.server.hooks().requests("blob_cancel").size(), qsizetype(blobCancels));
        // Cancelling once more renews the run and says it all again.
        if (cancels && status != "cancelled") {
            // A repeated cancel must not be swallowed: "paused relay" goes from three relay_cancel
            // requests to six and "active put" from one blob_cancel to two. The "cancelled put"
            // row is left out because its first cancel was already a repeat.
            const QString run = text(after, "run");
            a.client.cancelTransfer(blob);
            QVERIFY(text(a.client.transferRecord(key), "run") != run);
            QTRY_COMPARE(f.g.server.hooks().requests("blob_cancel").size(), qsizetype(2 * blobCancels));
            QTRY_COMPARE(f.g.server.hooks().requests("relay_cancel").size(), qsizetype(2 * expectedRids.size()));
        }
        QTRY_VERIFY(aBegan.idle()); // every cancel that went out is in the server's record
        // QTRY_COMPARE stops as soon as the expected count is reached and would miss a surplus
        // request arriving later. Counting again once the client is idle catches it.
        QCOMPARE(f.g.server.hooks().requests("blob_cancel").size(), qsizetype(cancels && status != "cancelled" ? 2 * blobCancels : blobCancels));
        QVERIFY2(a.failed.isEmpty(), qPrintable(a.lastFailure()));

        // Retry from the first state.
        a.access.setTransfer(key, record);
        a.client.retryTransfer(blob);
        after = a.client.transferRecord(key);
        // An empty phase marks the rows that retry must refuse. The whole record is compared, so
        // not even its run may change.
        if (retryPhase.isEmpty()) {
            QCOMPARE(after, record);
            return;
        }
        QCOMPARE(text(after, "status"), QStringLiteral("queued"));
        QCOMPARE(text(after, "phase"), retryPhase);
        // The old error has to go, or the queued transfer would still show the "connection"
        // failure of the run before.
        QVERIFY(!after.contains("error"));
        QVERIFY(after.value("retry").toBool());
        QVERIFY(text(after, "run") != QLatin1String("r0"));
        // `next` survives even where the phase moves back: "failed finish" restarts at "begin"
        // with `next` still 2.
        QCOMPARE(after.value("next").toInteger(), 2);
        // Retry neither drops the targets nor adds an empty list to a record that had none.
        QCOMPARE(after.contains("targets"), targetCount > 0);
        const QJsonArray retried = after.value("targets").toArray();
        // Only `failed` disappears from a target. Its rid, `next` and box stay, so the retry goes
        // on with the same relay ids instead of making new ones.
        for (qsizetype i = 0; i < retried.size(); ++i) {
            QJsonObject expected = record.value("targets").toArray().at(i).toObject();
            expected.remove("failed");
            QCOMPARE(retried.at(i).toObject(), expected);
        }
        // A waiting time left over from earlier failures must not outlive an explicit retry.
        QVERIFY(!a.access.hasTransferBackoff(key));
    }

    // A blob id reaches its unfinished relay download first, the plain record once that is done.
    void keyResolution()
    {
        Fixture f;
        QVERIFY(f.ok);
        DirectPeer& a = f.g.alice;
        const QString blob = randomBlob();
        // One device may hold both records for the same blob, the upload under the plain id and
        // the relay download under the "local-" key. Both could be cancelled or retried here, so
        // the result shows which one the id reaches.
        const QJsonObject upload{{"run", "u"}, {"manifest", manifest(blob, true)}, {"id", "m1"}, {"scope", f.g.bob.uid},
                                 {"direction", "upload"}, {"phase", "relay"}, {"status", "failed"}};
        QJsonObject download{{"run", "d"}, {"manifest", manifest(blob, true)}, {"id", "m1"}, {"scope", f.g.bob.uid},
                             {"direction", "download"}, {"phase", "assemble"}, {"status", "paused"}};
        a.access.setTransfer(blob, upload);
        a.access.setTransfer("local-" + blob, download);
        a.client.cancelTransfer(blob);
        QCOMPARE(text(a.client.transferRecord("local-" + blob), "status"), QStringLiteral("cancelled"));
        // The cancel must touch one record only; the upload, though it could be cancelled too,
        // stays as planted.
        QCOMPARE(a.client.transferRecord(blob), upload);
        // Once complete, the download no longer takes precedence, and the same bare id now leads
        // to the failed upload.
        download.insert("status", "complete");
        a.access.setTransfer("local-" + blob, download);
        a.client.retryTransfer(blob);
        QCOMPARE(text(a.client.transferRecord(blob), "status"), QStringLiteral("queued"));
        QCOMPARE(a.client.transferRecord("local-" + blob), download);
    }

    // The rows: what is left out, what a row holds, and its progress in bytes.
    void listing()
    {
        Fixture f;
        QVERIFY(f.ok);
        DirectPeer& a = f.g.alice;
        // A real upload whose message is in Alice's history. It shows that a finished transfer
        // stays listed while its message exists, in contrast to `finishedGone` below.
        const Fixture::Sent sent = f.upload(a, f.g.bob, false, pattern(70000));
        QVERIFY(!sent.blob.isEmpty());
        const auto put = [&](const QString& key, const QJsonObject& record) { a.access.setTransfer(key, record); };
        // Builds a record that differs from the others only in what the arguments say. A negative
        // `next` leaves the member out altogether, and an empty scope means Bob.
        const auto record = [&](const QString& blob, const QString& status, const QString& direction, const QString& id,
                                qint64 next, bool group = false, const QString& scope = QString()) {
            QJsonObject r{{"run", "r"},       {"manifest", manifest(blob, false)}, {"id", id},
                          {"group", group},   {"scope", scope.isEmpty() ? f.g.bob.uid : scope},
                          {"direction", direction}, {"status", status}, {"phase", "put"}, {"source", "/tmp/x"},
                          {"targets", QJsonArray()}};
            if (next >= 0)
                r.insert("next", next);
            if (direction == "download")
                r.insert("from", f.g.bob.uid);
            return r;
        };
        // Replacing the first character keeps the ids at 32 characters and makes the seven planted
        // blobs distinct beyond doubt.
        const QString unfinished = "1" + randomBlob().mid(1), finishedGone = "2" + randomBlob().mid(1),
                      downloadGone = "3" + randomBlob().mid(1), otherGroup = "4" + randomBlob().mid(1),
                      huge = "5" + randomBlob().mid(1), noChunk = "6" + randomBlob().mid(1);
        // The id "gone" belongs to no message. An unfinished upload is listed all the same, while
        // a finished upload and a download, even a paused one, are left out without their message.
        put(unfinished, record(unfinished, "active", "upload", "gone", 2));
        put(finishedGone, record(finishedGone, "complete", "upload", "gone", 4));
        put(downloadGone, record(downloadGone, "paused", "download", "gone", 1));
        // Unfinished like the first, but its group is not one Alice knows, so it must not be
        // listed.
        put(otherGroup, record(otherGroup, "active", "upload", "x", 1, true, "g-unknown"));
        // 2^60 chunks of 32768 bytes would be 2^75 bytes, beyond a 64-bit integer. The row must
        // show the file size, not the result of an overflow.
        put(huge, record(huge, "active", "upload", "x", 1LL << 60));
        QJsonObject bare = record(noChunk, "queued", "upload", "x", 3);
        // Without `chunkBytes` the progress is counted in chunks of 32768 bytes, so `next` 3 gives
        // 98304, still below the size of 100000.
        QJsonObject noChunkManifest = manifest(noChunk, false);
        noChunkManifest.remove("chunkBytes");
        bare.insert("manifest", noChunkManifest);
        put(noChunk, bare);
        const QString noNext = "7" + randomBlob().mid(1);
        QJsonObject fresh = record(noNext, "queued", "upload", "x", -1);
        put(noNext, fresh);

        // Keyed by blob for easy lookup. This loses the order of the rows, which is why the order
        // is checked on the array itself further down.
        const auto listed = [&] {
            QHash<QString, QJsonObject> byBlob;
            for (const QJsonValue& v : a.client.transfers())
                byBlob.insert(text(v.toObject(), "blob"), v.toObject());
            return byBlob;
        };
        QHash<QString, QJsonObject> rows = listed();
        QCOMPARE(QSet<QString>(rows.keyBegin(), rows.keyEnd()), (QSet<QString>{sent.blob, unfinished, huge, noChunk, noNext}));
        // Two chunks of 32768 bytes are done, which is 65536 of 100000.
        QCOMPARE(rows.value(unfinished).value("done").toInteger(), 65536);
        QCOMPARE(rows.value(huge).value("done").toInteger(), 100000);
        QCOMPARE(rows.value(noChunk).value("done").toInteger(), 3 * 32768);
        QCOMPARE(rows.value(noNext).value("done").toInteger(), 0);
        // 70000 bytes take three chunks, or 98304 bytes if each were full, so `done` has to stop
        // at the true size.
        QCOMPARE(rows.value(sent.blob).value("done").toInteger(), 70000);
        QCOMPARE(rows.value(sent.blob).value("total").toInteger(), 70000);
        const QJsonObject row = rows.value(unfinished);
        const QStringList keys = row.keys();
        // The exact set of members is fixed, so run, source path and targets cannot slip into a
        // row unnoticed.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()),
                 (QSet<QString>{"blob", "name", "kind", "total", "done", "group", "scope", "direction", "status", "id"}));
        // Checked for all rows and not just the one above: the manifest carries the file's key,
        // which has no place in a listing.
        for (const QJsonValue& v : a.client.transfers())
            QVERIFY(!v.toObject().contains("key") && !v.toObject().contains("manifest"));
        // Rows run in key order.
        QStringList order;
        for (const QJsonValue& v : a.client.transfers())
            order.append(text(v.toObject(), "blob"));
        QStringList sorted = order;
        sorted.sort();
        QCOMPARE(order, sorted);

        // Blocking Bob hides the private transfers with him; unblocking brings them back.
        QJsonObject store = a.client.accountStore();
        // Kept as a second copy, because `store` is about to gain the blocked entry and the test
        // needs the earlier state back.
        const QJsonObject unblocked = store;
        store.insert("blocked", QJsonArray{QJsonObject{{"uid", f.g.bob.uid}}});
        QVERIFY(a.client.commit(store));
        // The five listed rows are all private transfers with Bob, so blocking him empties the
        // list. The records themselves stay and return on unblocking.
        QVERIFY(a.client.transfers().isEmpty());
        QVERIFY(a.client.commit(unblocked));
        QCOMPARE(a.client.transfers().size(), 5);

        // Either condition alone hides everything. The first is restored before the second is
        // taken away, so each is tested by itself.
        a.access.setWithdrawalLogRead(false);
        QVERIFY(a.client.transfers().isEmpty());
        a.access.setWithdrawalLogRead(true);
        a.access.setContactsLoaded(false);
        QVERIFY(a.client.transfers().isEmpty());
    }

    // Relay media go from this device whole, in one commit, and the relay is told to let go of
    // every target; with the commit failing nothing goes.
    void deleteRelayMedia_data()
    {
        QTest::addColumn<bool>("commitFails");
        QTest::newRow("deleted") << false;
        QTest::newRow("commit fails") << true;
    }
    // The setup gives Bob the same picture as two message copies, an upload record, a download
    // record, a receipt and two spool files. A single call has to clear all of it or, when the
    // store cannot be written, none of it.
    void deleteRelayMedia()
    {
        QFETCH(bool, commitFails);
        Fixture f;
        QVERIFY(f.ok);
        f.g.server.hooks().setRecording(true);
        DirectPeer& b = f.g.bob;
        const QString blob = randomBlob();
        const QJsonObject media = manifest(blob, true);
        QJsonObject store = b.client.accountStore();
        // An absent `after` reads as 0, so in a fresh store the row gets seq 1.
        const qint64 seq = qMax<qint64>(1, store.value("after").toInteger());
        const QJsonObject row{{"from", f.g.alice.uid}, {"id", "media1"},    {"seq", seq},       {"text", "photo.png"},
                              {"status", "received"},  {"created", 1000},   {"type", "image"}, {"attachment", media},
                              {"localMedia", true},    {"to", b.uid}};
        QJsonArray messages = store.value("messages").toArray();
        messages.append(row);
        messages.append(row); // a second copy goes too
        store.insert("messages", messages);
        const QJsonArray three = targets(3);
        // The upload is already complete. cancelTransfer() would leave such a record alone, but
        // deleting the media must still send a relay_cancel for each of its targets.
        store.insert("transfers", QJsonObject{{blob, QJsonObject{{"run", "u"}, {"manifest", media}, {"direction", "upload"},
                                                                 {"status", "complete"}, {"targets", three}}},
                                              {"local-" + blob, QJsonObject{{"run", "d"}, {"manifest", media}, {"direction", "download"},
                                                                            {"status", "paused"}, {"phase", "assemble"}}}});
        store.insert("mediaReceipts", QJsonObject{{blob, QJsonObject{{"rid", "r"}}}});
        QVERIFY(b.client.commit(store));
        // Spool files lie beside the store, named after its path, the blob and the suffix. They
        // are not part of the JSON, so the deletion has to remove them separately.
        QStringList spools;
        for (const char* suffix : {".upload", ".download"}) {
            spools.append(b.access.storePath() + u'.' + blob + QLatin1String(suffix));
            QFile file(spools.last());
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("spool") == 5);
        }
        // Created after the setup's commit, so that only what the deletion emits is counted.
        QSignalSpy changed(&b.client, &ChatClient::transfersChanged);
        ClientRequests bBegan(b.client);
        {
            // The limit lives in this block alone. It makes the store's write fail during the
            // deletion and is lifted before the checks run.
            std::unique_ptr<TestFiles::FileSizeLimit> limit;
            if (commitFails)
                limit = std::make_unique<TestFiles::FileSizeLimit>(1024);
            b.client.deleteAttachment(false, f.g.alice.uid, "media1");
        }
        if (commitFails) {
            // The commit has to come before anything that cannot be undone. If files or relay
            // copies went first, a failed write would leave messages pointing to media that no
            // longer exist.
            QCOMPARE(b.client.accountStore(), store);
            for (const QString& spool : spools)
                QVERIFY(QFile::exists(spool));
            // Counts requests as the client begins them, so zero can be checked at once without
            // waiting for the server.
            QCOMPARE(bBegan.begun("relay_cancel"), 0);
            QCOMPARE(changed.size(), 0);
            return;
        }
        const QJsonObject after = b.client.accountStore();
        QVERIFY(b.client.transferRecord(blob).isEmpty());
        QVERIFY(b.client.transferRecord("local-" + blob).isEmpty());
        // The receipt is not erased but replaced by a marker. Its earlier content, the rid, must
        // be gone.
        QCOMPARE(after.value("mediaReceipts").toObject().value(blob).toObject(), (QJsonObject{{"removed", true}}));
        QVERIFY(b.record(f.g.alice.uid, "media1").isEmpty());
        for (const QString& spool : spools)
            QVERIFY(!QFile::exists(spool));
        QStringList expected;
        for (const QJsonValue& t : three)
            expected.append(text(t.toObject(), "rid"));
        QTRY_COMPARE(rids(f.g.server.hooks().requests("relay_cancel")), expected);
        // Two records vanish, yet one signal covers the whole deletion.
        QCOMPARE(changed.size(), 1);
    }

    // A stored group file deleted by an admin: the server forgets it, the contacts and the group's
    // listing are read again, a member's download fails and a new device sees the message without it.
    void deleteStoredGroupFile()
    {
        Fixture f;
        QVERIFY(f.ok);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.carol, true, pattern(40000));
        QVERIFY(!sent.blob.isEmpty());
        // Bob has to receive the message first, as he deletes the file by naming that message.
        QVERIFY(GroupPeers::sync(f.g.bob));
        f.g.server.hooks().setRecording(true);
        // For a group message the uid names the sender, here Alice, not the group.
        f.g.bob.client.deleteAttachment(true, f.g.alice.uid, sent.id);
        QTRY_COMPARE(f.g.server.hooks().requests("blob_delete").size(), 1);
        QTRY_VERIFY(!f.g.server.hooks().requests("blob_list").isEmpty());
        // Needs no waiting of its own: by the time blob_list has arrived, the contacts request
        // must have arrived too.
        QVERIFY(!f.g.server.hooks().requests("contacts").isEmpty());
        // Deletion keeps the server's entry and flags it, unlike cancelling an unlinked upload,
        // after which nothing is found.
        QVERIFY(Blobs::find(f.g.server.state(), sent.blob).value("deleted").toBool());
        QVERIFY(!f.g.bob.client.attachmentRow(true, f.g.alice.uid, sent.id).isEmpty()); // nothing local changed

        const QString target = f.files.filePath("saved.txt");
        // Carol still has the message with its attachment, so the download starts normally and
        // returns the blob id. The refusal shows up only later, in the record.
        QCOMPARE(f.g.carol.client.downloadAttachment(true, f.g.alice.uid, sent.id, target), sent.blob);
        QVERIFY(Fixture::settles(f.g.carol, sent.blob));
        QCOMPARE(text(f.g.carol.client.transferRecord(sent.blob), "error"), QStringLiteral("not_found"));

        // Carol's device starts over, as a fresh sign-in would, and syncs the group from the start.
        f.g.carol.client.clearSession();
        f.g.carol.newSession(f.g.server);
        QVERIFY(GroupPeers::sync(f.g.carol));
        QJsonObject seen;
        // Polls until the message appears. The row is kept outside the lambda so that its members
        // can be examined afterwards.
        QTRY_VERIFY([&] {
            for (const QJsonValue& v : f.g.carol.client.visibleHistory(true))
                if (text(v.toObject(), "id") == sent.id)
                    seen = v.toObject();
            return !seen.isEmpty();
        }());
        QVERIFY(!seen.contains("attachment"));
    }

    // Who may cancel, delete and list stored files; no refusal ends a session.
    void serverRights_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("a plain member deletes another's file") << "blob_delete" << "carol" << "forbidden";
        QTest::newRow("an admin deletes a member's group file") << "blob_delete" << "bob" << "ok";
        QTest::newRow("the uploader deletes it") << "blob_delete" << "alice" << "ok";
        // Bob may delete this file as an admin, yet he may not cancel its upload: that right is
        // the uploader's.
        QTest::newRow("another account cancels the upload") << "blob_cancel" << "bob" << "forbidden";
        QTest::newRow("the uploader cancels a linked upload") << "blob_cancel" << "alice" << "ok";
        QTest::newRow("a non-member lists") << "blob_list" << "dave" << "not_member";
        QTest::newRow("a member lists") << "blob_list" << "carol" << "ok";
    }
    // Sends one raw request as the chosen caller, then checks the answer, the caller's session and
    // the state of the blob on the server.
    void serverRights()
    {
        QFETCH(QString, op);
        QFETCH(QString, caller);
        QFETCH(QString, outcome);
        Fixture f;
        QVERIFY(f.ok);
        const Fixture::Sent sent = f.upload(f.g.alice, f.g.carol, true, pattern(40000));
        QVERIFY(!sent.blob.isEmpty());
        // Dave has an account but is not in the group, which makes him the outsider for blob_list.
        DirectPeer dave(f.g.server, QStringLiteral("dave"));
        DirectPeer& peer = caller == "alice" ? f.g.alice : caller == "bob" ? f.g.bob : caller == "carol" ? f.g.carol : dave;
        // blob_list asks by group and starting point; the other two operations name a blob.
        const QJsonObject members = op == "blob_list" ? QJsonObject{{"gid", f.g.gid}, {"after", 0}} : QJsonObject{{"blob", sent.blob}};
        const QJsonObject reply = PeerCall::call(f.g.server, peer, op, members);
        QCOMPARE(PeerCall::outcome(reply), outcome);
        QCOMPARE(PeerCall::outcome(PeerCall::call(f.g.server, peer, "contacts")), QStringLiteral("ok"));
        const QJsonObject stored = Blobs::find(f.g.server.state(), sent.blob);
        // Only a permitted delete sets the flag. A permitted cancel answers "ok" as well but must
        // leave the file usable.
        QCOMPARE(stored.value("deleted").toBool(), op == "blob_delete" && outcome == "ok");
        // A file a delivered message names stays when its upload is cancelled.
        QVERIFY(!stored.isEmpty());
        if (op == "blob_list" && outcome == "ok") {
            const QJsonArray files = reply.value("files").toArray();
            QCOMPARE(files.size(), 1);
            // Compares the whole entry, so nothing else about the file may be given away.
            // `created` is in whole seconds, cut down from the stored milliseconds.
            QCOMPARE(files.at(0).toObject(),
                     (QJsonObject{{"from", f.g.alice.uid}, {"id", sent.id}, {"blob", sent.blob}, {"size", 40000},
                                  {"created", stored.value("finishedMs").toInteger() / 1000}}));
        }
    }

    // An unfinished upload, or a finished one no message names, goes when cancelled.
    void cancelUnlinkedUpload()
    {
        Fixture f;
        QVERIFY(f.ok);
        const QString blob = randomBlob();
        // Puts a finished blob straight into the server's state. It is meant for message "m1", but
        // no such message was sent, so nothing links to it.
        Blobs::putFinished(f.g.server.state(), blob, f.g.alice.uid, false, f.g.bob.uid, "m1", 10, 32768, {QByteArray(26, 'x')});
        QCOMPARE(PeerCall::outcome(PeerCall::call(f.g.server, f.g.alice, "blob_cancel", {{"blob", blob}})), QStringLiteral("ok"));
        QVERIFY(Blobs::find(f.g.server.state(), blob).isEmpty());
        // Cancelling what is already gone succeeds again. A client may repeat its cancel, as
        // cancelTransfer() does, without getting an error.
        QCOMPARE(PeerCall::outcome(PeerCall::call(f.g.server, f.g.alice, "blob_cancel", {{"blob", blob}})), QStringLiteral("ok"));
    }

    // A failed attachment message, retried, reaches the peer.
    void retryMessageEndToEnd()
    {
        Fixture f;
        QVERIFY(f.ok);
        DirectPeer& a = f.g.alice;
        // Refuses only the message itself. The upload runs as usual, so the failure strikes when
        // the blob is already stored.
        f.g.server.hooks().setReply("send", {{"ok", false}, {"error", "forbidden"}});
        const QString blob = a.client.sendAttachment(false, f.g.bob.uid, f.file(pattern(40000)), QString(), {}, QString());
        QVERIFY(!blob.isEmpty());
        QVERIFY(Fixture::drive(a, blob, [](const QJsonObject& r) { return text(r, "phase") == "publication"; }));
        const QString id = text(a.client.transferRecord(blob), "id");
        QTRY_VERIFY([&] {
            for (const QJsonValue& v : a.client.visibleHistory(false))
                if (text(v.toObject(), "id") == id)
                    return text(v.toObject(), "status") == QLatin1String("failed");
            return false;
        }());
        // The message's failure must carry over to the transfer, which otherwise would sit in
        // "publication" for good.
        QVERIFY(Fixture::drive(a, blob, [](const QJsonObject& r) { return text(r, "status") == "failed"; }));
        // Removes the canned refusal; without this the retried message would be turned down again.
        f.g.server.hooks().reset();
        QVERIFY(a.client.retryMessage(false, id));
        QVERIFY(Fixture::drive(a, blob, [](const QJsonObject& r) { return text(r, "status") == "complete"; }));
        // Bob syncs on each round, since the message may not have reached the server's queue for
        // him at the first attempt.
        QTRY_VERIFY([&] {
            FriendPair::sync(f.g.bob);
            return !f.g.bob.client.attachmentRow(false, a.uid, id).isEmpty();
        }());
    }
};

QTEST_GUILESS_MAIN(TestTransferControl)
#include "tst_transfercontrol.moc"
