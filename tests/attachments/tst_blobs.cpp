/*
 * Uploads attachments from test clients to a server in the same process, then puts requests to
 * that server which it must refuse. A client test calls sendAttachment, drives the stored transfer
 * record until it reaches a wanted status or phase, and compares what the client recorded with the
 * server's request log and blob state. Faults are planted through the server's hooks before the
 * request they concern goes out. Each upload test or data row builds its own Fixture, so peers,
 * blobs and hooks do not carry over. Two tests also rewrite the transfer record through
 * setTransfer, to put the client back at an earlier point.
 */
#include "server/contacts.h"
#include "attachments/attachments.h"
#include "core/chatclient.h"
#include "server/blobs.h"
#include "tests/support/blobpeers.h"
#include "tests/support/testclock.h"

#include <QJsonDocument>
#include <QUuid>
#include <QtTest>

using namespace BlobTest;

// QtTest finds the tests through the private slots: a slot runs once, or once for each row of the
// slot named like it plus "_data", and the QFETCH names and types must match that slot's columns.
// The expected request counts rest on the chunk size in use: 32,768 plain bytes for the files of
// up to 160,000 bytes here, and 262,144 for the one of 5,000,000.
class TestBlobs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // sodium_init gives 0 the first time, 1 when the library is already set up and -1 on failure,
    // so a check for 0 alone would be too strict. If this slot fails, QtTest runs none of the
    // tests.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // End to end: the upload goes stage, begin, put..., finish, publish, publication and then
    // completes; the message that names the blob is sent only after the server holds it whole,
    // and the recipient's copy carries the manifest without its key and the blob's expiry.
    void upload_data()
    {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("puts");
        // The put counts are the sizes divided by the chunk size, rounded up: 70,000 / 32,768
        // gives 3, and 5,000,000 / 262,144 gives 20, as 19 chunks cover only 4,980,736 bytes. The
        // second row is also the largest size the server takes; serverRefusals sees one byte more
        // turned down.
        QTest::newRow("private, 70,000 bytes") << "private" << qint64(70000) << 3;
        QTest::newRow("private, 5,000,000 bytes") << "private" << qint64(5000000) << 20;
        QTest::newRow("self-chat") << "self" << qint64(40000) << 2;
        QTest::newRow("group, admin to plain member") << "group" << qint64(70000) << 3;
    }
    // Waits for the record to complete before it checks anything, because the request log, the
    // stored blob and the recipient's history are settled only then.
    void upload()
    {
        QFETCH(QString, conversation);
        QFETCH(qint64, size);
        QFETCH(int, puts);
        Fixture f;
        QVERIFY(f.ok);
        const bool group = conversation == QLatin1String("group");
        // In the group case Bob sends, as an admin: Carol, a plain member, gets "files_disabled"
        // for the same step in serverRefusals. The scope of a private upload is the peer's uid,
        // which in the self-chat is Alice's own, and the scope of a group upload is the gid.
        DirectPeer& sender = group ? f.g.bob : f.g.alice;
        DirectPeer& recipient = group ? f.g.carol : conversation == QLatin1String("self") ? f.g.alice : f.g.bob;
        const QString scope = group ? f.g.gid : recipient.uid;
        const QByteArray bytes = pattern(size);

        const QString blob = sender.client.sendAttachment(group, scope, f.file(bytes), QString(), {}, QString());
        QVERIFY2(!blob.isEmpty(), qPrintable(sender.lastFailure()));
        // The log can start only here, because it needs the blob id that sendAttachment returns.
        // Nothing is missed by that: the expected list still opens with "stage". It names "put"
        // once, however many chunks are sent.
        PhaseLog log(sender.client, blob);
        QVERIFY(Fixture::drive(sender, blob, [](const QJsonObject& r) { return text(r, "status") == "complete"; }));

        QCOMPARE(log.phases, (QStringList{"stage", "begin", "put", "finish", "publish", "publication"}));
        const QJsonObject record = sender.client.transferRecord(blob);
        QCOMPARE(text(record, "phase"), QStringLiteral("publication"));
        // A completed transfer must leave no ".upload" file for its blob beside the sender's
        // store.
        QVERIFY(!QFile::exists(sender.access.storePath() + u'.' + blob + ".upload"));
        QCOMPARE(f.g.server.hooks().requests("blob_put").size(), puts);
        // The number of puts alone would also accept one index sent twice and another left out, so
        // the indices are compared as well: three puts must read 0, 1, 2.
        QList<qint64> expected;
        for (int i = 0; i < puts; ++i)
            expected.append(i);
        QCOMPARE(indices(f.g.server.hooks().requests("blob_put")), expected);

        // The message left only after the blob was confirmed whole.
        const QString sendOp = group ? "group_send" : "send";
        // Order is judged by position in the server's request log, taking the first finish and the
        // first send that names this blob. -1 means that none was seen.
        qsizetype finishedAt = -1, sentAt = -1;
        const QList<QJsonObject>& all = f.g.server.hooks().requests();
        for (qsizetype i = 0; i < all.size(); ++i) {
            const QString op = text(all.at(i), "op");
            if (op == "blob_finish" && finishedAt < 0)
                finishedAt = i;
            if (op == sendOp && text(all.at(i), "blob") == blob && sentAt < 0)
                sentAt = i;
        }
        // Has to be checked first: with no finish in the log the value stays -1, and any send at
        // all would pass the next comparison. That comparison in turn proves that a send was
        // found.
        QVERIFY(finishedAt >= 0);
        QVERIFY(sentAt > finishedAt);

        const QJsonObject stored = Blobs::find(f.g.server.state(), blob);
        QVERIFY(stored.value("finished").toBool());
        // The server keeps the end of retention in milliseconds, while the message row carries
        // whole seconds and must match this value exactly.
        const qint64 expires = stored.value("retainUntilMs").toInteger() / 1000;
        const QJsonObject manifest = record.value("manifest").toObject();
        const QString id = text(record, "id");
        // In the self-chat both references name the same peer, whose history already holds the
        // message. Any other recipient has to sync before its history can be read.
        if (&recipient != &sender)
            QVERIFY(group ? GroupPeers::sync(recipient) : FriendPair::sync(recipient));
        QJsonObject row;
        // Id and sender must both match. Without a match the row stays empty, and the comparison
        // with the displayed manifest fails.
        for (const QJsonValue& v : recipient.client.visibleHistory(group))
            if (text(v.toObject(), "id") == id && text(v.toObject(), "from") == sender.uid)
                row = v.toObject();
        QCOMPARE(row.value("attachment").toObject(), Attachments::display(manifest));
        QVERIFY(!row.value("attachment").toObject().contains("key"));
        if (&recipient != &sender) {
            QCOMPARE(row.value("blobExpires").toInteger(), expires);
            QVERIFY(expires > QDateTime::currentSecsSinceEpoch());
        }

        // Neither the server nor a log ever holds the key or the plain text.
        const QByteArray key = text(manifest, "key").toLatin1();
        const QByteArray sample = bytes.mid(size / 2, 48);
        const QByteArray serverState = QJsonDocument(f.g.server.state().toJson()).toJson();
        QVERIFY(!serverState.contains(key));
        QVERIFY(!serverState.contains(sample));
        for (DirectPeer* peer : {&sender, &recipient}) {
            const QByteArray clientLog = readAll(peer->profile.path() + "/client.log");
            QVERIFY(!clientLog.contains(key));
            QVERIFY(!clientLog.contains(sample));
        }
    }

    // A finished upload completes once its message is accepted, without waiting for the next
    // poll tick: the send's outcome runs the pump by itself.
    void completesWhenItsMessageIsAccepted()
    {
        Fixture f;
        QVERIFY(f.ok);
        DirectPeer& a = f.g.alice;
        // Keeps "send" unanswered until the server sees a "ping", which gives the test a fixed
        // moment when the upload is done and the message is still open. It is set before
        // sendAttachment because the send follows the upload without a further call from the test.
        f.g.server.hooks().holdUntil("send", "ping");
        const QString blob = a.client.sendAttachment(false, f.g.bob.uid, f.file(pattern(40000)), QString(), {}, QString());
        QVERIFY(!blob.isEmpty());
        QVERIFY(Fixture::drive(a, blob, [](const QJsonObject& r) { return text(r, "phase") == "publication"; }));
        // The phase "publication" does not yet prove that the message has reached the server, so
        // the test waits until one send is really held there.
        QTRY_COMPARE(f.g.server.hooks().held("send"), 1);
        // A pump run by hand while the message is open must not complete the record: the blob is
        // whole on the server, but the message is not yet accepted.
        a.client.pumpTransfers();
        QCOMPARE(text(a.client.transferRecord(blob), "status"), QStringLiteral("active"));

        bool pinged = false;
        // Bob sends the ping, so the test makes no call on Alice's client, apart from reading the
        // record, between the release of her message and the completion of her upload.
        f.g.bob.client.rpc({{"op", "ping"}}, [&](const QJsonObject&) { pinged = true; }, {});
        QTRY_VERIFY(pinged);
        QTRY_COMPARE(text(a.client.transferRecord(blob), "status"), QStringLiteral("complete"));
        QVERIFY(!QFile::exists(a.access.storePath() + u'.' + blob + ".upload"));
    }

    // A connection lost on the third put pauses the record and sends it back to "begin"; after
    // the back-off the server's count says where to go on, so no held chunk goes twice.
    void resumesFromTheServersCount()
    {
        // Declared before the fixture and therefore destroyed after it, so the clients do not
        // outlive the clock that their back-off depends on.
        TestClock clock(QDateTime::currentMSecsSinceEpoch());
        Fixture f;
        QVERIFY(f.ok);
        DirectPeer& a = f.g.alice;
        const QString blob = a.client.sendAttachment(false, f.g.bob.uid, f.file(pattern(140000)), QString(), {}, QString());
        QVERIFY(!blob.isEmpty());
        // 140,000 bytes make five chunks, 0 to 4. The hook counts requests from one, so the third
        // put carries index 2, and the server holds exactly two chunks when the connection goes.
        f.g.server.hooks().setNth("blob_put", 3, QString());
        QVERIFY(Fixture::settles(a, blob));
        QJsonObject record = a.client.transferRecord(blob);
        QCOMPARE(text(record, "status"), QStringLiteral("paused"));
        QCOMPARE(text(record, "error"), QStringLiteral("connection"));
        QCOMPARE(text(record, "phase"), QStringLiteral("begin"));
        QVERIFY(a.access.hasTransferBackoff(blob));

        // The back-off has not run out yet, so this pump must start nothing: no request is under
        // way, and the log still shows only the begin of the first run.
        a.client.pumpTransfers();
        QVERIFY(!a.access.transferPumpBusy());
        QCOMPARE(f.g.server.hooks().requests("blob_begin").size(), 1);
        // Five seconds are enough to get past the first back-off. The record then goes through a
        // second begin, which reports two chunks held, and the puts go on from index 2.
        clock.advanceSeconds(5);
        QVERIFY(Fixture::drive(a, blob, [](const QJsonObject& r) { return text(r, "status") == "complete"; }));
        QCOMPARE(f.g.server.hooks().requests("blob_begin").size(), 2);
        // The third request never reached the store: only the repeat of index 2 did.
        QCOMPARE(indices(f.g.server.hooks().requests("blob_put")), (QList<qint64>{0, 1, 2, 2, 3, 4}));
    }

    // A record whose stored "next" lags behind the server (progress not yet written when the
    // client went down) goes on from the server's answer and sends no chunk more than twice.
    void lateProgressCatchesUp()
    {
        Fixture f;
        QVERIFY(f.ok);
        DirectPeer& a = f.g.alice;
        const QString blob = a.client.sendAttachment(false, f.g.bob.uid, f.file(pattern(160000)), QString(), {}, QString());
        QVERIFY(!blob.isEmpty());
        // 160,000 bytes make five chunks. Refusing the finish stops the upload just where the
        // server holds all of them but has not yet closed the blob.
        f.g.server.hooks().setReply("blob_finish", {{"ok", false}, {"error", "halt"}});
        QVERIFY(Fixture::drive(a, blob, [](const QJsonObject& r) { return text(r, "phase") == "finish"; }));
        QVERIFY(Fixture::settles(a, blob));
        // Besides removing the planted reply this empties the request log, so the checks below see
        // the second run only.
        f.g.server.hooks().reset();

        QJsonObject record = a.client.transferRecord(blob);
        // Rebuilds the record as if nothing after chunk 1 had been written down: "next" says 2
        // while the server holds 5. Status and error have to change too, or the record would still
        // carry the outcome of the refused finish. The answer to the put of index 2 is 5, so
        // chunks 3 and 4 are skipped.
        record.insert("phase", "put");
        record.insert("next", 2);
        record.insert("status", "active");
        record.remove("error");
        a.access.setTransfer(blob, record);
        QVERIFY(Fixture::drive(a, blob, [](const QJsonObject& r) { return text(r, "status") == "complete"; }));
        // The put of index 2 learnt the server held all five chunks.
        QCOMPARE(indices(f.g.server.hooks().requests("blob_put")), (QList<qint64>{2}));
        QCOMPARE(f.g.server.hooks().requests("blob_finish").size(), 1);
    }

    // Replies that must not move the record, and the ones that may.
    void replyFaults_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("seen"); // "phase/next" of a record written on the way, or empty

        // The file in these rows has 70,000 bytes and so three chunks. After a put of index i, a
        // usable "next" is a whole number from i + 1 to 3; for the first put the rows try no
        // number, -1, 4, 0 and 1.5. After a begin, 3 is a valid answer too and means that nothing
        // is left to send.
        const QJsonObject ok{{"ok", true}};
        QJsonObject r;
        QTest::newRow("put without next") << "blob_put" << ok << "failed" << "invalid_progress" << "";
        // Starting again from the bare success for each reply keeps fields of the row before out
        // of it.
        r = ok; r.insert("next", -1);
        QTest::newRow("put answers negative") << "blob_put" << r << "failed" << "invalid_progress" << "";
        r = ok; r.insert("next", 4);
        QTest::newRow("put answers past the chunks") << "blob_put" << r << "failed" << "invalid_progress" << "";
        r = ok; r.insert("next", 0);
        QTest::newRow("put does not advance") << "blob_put" << r << "failed" << "invalid_progress" << "";
        r = ok; r.insert("next", 1.5);
        QTest::newRow("put answers a fraction") << "blob_put" << r << "failed" << "invalid_progress" << "";
        // Two ahead is taken; the next put (index 2) repeats that count and stands still.
        r = ok; r.insert("next", 2);
        QTest::newRow("put two ahead") << "blob_put" << r << "failed" << "invalid_progress" << "put/2";
        r = ok; r.insert("next", "1");
        QTest::newRow("begin answers text") << "blob_begin" << r << "failed" << "invalid_progress" << "";
        // Straight to finish; the server, whose begin never ran, knows no such blob.
        r = ok; r.insert("next", 3);
        QTest::newRow("begin answers all chunks") << "blob_begin" << r << "failed" << "not_found" << "finish/3";
        r = ok; r.insert("complete", false);
        QTest::newRow("finish not complete") << "blob_finish" << r << "failed" << "integrity" << "";
        QTest::newRow("finish without complete") << "blob_finish" << ok << "failed" << "integrity" << "";
        // A refusal without an error code says nothing about the upload itself, so it counts as a
        // lost connection and pauses the record, where a code such as "not_found" fails it.
        QTest::newRow("empty code") << "blob_begin" << QJsonObject{{"ok", false}} << "paused" << "connection" << "";
    }
    void replyFaults()
    {
        QFETCH(QString, op);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(QString, seen);
        Fixture f;
        QVERIFY(f.ok);
        DirectPeer& a = f.g.alice;
        f.g.server.hooks().setReply(op, reply);
        // Drops failures noted while the fixture was being set up, which the check at the end
        // would otherwise blame on this upload.
        a.failed.clear();
        const QString blob = a.client.sendAttachment(false, f.g.bob.uid, f.file(pattern(70000)), QString(), {}, QString());
        QVERIFY(!blob.isEmpty());
        PhaseLog log(a.client, blob);
        QVERIFY(Fixture::settles(a, blob));
        const QJsonObject record = a.client.transferRecord(blob);
        QCOMPARE(text(record, "status"), status);
        QCOMPARE(text(record, "error"), error);
        // A state such as "put/2" may be overwritten before the record settles, so it is looked
        // for among all the records the log has kept, written as phase, slash and next.
        if (!seen.isEmpty()) {
            bool found = false;
            for (const QJsonObject& r : log.records)
                found = found || text(r, "phase") + u'/' + QString::number(r.value("next").toInteger()) == seen;
            QVERIFY2(found, qPrintable(seen));
        }
        // Begin claimed that all three chunks were held, so the client may not send a single one,
        // although the server has none.
        if (seen == "finish/3")
            QVERIFY(f.g.server.hooks().requests("blob_put").isEmpty());
        // The transfer list shows the state; nothing pops up, and no message went out.
        QVERIFY(a.failed.isEmpty());
        QVERIFY(f.g.server.hooks().requests("send").isEmpty());
        // Neither a malformed reply nor a failed upload may cost the account its session.
        QVERIFY(a.client.hasSession());
    }

    // A terminal refusal of the message fails the record with the message's code; a retry of the
    // record uploads nothing again, re-queues the message under the same id and completes.
    void publicationFailsAndRetries()
    {
        Fixture f;
        QVERIFY(f.ok);
        DirectPeer& a = f.g.alice;
        f.g.server.hooks().setReply("send", {{"ok", false}, {"error", "not_friends"}});
        const QString blob = a.client.sendAttachment(false, f.g.bob.uid, f.file(pattern(70000)), QString(), {}, QString());
        QVERIFY(!blob.isEmpty());
        QVERIFY(Fixture::drive(a, blob, [](const QJsonObject& r) { return text(r, "status") == "failed"; }));
        QJsonObject record = a.client.transferRecord(blob);
        QCOMPARE(text(record, "error"), QStringLiteral("not_friends"));
        QCOMPARE(text(record, "phase"), QStringLiteral("publication"));
        const QString id = text(record, "id");
        // The message in the sender's own history has to fail along with the transfer, because the
        // retry below re-queues this very message.
        QCOMPARE(text(a.record(a.uid, id), "status"), QStringLiteral("failed"));

        f.g.server.hooks().reset();
        // Turns the failed record into a retry by hand: a new run id, status "queued", and the
        // phase back at "begin" but not at "stage". The message id stays as it is, which ties the
        // retry to the message already in the history.
        record.insert("run", QUuid::createUuid().toString(QUuid::WithoutBraces));
        record.insert("status", "queued");
        record.insert("phase", "begin");
        record.insert("retry", true);
        record.remove("error");
        a.access.setTransfer(blob, record);
        PhaseLog log(a.client, blob);
        QVERIFY(Fixture::drive(a, blob, [](const QJsonObject& r) { return text(r, "status") == "complete"; }));
        // "put" is absent because begin reports that the server still holds every chunk. The
        // finish is repeated on a blob that is already finished and has to succeed a second time.
        QCOMPARE(log.phases, (QStringList{"begin", "finish", "publish", "publication"}));
        QVERIFY(!a.client.transferRecord(blob).contains("retry"));
        QVERIFY(f.g.server.hooks().requests("blob_put").isEmpty());
        QCOMPARE(f.g.server.hooks().requests("send").size(), 1);
        QCOMPARE(text(f.g.server.hooks().requests("send").at(0), "id"), id);
        int copies = 0;
        // The comparison adds 1 for each message with this id. A total of 2 would mean that the
        // retry had stored a second message beside the failed one.
        for (const QJsonValue& v : a.client.accountStore().value("messages").toArray())
            copies += text(v.toObject(), "id") == id;
        QCOMPARE(copies, 1);
        QCOMPARE(text(a.record(a.uid, id), "status"), QStringLiteral("accepted"));
        QVERIFY(FriendPair::sync(f.g.bob));
        QCOMPARE(f.g.bob.record(a.uid, id).value("attachment").toObject().value("blob").toString(), blob);
    }

    // The server's own checks, asked directly: each refusal keeps the caller signed in.
    void serverRefusals_data()
    {
        QTest::addColumn<QString>("caller");  // "alice", "bob" or "carol"
        QTest::addColumn<QString>("setup");   // what the row changes first
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("error");

        // Strings that begin with % name values which exist only once a fixture is running;
        // serverRefusals swaps them in. This put is valid when Alice sends it: chunk 1 of her held
        // blob, the next one due. The rows built on it change a field or the caller.
        const QJsonObject put{{"op", "blob_put"}, {"blob", "%held"}, {"index", 1}, {"box", "%box1"}, {"sha256", "%sum1"}};
        QJsonObject r;
        QTest::newRow("stranger's scope") << "alice" << "" << QJsonObject{{"op", "blob_begin"}, {"scope", "%stranger"}} << "forbidden";
        QTest::newRow("blocked scope") << "alice" << "bob blocks alice" << QJsonObject{{"op", "blob_begin"}} << "forbidden";
        QTest::newRow("plain member without memberFiles") << "carol" << "" << QJsonObject{{"op", "blob_begin"}, {"group", true}, {"scope", "%gid"}} << "files_disabled";
        QTest::newRow("not a member") << "alice" << "carol's own group" << QJsonObject{{"op", "blob_begin"}, {"group", true}, {"scope", "%gid"}} << "not_member";
        // Consistent in everything but the limit: 5,000,001 bytes take 20 chunks of 262,144, and
        // 20 tags of 16 bytes add 320. The refusal must therefore come from the size limit and not
        // from the arithmetic.
        QTest::newRow("too large") << "alice" << "" << QJsonObject{{"op", "blob_begin"}, {"plainBytes", 5000001}, {"chunkBytes", 262144}, {"chunks", 20}, {"size", 5000001 + 320}} << "blob_too_large";
        // 40,000 bytes in chunks of 32,768 make 2 chunks, not 3.
        QTest::newRow("chunk count off") << "alice" << "" << QJsonObject{{"op", "blob_begin"}, {"chunks", 3}} << "invalid_input";
        QTest::newRow("re-begin, other parameters") << "alice" << "" << QJsonObject{{"op", "blob_begin"}, {"blob", "%held"}, {"id", "other-message"}} << "blob_conflict";
        QTest::newRow("re-begin by another account") << "bob" << "" << QJsonObject{{"op", "blob_begin"}, {"blob", "%held"}, {"scope", "%alice"}} << "blob_conflict";
        r = put; r.insert("blob", "%held");
        QTest::newRow("put into another's blob") << "bob" << "" << r << "forbidden";
        // 100 bytes, where chunk 1 has to be 40,000 - 32,768 + 16 = 7,248 bytes long.
        r = put; r.insert("box", "%short");
        QTest::newRow("put, wrong length") << "alice" << "" << r << "invalid_input";
        r = put; r.insert("sha256", "%sum0");
        QTest::newRow("put, wrong sha256") << "alice" << "" << r << "invalid_input";
        r = put; r.insert("sha256", "%SUM1");
        QTest::newRow("put, upper-case sha256") << "alice" << "" << r << "invalid_input";
        r = put; r.insert("index", 2);
        QTest::newRow("put, index past the count") << "alice" << "" << r << "invalid_input";
        QTest::newRow("put, unknown blob") << "alice" << "" << QJsonObject{{"op", "blob_put"}, {"blob", QString(32, u'e')}, {"index", 0}, {"box", "%box1"}, {"sha256", "%sum1"}} << "not_found";
        // Alice's held blob of 40,000 bytes and this one of 70,000 come to 110,000. Either would
        // fit the quota alone, so the row shows that an unfinished upload counts towards it.
        QTest::newRow("quota") << "alice" << "quota of 100,000 bytes" << QJsonObject{{"op", "blob_begin"}, {"plainBytes", 70000}, {"chunks", 3}, {"size", 70048}} << "quota_exceeded";
        // A message may name a blob only if the blob is finished, belongs to the sender, and was
        // begun for the same message id and the same kind of conversation. This row and the three
        // after it break one of these conditions each.
        QTest::newRow("send names an unfinished blob") << "alice" << "" << QJsonObject{{"op", "send"}, {"blob", "%held"}} << "blob_unavailable";
        QTest::newRow("send names another's blob") << "bob" << "finish" << QJsonObject{{"op", "send"}, {"peer", "%alice"}, {"blob", "%held"}} << "blob_unavailable";
        QTest::newRow("send names another message's blob") << "alice" << "finish" << QJsonObject{{"op", "send"}, {"id", "other-message"}, {"blob", "%held"}} << "blob_unavailable";
        QTest::newRow("group send names a private blob") << "alice" << "finish" << QJsonObject{{"op", "group_send"}, {"blob", "%held"}} << "blob_unavailable";
    }
    void serverRefusals()
    {
        QFETCH(QString, caller);
        QFETCH(QString, setup);
        QFETCH(QJsonObject, request);
        QFETCH(QString, error);
        Fixture f;
        QVERIFY(f.ok);
        GroupPeers& g = f.g;
        DirectPeer& who = caller == "alice" ? g.alice : caller == "bob" ? g.bob : g.carol;
        DirectPeer stranger(g.server, QStringLiteral("dave"));

        // Alice's upload of a two-chunk file for Bob, chunk 0 held.
        const QString held = QString(32, u'a');
        const QString messageId = QStringLiteral("m-1");
        const qint64 plain = 40000;
        // The server takes chunks without opening them, so filler bytes will do as long as the
        // lengths are right, tag included: 32,784 for the full chunk and 7,248 for the last.
        QByteArray chunks[2] = {QByteArray(32768 + 16, '\x11'), QByteArray(plain - 32768 + 16, '\x22')};
        QJsonObject begin{{"op", "blob_begin"}, {"blob", held}, {"storage", "file-v2"}, {"plainBytes", plain},
                          {"chunkBytes", 32768}, {"group", false}, {"scope", g.bob.uid}, {"id", messageId},
                          {"chunks", 2}, {"size", plain + 32}};
        // "next" is the number of chunks held, which is also the index due next: 0 after the
        // begin, 1 once chunk 0 is in.
        QCOMPARE(call(g.alice, begin).value("next").toInteger(), 0);
        QCOMPARE(call(g.alice, {{"op", "blob_put"}, {"blob", held}, {"index", 0},
                                {"box", QString::fromLatin1(chunks[0].toBase64())}, {"sha256", sha256Hex(chunks[0])}})
                     .value("next").toInteger(), 1);

        // The setups come after Alice's begin, which a block would have refused as well, and
        // before the % values are collected, because Carol's own group replaces g.gid.
        if (setup == "bob blocks alice")
            Contacts::block(g.server.state(), g.bob.uid, g.alice.uid);
        if (setup == "quota of 100,000 bytes")
            Blobs::limits(g.server.state()).quotaBytes = 100000;
        if (setup == "carol's own group")
            g.gid = GroupFixture::make(g.server, g.carol.uid, {g.bob.uid});
        if (setup == "finish") {
            QCOMPARE(call(g.alice, {{"op", "blob_put"}, {"blob", held}, {"index", 1},
                                    {"box", QString::fromLatin1(chunks[1].toBase64())}, {"sha256", sha256Hex(chunks[1])}})
                         .value("next").toInteger(), 2);
            // The digest of a finish is the SHA-256 over the raw 32-byte digests of the chunks in
            // index order, not over the chunk bytes, and it travels as hex.
            QCryptographicHash digest(QCryptographicHash::Sha256);
            for (const QByteArray& c : chunks)
                digest.addData(QCryptographicHash::hash(c, QCryptographicHash::Sha256));
            QCOMPARE(call(g.alice, {{"op", "blob_finish"}, {"blob", held}, {"digest", QString::fromLatin1(digest.result().toHex())}})
                         .value("complete"), QJsonValue(true));
        }

        // The row's request over a valid base of its op.
        QJsonObject full;
        // The base has to be acceptable on its own, so that the refusal comes from what the row
        // changes. A begin gets a new blob id, or it would count as a repeat of Alice's upload;
        // rows that want this name %held. Put rows bring all their fields, so for them the base
        // stays empty.
        const QString op = text(request, "op");
        if (op == "blob_begin") {
            full = begin;
            full.insert("blob", QString(32, u'b'));
        } else if (op == "send") {
            full = {{"peer", g.bob.uid}, {"id", messageId}, {"box", "c2VhbGVk"}};
        } else if (op == "group_send") {
            full = {{"gid", g.gid}, {"id", messageId}, {"epoch", GroupPeers::listed(g.alice, g.gid).value("epoch")},
                    {"boxes", QJsonObject{{g.alice.uid, "c2VhbGVk"}, {g.bob.uid, "c2VhbGVk"}, {g.carol.uid, "c2VhbGVk"}}}};
        }
        const QMap<QString, QString> values{{"%held", held},
                                            {"%stranger", stranger.uid},
                                            {"%alice", g.alice.uid},
                                            {"%gid", g.gid},
                                            {"%box1", QString::fromLatin1(chunks[1].toBase64())},
                                            {"%short", QString::fromLatin1(chunks[1].left(100).toBase64())},
                                            {"%sum0", sha256Hex(chunks[0])},
                                            {"%sum1", sha256Hex(chunks[1])},
                                            {"%SUM1", sha256Hex(chunks[1]).toUpper()}};
        // The row's fields are laid over the base and win where both set one. Only whole strings
        // at the top level are swapped: "other-message" is not in the table and passes unchanged.
        for (auto it = request.begin(); it != request.end(); ++it)
            full.insert(it.key(), it.value().isString() && values.contains(it.value().toString())
                                      ? QJsonValue(values.value(it.value().toString()))
                                      : it.value());

        const QJsonObject answer = call(who, full);
        QCOMPARE(text(answer, "error"), error);
        QVERIFY(who.client.hasSession());
        QVERIFY(!who.access.uid().isEmpty());
        // Nothing of the refused request reached the store.
        QCOMPARE(Blobs::find(g.server.state(), held).value("sums").toArray().size(), setup == "finish" ? 2 : 1);
    }
};

QTEST_GUILESS_MAIN(TestBlobs)
#include "tst_blobs.moc"
