/*
 * Drives picture transfers from a sending client through an in-process test server to one or more
 * target devices, and checks the sender's transfer record, the requests the server saw and the
 * bytes the devices got. A test builds a `Sending`, stages a picture with `send`, then pumps the
 * sender until the record reaches the state it waits for. The receiving side is either a `Taker`,
 * which polls, acknowledges and fetches as a device would, or a set of scripted replies to
 * `relay_open` and `relay_put`. Scripted replies have to be set before the send, so that the first
 * step already meets them. Where deadlines are compared exactly, a `TestClock` created before the
 * `Sending` holds the time still.
 */
#include "attachments/transferstate.h"
#include "core/chatclient.h"
#include "core/messagebox.h"
#include "tests/support/friendpair.h"
#include "tests/support/peercall.h"
#include "tests/support/pictures.h"
#include "tests/support/relaypeer.h"
#include "tests/support/testclock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Picture bytes per chunk. An 80000-byte picture makes three chunks of 32768, 32768 and 14464
// bytes; a 40000-byte one makes two.
constexpr qint64 C = 32768;

// A missing member or one that is not a string gives an empty string, so comparing with an empty
// string also covers "not there".
QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// Alice sends Bob pictures, which go over the relay; each of Bob's devices is a relay target.
struct Sending {
    FriendPair p;
    QTemporaryDir files;
    // A constructor cannot use QVERIFY to stop the test, so the outcome is kept here and each test
    // checks it before going on.
    bool ok = false;

    // Extra devices join before the first refresh, so that Alice's rows of them are current.
    explicit Sending(const std::function<void(Sending&)>& devices = {})
    {
        // The callback gets the object under construction as its argument, because the caller's
        // own variable is not initialised yet. Members are built before this body runs, so `p` and
        // its server can already be used.
        if (devices)
            devices(*this);
        ok = p.ready();
    }

    // Returns the blob id, or an empty string if the picture could not be written, so callers
    // check for empty before using it. The file name comes from the size alone: a second send of
    // the same size overwrites the first file, and `endToEnd` finds its picture again as
    // photo80000.png.
    QString send(int bytes)
    {
        const QString path = files.filePath(QStringLiteral("photo%1.png").arg(bytes));
        QFile f(path);
        // Padding a small encoded image to an exact length is what lets a test choose its chunk
        // count.
        const QByteArray png = Pictures::paddedPng(Pictures::encode(Pictures::noise(8, 8)), bytes);
        if (!f.open(QIODevice::WriteOnly) || f.write(png) != png.size())
            return {};
        // Closing flushes the buffered bytes, so the whole picture is on disk before the client is
        // given its path.
        f.close();
        return p.alice.client.sendAttachment(false, p.bob.uid, path, QString(), {}, QString());
    }
    QJsonObject record(const QString& blob) const { return p.alice.client.transferRecord(blob); }
    QJsonArray targets(const QString& blob) const { return record(blob).value(QStringLiteral("targets")).toArray(); }
    // Pumps Alice until `done` holds, serving the target devices in between when given.
    bool drive(const QString& blob, const std::function<bool(const QJsonObject&)>& done,
               const std::function<void()>& serve = {}, int ms = 30000)
    {
        // The record is judged only while the pump is idle, so `done` does not see a step half
        // finished. Each round pumps first and serves second, and qWaitFor runs the event loop
        // between rounds, which lets replies arrive. The result is false when `ms` runs out first.
        return QTest::qWaitFor(
            [&] {
                p.alice.client.pumpTransfers();
                if (serve)
                    serve();
                return !p.alice.access.transferPumpBusy() && done(record(blob));
            },
            ms);
    }
    // Staged and its first relay step sent.
    bool firstStep(const QString& blob)
    {
        // Looks for any `relay_open` the server has recorded and does not ask whether the pump is
        // idle. The reply to that open may still be on its way on return, which is why callers
        // follow up with a QTRY check or `drive`.
        return QTest::qWaitFor(
            [&] {
                p.alice.client.pumpTransfers();
                return text(record(blob), "phase") == QLatin1String("relay")
                       && !p.server.hooks().requests(QStringLiteral("relay_open")).isEmpty();
            },
            30000);
    }
    // Reads one chunk as it lies in the sender's upload spool, which is what the devices are
    // expected to receive. Gives an empty array if the spool cannot be opened.
    QByteArray spoolChunk(const QString& blob, qint64 index, qint64 size)
    {
        QFile f(p.alice.access.storePath() + u'.' + blob + QStringLiteral(".upload"));
        // Each stored chunk takes 16 bytes more than its picture bytes, so offsets grow by 32784:
        // chunk 2 of an 80000-byte picture starts at 65568.
        if (!f.open(QIODevice::ReadOnly) || !f.seek(index * (C + 16)))
            return {};
        // The last chunk is short: for index 2 of 80000 bytes, 80000 - 65536 = 14464, plus 16
        // makes 14480 bytes to read.
        return f.read(qMin(C, size - index * C) + 16);
    }
};

// A target device taking what is offered to it, one chunk per call.
struct Taker {
    // Held by reference, so the device has to outlive its Taker.
    DirectPeer& device;
    // Chunks by rid, in index order. The list's length doubles as the index of the next chunk to
    // ask for.
    QHash<QString, QList<QByteArray>> received;
    QHash<QString, QJsonObject> offers;

    // The acknowledgement goes out before the fetch and names how many chunks are already held, so
    // a chunk fetched in one call is acknowledged in the next. Three chunks therefore take at
    // least four calls, with acknowledgements of 0, 1, 2 and 3.
    void serve()
    {
        const QJsonObject polled = PeerCall::viaClient(device, {{"op", "relay_poll"}});
        for (const QJsonValue& v : polled.value("offers").toArray()) {
            const QJsonObject offer = v.toObject();
            const QString rid = text(offer, "rid");
            offers.insert(rid, offer);
            QList<QByteArray>& have = received[rid];
            PeerCall::viaClient(device, {{"op", "relay_ack"}, {"rid", rid}, {"next", have.size()}});
            // With everything held there is nothing left to fetch, but the acknowledgement above
            // has already told the relay the full count.
            if (have.size() == offer.value("chunks").toInteger())
                continue;
            const QJsonObject got = PeerCall::viaClient(device, {{"op", "relay_get"}, {"rid", rid}, {"index", have.size()}});
            // A reply without data leaves the list as it is, so the next call asks for the same
            // index again.
            if (got.contains("data"))
                have.append(QByteArray::fromBase64(got.value("data").toString().toLatin1()));
        }
    }
};

QJsonObject ok(QJsonObject members = {})
{
    members.insert("ok", true);
    return members;
}

// An empty code leaves the "error" member out altogether, which scripts a refusal that gives no
// reason.
QJsonObject refused(const QString& code)
{
    return code.isEmpty() ? QJsonObject{{"ok", false}} : QJsonObject{{"ok", false}, {"error", code}};
}

}

// QVERIFY and QCOMPARE return only from the function they stand in. That is why the helpers above
// report through a bool or an empty value and the checks are made in the test bodies.
class TestRelaySend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A three-chunk picture to Bob's two devices and Alice's laptop, through the real relay.
    void endToEnd()
    {
        // Declared outside the callback that fills them, because the devices are needed for the
        // whole test.
        std::unique_ptr<RelayPeer> phone;
        std::unique_ptr<DirectPeer> laptop;
        Sending s([&](Sending& s) {
            phone = std::make_unique<RelayPeer>(s.p.server, s.p.bob);
            laptop = std::make_unique<DirectPeer>(s.p.server, s.p.alice);
            (void)s.p.alice.access.trustKey(s.p.bob.uid, phone->device.key);
        });
        QVERIFY(s.ok);
        const qint64 size = 80000;
        Taker takers[] = {{s.p.bob, {}, {}}, {phone->device, {}, {}}, {*laptop, {}, {}}};
        for (Taker& t : takers)
            t.serve(); // online, nothing offered yet
        const QString blob = s.send(int(size));
        QVERIFY(!blob.isEmpty());
        QVERIFY(s.firstStep(blob));
        // Bob's first device, his phone and Alice's laptop. The device Alice sends from is not a
        // target of its own transfer.
        QCOMPARE(s.targets(blob).size(), 3);
        // Online but not yet acknowledged: not ready.
        QTRY_COMPARE(text(s.record(blob), "error"), QStringLiteral("relay_wait"));
        QCOMPARE(text(s.record(blob), "status"), QStringLiteral("paused"));

        // Only now do the takers serve again, and their acknowledgements are what lets the waiting
        // transfer move on.
        QVERIFY(s.drive(blob, [](const QJsonObject& r) { return text(r, "status") == QLatin1String("complete"); },
                        [&] {
                            for (Taker& t : takers)
                                t.serve();
                        }));
        const QJsonObject done = s.record(blob);
        QCOMPARE(done.value("next").toInteger(), 3);
        QVERIFY(!done.contains("error"));
        QStringList uids;
        for (const QJsonValue& v : done.value("targets").toArray()) {
            const QJsonObject target = v.toObject();
            QVERIFY(target.value("done").toBool());
            uids.append(text(target, "uid"));
            Taker* taker = nullptr;
            // Matched by device key, so the check does not depend on the order of the record's
            // targets.
            for (Taker& t : takers)
                if (t.device.key == text(target, "key"))
                    taker = &t;
            QVERIFY(taker);
            const QList<QByteArray> chunks = taker->received.value(text(target, "rid"));
            QCOMPARE(chunks.size(), 3);
            // Each device must hold the spool's bytes unchanged, 16 extra bytes per chunk
            // included. The spool is read after completion here, so it still has to exist at that
            // point.
            for (int i = 0; i < 3; ++i)
                QCOMPARE(chunks.at(i), s.spoolChunk(blob, i, size));
        }
        QCOMPARE(uids.count(s.p.alice.uid), 1);
        QCOMPARE(uids.count(s.p.bob.uid), 2);

        // The envelope as the phone opens it, sealed once: every open of its rid carried it.
        const QJsonObject target = [&] {
            for (const QJsonValue& v : done.value("targets").toArray())
                if (text(v.toObject(), "key") == phone->device.key)
                    return v.toObject();
            return QJsonObject();
        }();
        for (const QJsonObject& open : s.p.server.hooks().requests("relay_open"))
            if (text(open, "rid") == text(target, "rid"))
                QCOMPARE(text(open, "box"), text(target, "box"));
        // Opened with Alice's public key and the phone's own device key, as the receiving device
        // would do it.
        const QJsonObject envelope = MessageBox::openRelay(text(target, "box"), QByteArray::fromBase64(s.p.alice.key.toLatin1()),
                                                           phone->device.access.deviceKey());
        QCOMPARE(text(envelope, "purpose"), QStringLiteral("zendra.media.v1"));
        QCOMPARE(text(envelope, "to"), s.p.bob.uid);
        QCOMPARE(text(envelope, "targetKey"), phone->device.key);
        QCOMPARE(text(envelope, "id"), text(done, "id"));
        QCOMPARE(envelope.value("manifest").toObject(), done.value("manifest").toObject());
        // The searches below look for this key, so it has to be a real value.
        QVERIFY(!text(envelope.value("manifest").toObject(), "key").isEmpty());

        // The file key and the picture's bytes never reach the server's state or a client's log.
        const QByteArray key = text(done.value("manifest").toObject(), "key").toLatin1();
        QFile picture(s.files.filePath(QStringLiteral("photo80000.png")));
        QVERIFY(picture.open(QIODevice::ReadOnly));
        const QByteArray sample = picture.readAll().mid(40000, 48);
        const QByteArray saved = QJsonDocument(s.p.server.state().toJson()).toJson();
        QVERIFY(!saved.contains(key));
        QVERIFY(!saved.contains(sample.toBase64()));
        for (DirectPeer* peer : {&s.p.alice, &s.p.bob, &phone->device}) {
            QFile log(peer->profile.path() + QStringLiteral("/client.log"));
            // A log that cannot be opened is read as empty, so a peer that wrote none passes.
            const QByteArray written = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
            QVERIFY(!written.contains(key));
            QVERIFY(!written.contains(sample));
        }
    }

    // Targets are served from "turn" on, one a step; once each waits, the record waits for the
    // earliest deadline. A self-chat with no other device completes at its first step.
    void turnsAndWaits()
    {
        TestClock clock;
        std::unique_ptr<RelayPeer> phone;
        std::unique_ptr<DirectPeer> laptop;
        Sending s([&](Sending& s) {
            phone = std::make_unique<RelayPeer>(s.p.server, s.p.bob);
            laptop = std::make_unique<DirectPeer>(s.p.server, s.p.alice);
            (void)s.p.alice.access.trustKey(s.p.bob.uid, phone->device.key);
        });
        QVERIFY(s.ok);
        // The reply has no "ready", so the three targets are all left waiting and no chunk is put.
        s.p.server.hooks().setReply("relay_open", ok({{"next", 0}}));
        const QString blob = s.send(40000);
        QVERIFY(!blob.isEmpty());
        QVERIFY(s.drive(blob, [&](const QJsonObject&) { return s.p.server.hooks().requests("relay_open").size() == 3; }));
        QTRY_VERIFY(s.p.alice.access.transferBackoff(blob) >= 0);
        QStringList opened;
        for (const QJsonObject& open : s.p.server.hooks().requests("relay_open"))
            opened.append(text(open, "rid"));
        QStringList order;
        for (const QJsonValue& v : s.targets(blob))
            order.append(text(v.toObject(), "rid"));
        // The first round visits the targets in the order the record lists them, each opened once.
        QCOMPARE(opened, order);
        // Three steps over three targets bring the turn round to the start again.
        QCOMPARE(s.record(blob).value("turn").toInteger(), 0);
        // With the clock frozen the three deadlines are equal, so the earliest is simply now plus
        // the not-ready delay.
        QCOMPARE(s.p.alice.access.transferBackoff(blob), clock.ms() + RelayPace::kNotReadyMs);

        // Written by hand because `send` addresses Bob, while this picture goes from a user to
        // itself.
        const QString own = [&] {
            const QString path = s.files.filePath(QStringLiteral("self.png"));
            QFile f(path);
            const QByteArray png = Pictures::paddedPng(Pictures::encode(Pictures::noise(8, 8)), 40000);
            return f.open(QIODevice::WriteOnly) && f.write(png) == png.size() ? path : QString();
        }();
        DirectPeer solo(s.p.server, QStringLiteral("solo"));
        QVERIFY(FriendPair::sync(solo));
        const QString self = solo.client.sendAttachment(false, solo.uid, own, QString(), {}, QString());
        QVERIFY(!self.isEmpty());
        // `drive` pumps Alice, so the solo client needs its own loop.
        QVERIFY(QTest::qWaitFor([&] {
            solo.client.pumpTransfers();
            return text(solo.client.transferRecord(self), "status") == QLatin1String("complete");
        }, 30000));
        QVERIFY(solo.client.transferRecord(self).value("targets").toArray().isEmpty());
        // Without targets the record still ends at its full chunk count: 40000 bytes are 32768 +
        // 7232, so two chunks.
        QCOMPARE(solo.client.transferRecord(self).value("next").toInteger(), 2);
    }

    // Per-chunk progress stays in memory: the store is rewritten at the record's milestones only,
    // while the transfer list hears of every chunk.
    void progressIsNotCommittedPerChunk()
    {
        Sending s;
        QVERIFY(s.ok);
        Taker bob{s.p.bob, {}, {}};
        bob.serve();
        // 100 bytes short of 32 full chunks, which still makes 32 with the last one short.
        const QString blob = s.send(32 * int(C) - 100);
        QVERIFY(!blob.isEmpty());
        QVERIFY(s.firstStep(blob));
        // The spies start after staging and the first open, so the signals from those are not
        // counted.
        QSignalSpy commits(&s.p.alice.client, &ChatClient::changed);
        QSignalSpy listed(&s.p.alice.client, &ChatClient::transfersChanged);
        QVERIFY(s.drive(blob, [](const QJsonObject& r) { return text(r, "status") == QLatin1String("complete"); },
                        [&] { bob.serve(); }, 60000));
        QCOMPARE(bob.received.value(text(s.targets(blob).at(0).toObject(), "rid")).size(), 32);
        // The limit is far below the 32 chunks, so a commit for each chunk would break it at once.
        QVERIFY2(commits.size() <= 6, qPrintable(QString::number(commits.size())));
        QVERIFY2(listed.size() >= 32, qPrintable(QString::number(listed.size())));
    }

    // A target no envelope can be sealed for fails at once, with nothing sent and no box kept
    // (a retry seals again); the other target is served to the end.
    void unsealableTarget()
    {
        Sending s;
        QVERIFY(s.ok);
        Taker bob{s.p.bob, {}, {}};
        bob.serve();
        const QString blob = s.send(40000);
        QVERIFY(!blob.isEmpty());
        // The record is changed between staging the send and the first pump, so the added target
        // is there before any step is driven.
        QJsonObject record = s.record(blob);
        QJsonArray targets = record.value("targets").toArray();
        const QString badRid = QStringLiteral("0123456789abcdef0123456789abcdef");
        targets.append(QJsonObject{{"uid", s.p.bob.uid}, {"key", "AAAA"}, {"rid", badRid}});
        record.insert("targets", targets);
        s.p.alice.access.setTransfer(blob, record);

        // The record ends "failed" although Bob's device gets everything: one failed target is
        // enough. It gets there only after the good target is done, as the loop below checks.
        QVERIFY(s.drive(blob, [](const QJsonObject& r) { return text(r, "status") == QLatin1String("failed"); },
                        [&] { bob.serve(); }));
        record = s.record(blob);
        QCOMPARE(text(record, "error"), QStringLiteral("invalid_state"));
        for (const QJsonValue& v : record.value("targets").toArray()) {
            const QJsonObject target = v.toObject();
            const bool bad = text(target, "rid") == badRid;
            QCOMPARE(target.value("failed").toBool(), bad);
            QCOMPARE(target.value("done").toBool(), !bad);
            QCOMPARE(target.contains("box"), !bad);
        }
        for (const QJsonObject& open : s.p.server.hooks().requests("relay_open"))
            QVERIFY(text(open, "rid") != badRid);
    }

    // One step against scripted relay answers: what the target and the record say after it, and
    // when the target is asked again (a deadline on the frozen core clock). With its only target
    // failed for good, the next step ends the record "failed".
    void replies_data()
    {
        // `open` and `put` are the scripted replies, and an empty `put` means none is scripted.
        // `next` is the target's position afterwards, and a `delayMs` of -1 leaves the deadline
        // unchecked. The picture has three chunks, so 0 to 3 are the positions an open can validly
        // name.
        QTest::addColumn<QJsonObject>("open");
        QTest::addColumn<QJsonObject>("put");
        QTest::addColumn<int>("steps");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<qint64>("delayMs");
        QTest::addColumn<int>("next");
        const QJsonObject none;
        QTest::newRow("next past the end") << ok({{"next", 4}, {"ready", true}}) << none << 1 << "failed" << "invalid_progress" << true << RelayPace::kAfterFailureMs << 0;
        QTest::newRow("next absent") << ok({{"ready", true}}) << none << 1 << "failed" << "invalid_progress" << true << RelayPace::kAfterFailureMs << 0;
        QTest::newRow("not ready") << ok({{"next", 0}}) << none << 1 << "paused" << "relay_wait" << false << RelayPace::kNotReadyMs << 0;
        // Position 3 means all chunks are there, but only "complete" finishes a target. The
        // position is taken over and the target is asked again later.
        QTest::newRow("ready at the end without complete") << ok({{"next", 3}, {"ready", true}}) << none << 1 << "paused" << "relay_wait" << false << RelayPace::kNotReadyMs << 3;
        // The position moves to 1, but no put is scripted or expected: the target is just opened
        // again after the buffered delay.
        QTest::newRow("buffered") << ok({{"next", 1}, {"ready", true}, {"buffered", true}}) << none << 1 << "active" << "" << false << RelayPace::kBufferedMs << 1;
        QTest::newRow("put accepted") << ok({{"next", 1}, {"ready", true}}) << ok({{"next", 2}}) << 1 << "active" << "" << false << RelayPace::kAfterPutMs << 2;
        QTest::newRow("put answered with the same next") << ok({{"next", 1}, {"ready", true}}) << ok({{"next", 1}}) << 1 << "active" << "" << false << RelayPace::kAfterPutMs << 1;
        // A put may leave the position where it was, as in the row above, but may not move it
        // back. The target keeps its old 0, not the 1 the open named.
        QTest::newRow("put answered below it") << ok({{"next", 1}, {"ready", true}}) << ok({{"next", 0}}) << 1 << "failed" << "invalid_progress" << true << RelayPace::kAfterFailureMs << 0;
        QTest::newRow("chunk_order once") << ok({{"next", 1}, {"ready", true}}) << refused("chunk_order") << 1 << "active" << "" << false << RelayPace::kReofferMs << 1;
        // The first refusal leads to a new offer of chunk 1; a second one for the same chunk ends
        // the target. That is why this row needs two steps.
        QTest::newRow("chunk_order twice for one chunk") << ok({{"next", 1}, {"ready", true}}) << refused("chunk_order") << 2 << "failed" << "invalid_progress" << true << RelayPace::kAfterFailureMs << 1;
        QTest::newRow("invalid_input twice for one chunk") << ok({{"next", 1}, {"ready", true}}) << refused("invalid_input") << 2 << "failed" << "invalid_progress" << true << RelayPace::kAfterFailureMs << 1;
        QTest::newRow("put refused otherwise") << ok({{"next", 1}, {"ready", true}}) << refused("relay_busy") << 1 << "paused" << "relay_busy" << false << RelayPace::kAfterFailureMs << 0;
        QTest::newRow("no relay on the server") << refused("unknown_operation") << none << 1 << "failed" << "relay_requires_upgrade" << true << RelayPace::kAfterFailureMs << 0;
        QTest::newRow("offline") << refused("relay_offline") << none << 1 << "paused" << "relay_offline" << false << RelayPace::kAfterFailureMs << 0;
        QTest::newRow("empty code") << refused("") << none << 1 << "paused" << "transport_closed" << false << RelayPace::kAfterFailureMs << 0;
        QTest::newRow("fatal code") << refused("forbidden") << none << 1 << "failed" << "forbidden" << true << RelayPace::kAfterFailureMs << 0;
        // Codes that pass elsewhere but end a relay target.
        for (const char* code : {"storage_error", "upload_busy", "backup_busy", "slow_mode"})
            QTest::newRow(code) << refused(code) << none << 1 << "failed" << code << true << RelayPace::kAfterFailureMs << 0;
        QTest::newRow("server_busy") << refused("server_busy") << none << 1 << "paused" << "server_busy" << false << RelayPace::kAfterFailureMs << 0;
        // One step marks the target done and the next ends the record, hence two steps.
        QTest::newRow("complete") << ok({{"next", 3}, {"ready", true}, {"complete", true}}) << none << 2 << "complete" << "" << false << qint64(-1) << 3;
    }
    void replies()
    {
        QFETCH(QJsonObject, open);
        QFETCH(QJsonObject, put);
        QFETCH(int, steps);
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(bool, failed);
        QFETCH(qint64, delayMs);
        QFETCH(int, next);
        TestClock clock;
        Sending s;
        QVERIFY(s.ok);
        s.p.server.hooks().setReply("relay_open", open);
        // Left unscripted when the row expects no put.
        if (!put.isEmpty())
            s.p.server.hooks().setReply("relay_put", put);
        const QString blob = s.send(80000);
        QVERIFY(!blob.isEmpty());
        const auto rid = [&] { return text(s.targets(blob).at(0).toObject(), "rid"); };
        // A step is over once it set its deadline on the clock as it stands (or ended the record).
        const auto stepped = [&] {
            return !s.p.alice.access.transferPumpBusy()
                   && (s.p.alice.access.relaySendDeadline(rid()) >= clock.ms()
                       || text(s.record(blob), "status") == QLatin1String("complete"));
        };
        QVERIFY(s.firstStep(blob));
        QTRY_VERIFY(stepped());
        // Starts at 1 because `firstStep` has already brought about the first step. The two
        // seconds must be longer than the delay of any row with a second step; otherwise the
        // target is not due and `stepped` holds on the old deadline.
        for (int step = 1; step < steps; ++step) {
            clock.advanceSeconds(2);
            QVERIFY(s.drive(blob, [&](const QJsonObject&) { return stepped(); }));
        }
        // The record can end a little after the step that failed its target, so the status is
        // waited for before the rest is compared.
        QTRY_COMPARE(text(s.record(blob), "status"), status);
        const QJsonObject record = s.record(blob);
        const QJsonObject target = record.value("targets").toArray().at(0).toObject();
        QCOMPARE(text(record, "status"), status);
        QCOMPARE(text(record, "error"), error);
        QCOMPARE(target.value("failed").toBool(), failed);
        QCOMPARE(target.value("next").toInteger(), next);
        if (delayMs >= 0)
            QCOMPARE(s.p.alice.access.relaySendDeadline(text(target, "rid")), clock.ms() + delayMs);
        // With a single target the record's own position is the target's.
        if (status != QLatin1String("complete"))
            QCOMPARE(record.value("next").toInteger(), next);
        // The relay's own course is neither logged nor shown; other refusals follow the usual rules.
        const QStringList quiet{QStringLiteral("relay_wait"), QStringLiteral("relay_offline"),
                                QStringLiteral("relay_requires_upgrade"), QString()};
        // An empty error counts as quiet too, since a transfer that goes well must not report a
        // failure. Rows whose put was refused are left out even when the record shows no error, as
        // with a first chunk_order.
        if (quiet.contains(error) && !put.contains("error"))
            QVERIFY2(s.p.alice.failed.isEmpty(), qPrintable(s.p.alice.lastFailure()));
    }

    // The put carries the chunk the open named, whichever chunk the step expected, read whole
    // from the spool at its offset; a spool that is gone fails the target instead.
    void putCarriesTheNamedChunk_data()
    {
        QTest::addColumn<int>("next");
        QTest::addColumn<bool>("spoolGone");
        QTest::newRow("the chunk the target was at") << 0 << false;
        QTest::newRow("a later one") << 1 << false;
        QTest::newRow("the short last one") << 2 << false;
        QTest::newRow("no spool") << 1 << true;
    }
    void putCarriesTheNamedChunk()
    {
        QFETCH(int, next);
        QFETCH(bool, spoolGone);
        TestClock clock;
        Sending s;
        QVERIFY(s.ok);
        // The put's chunk is read on a pool thread while its open is in flight: held there until
        // the spool is gone, whenever the step begins.
        const auto spoolSettled = std::make_shared<QSemaphore>();
        // A failing check returns early, and a reader still held at the gate would then block for
        // good. Declared after `s`, the guard runs before `s` is destroyed.
        const auto letReadsGo = qScopeGuard([spoolSettled] { spoolSettled->release(); });
        if (spoolGone)
            s.p.alice.access.setRelayPrefetchGate([spoolSettled] {
                // Taking the permit and giving it straight back means one release opens the gate
                // for every later read as well.
                spoolSettled->acquire();
                spoolSettled->release();
            });
        s.p.server.hooks().setReply("relay_open", ok({{"next", next}, {"ready", true}}));
        // Accepting the named chunk moves the position one on, so next = 2 ends at 3.
        s.p.server.hooks().setReply("relay_put", ok({{"next", next + 1}}));
        const QString blob = s.send(80000);
        QVERIFY(!blob.isEmpty());
        QTRY_COMPARE(text(s.record(blob), "phase"), QStringLiteral("relay"));
        // Read now, while the spool is sure to be there; the last row deletes it further down.
        const QByteArray chunk = s.spoolChunk(blob, next, 80000);
        // Checks the expected value itself before relying on it: 14480 bytes for the last chunk,
        // 32784 for the others.
        QCOMPARE(chunk.size(), next == 2 ? 80000 - 2 * C + 16 : C + 16);
        const QString rid = text(s.targets(blob).at(0).toObject(), "rid");
        if (spoolGone) {
            // The step is under way, its chunk's read begun, before the spool goes.
            s.p.alice.client.pumpTransfers();
            // Once the server has seen the open, the step is in flight and its read is held at the
            // gate. Removing the spool earlier would test a different case.
            QTRY_VERIFY(!s.p.server.hooks().requests("relay_open").isEmpty());
            QVERIFY(QFile::remove(s.p.alice.access.storePath() + u'.' + blob + QStringLiteral(".upload")));
            // Only after the removal may the read go on, so it is certain to find the file gone.
            spoolSettled->release();
            clock.advanceSeconds(2);
            QVERIFY(s.drive(blob, [&](const QJsonObject& r) { return text(r, "error") == QLatin1String("local_io"); }));
            QCOMPARE(s.p.server.hooks().requests("relay_put").size(), 0);
            QCOMPARE(s.targets(blob).at(0).toObject().value("failed").toBool(), true);
            // Counted from the advanced clock, since the step comes to its end after the two
            // seconds were added.
            QCOMPARE(s.p.alice.access.relaySendDeadline(rid), clock.ms() + 1500);
            return;
        }
        // A deadline at or after the frozen time shows that the step is over, so the put has been
        // answered and the record updated.
        QVERIFY(s.drive(blob, [&](const QJsonObject&) { return s.p.alice.access.relaySendDeadline(rid) >= clock.ms(); }));
        const QList<QJsonObject> puts = s.p.server.hooks().requests("relay_put");
        const QJsonObject target = s.targets(blob).at(0).toObject();
        // Exactly one put, so one step sends one chunk.
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.at(0).value("index").toInteger(), next);
        QCOMPARE(text(puts.at(0), "data").toLatin1(), chunk.toBase64());
        // The hash covers the raw spool bytes, the 16 extra ones included, and not their base64
        // text.
        QCOMPARE(text(puts.at(0), "sha256").toLatin1(), QCryptographicHash::hash(chunk, QCryptographicHash::Sha256).toHex());
        QCOMPARE(target.value("next").toInteger(), next + 1);
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop the waits depend on
// without needing a display. The .moc include below is required because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestRelaySend)
#include "tst_relaysend.moc"
