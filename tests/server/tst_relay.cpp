#include "server/contacts.h"
#include "server/relay.h"
#include "tests/support/grouppeers.h"
#include "tests/support/peercall.h"
#include "tests/support/relaypeer.h"
#include "tests/support/testclock.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QtTest>

#include <sodium.h>

namespace {

constexpr qint64 C = 32768;

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString newRid()
{
    QByteArray bytes(16, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return QString::fromLatin1(bytes.toHex());
}

QString outcome(const QJsonObject& reply)
{
    return PeerCall::outcome(reply);
}

// Alice relays files to Bob's second device ("phone"); Bob and Carol are her friends and plain
// members of her group.
struct Relayed {
    TestClock clock;
    GroupPeers g;
    RelayPeer phone{g.server, g.bob};
    bool ok = g.ready();

    struct File {
        QString rid;
        qint64 size = 0;
        QList<QByteArray> chunks; // encrypted chunks as the sender would put them
    };
    static File file(qint64 size)
    {
        File f{newRid(), size, {}};
        const qint64 count = std::max<qint64>(1, (size + C - 1) / C);
        for (qint64 i = 0; i < count; ++i) {
            QByteArray chunk(int(std::min(C, size - i * C) + 16), Qt::Uninitialized);
            randombytes_buf(chunk.data(), size_t(chunk.size()));
            f.chunks.append(chunk);
        }
        return f;
    }
    QJsonObject openRequest(const File& f, QJsonObject changes = {}) const
    {
        QJsonObject r{{"op", "relay_open"},
                      {"rid", f.rid},
                      {"group", false},
                      {"scope", g.bob.uid},
                      {"epoch", 0},
                      {"to", g.bob.uid},
                      {"targetKey", phone.device.key},
                      {"size", f.size},
                      {"chunks", f.chunks.size()},
                      {"chunkBytes", C},
                      {"box", "c2VhbGVkIG1lZGlhIGVudmVsb3Bl"}};
        for (auto it = changes.begin(); it != changes.end(); ++it)
            r.insert(it.key(), it.value());
        return r;
    }
    QJsonObject open(DirectPeer& sender, const File& f, QJsonObject changes = {})
    {
        return PeerCall::viaClient(sender, openRequest(f, changes));
    }
    QJsonObject open(const File& f) { return open(g.alice, f); }
    static QJsonObject putRequest(const File& f, qint64 index, const QByteArray* bytes = nullptr)
    {
        const QByteArray& data = bytes ? *bytes : f.chunks.at(index);
        return {{"op", "relay_put"}, {"rid", f.rid}, {"index", index}, {"data", QString::fromLatin1(data.toBase64())},
                {"sha256", hex(data)}};
    }
    QJsonObject put(const File& f, qint64 index) { return PeerCall::viaClient(g.alice, putRequest(f, index)); }
};

}

class TestRelay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // A file of four chunks from Alice to Bob's phone, chunk by chunk, as both ends run it.
    void wholeRelay()
    {
        Relayed r;
        QVERIFY(r.ok);
        const Relayed::File f = Relayed::file(3 * C + 100);
        QCOMPARE(outcome(r.open(f)), QStringLiteral("relay_offline"));

        const QJsonObject offer = r.phone.offer(f.rid);
        QCOMPARE(offer.value("from").toString(), r.g.alice.uid);
        QCOMPARE(offer.value("senderKey").toString(), r.g.alice.key);
        for (const char* member : {"group", "scope", "epoch", "size", "chunks", "chunkBytes", "box"})
            QCOMPARE(offer.value(member), r.openRequest(f).value(member));

        QJsonObject reply = r.open(f);
        QCOMPARE(outcome(reply), QStringLiteral("ok"));
        QCOMPARE(reply.value("ready").toBool(), false);
        QCOMPARE(outcome(r.phone.ack(f.rid, 0)), QStringLiteral("ok"));
        reply = r.open(f);
        QVERIFY(reply.value("ready").toBool());
        QCOMPARE(reply.value("next").toInteger(), 0);
        QCOMPARE(reply.value("buffered").toBool(), false);

        for (qint64 i = 0; i < 4; ++i) {
            QCOMPARE(outcome(r.phone.get(f.rid, i)), QStringLiteral("relay_wait"));
            reply = r.put(f, i);
            QCOMPARE(reply.value("next").toInteger(), i + 1);
            QCOMPARE(reply.value("complete").toBool(), false);
            QCOMPARE(r.open(f).value("next").toInteger(), i + 1);
            const QJsonObject got = r.phone.get(f.rid, i);
            QCOMPARE(QByteArray::fromBase64(got.value("data").toString().toLatin1()), f.chunks.at(i));
            QCOMPARE(got.value("index").toInteger(), i);
            QCOMPARE(got.value("sha256").toString(), hex(f.chunks.at(i)));
            QCOMPARE(outcome(r.phone.ack(f.rid, i + 1)), QStringLiteral("ok"));
            QCOMPARE(r.open(f).value("buffered").toBool(), false);
        }
        reply = r.open(f);
        QCOMPARE(reply.value("complete").toBool(), true);
        QCOMPARE(reply.value("next").toInteger(), 4);
        QVERIFY(r.phone.offer(f.rid).isEmpty());
        const QJsonObject below = r.phone.get(f.rid, 1);
        QCOMPARE(outcome(below), QStringLiteral("ok"));
        QVERIFY(!below.contains("data"));
        QCOMPARE(below.value("next").toInteger(), 4);

        // Still answered as complete for a while, also with the target gone offline.
        r.clock.advanceSeconds(3600);
        QCOMPARE(r.open(f).value("complete").toBool(), true);
    }

    // The session outlives its idle limit for the sender's reopen, which finds the target's ack
    // position; an ack may go down and the position follows it.
    void resumeAfterIdle()
    {
        Relayed r;
        QVERIFY(r.ok);
        const Relayed::File f = Relayed::file(5 * C);
        r.phone.poll();
        QCOMPARE(outcome(r.open(f)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.phone.ack(f.rid, 3)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.put(f, 3)), QStringLiteral("ok"));

        r.clock.advanceSeconds(11 * 60);
        QVERIFY(r.phone.offer(f.rid).isEmpty()); // idle: no longer offered, its buffer gone
        QCOMPARE(outcome(r.phone.get(f.rid, 3)), QStringLiteral("relay_wait"));
        QJsonObject reply = r.open(f);
        QCOMPARE(outcome(reply), QStringLiteral("ok"));
        QCOMPARE(reply.value("next").toInteger(), 3);
        QVERIFY(!r.phone.offer(f.rid).isEmpty());

        QCOMPARE(outcome(r.phone.ack(f.rid, 1)), QStringLiteral("ok"));
        QCOMPARE(r.open(f).value("next").toInteger(), 1);
        QCOMPARE(outcome(r.put(f, 1)), QStringLiteral("ok"));

        // A day later it is forgotten, and the same open starts it again.
        r.clock.advanceSeconds(25 * 3600);
        QVERIFY(!Relay::exists(r.g.server.state(), f.rid));
        r.phone.poll();
        QCOMPARE(r.open(f).value("next").toInteger(), 0);
    }

    // The sender puts ahead of the target up to the session's depth; a full buffer is "buffered"
    // to the sender's open and refuses a further chunk until the target acknowledges one.
    void senderRunsAhead()
    {
        Relayed r;
        QVERIFY(r.ok);
        const int depth = Relay::limits(r.g.server.state()).depth;
        QCOMPARE(depth, 8);
        const Relayed::File f = Relayed::file(12 * C);
        r.phone.poll();
        QCOMPARE(outcome(r.open(f)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.phone.ack(f.rid, 0)), QStringLiteral("ok"));
        for (qint64 i = 0; i < 3; ++i)
            QCOMPARE(r.put(f, i).value("next").toInteger(), i + 1);
        QJsonObject reply = r.open(f);
        QCOMPARE(reply.value("next").toInteger(), 3);
        QCOMPARE(reply.value("buffered").toBool(), false);
        QCOMPARE(reply.value("ready").toBool(), true);

        for (qint64 i = 0; i < 2; ++i) {
            QCOMPARE(r.phone.take(f.rid, i), f.chunks.at(i));
            QCOMPARE(outcome(r.phone.ack(f.rid, i + 1)), QStringLiteral("ok"));
        }
        QCOMPARE(Relay::bufferedBytes(r.g.server.state()), C + 16);
        for (qint64 i = 3; i < 2 + depth; ++i)
            QCOMPARE(outcome(r.put(f, i)), QStringLiteral("ok"));
        reply = r.open(f);
        QCOMPARE(reply.value("buffered").toBool(), true);
        QCOMPARE(reply.value("next").toInteger(), 2 + depth);
        QCOMPARE(outcome(r.put(f, 2 + depth)), QStringLiteral("relay_busy"));
        QCOMPARE(Relay::bufferedBytes(r.g.server.state()), depth * (C + 16));

        QCOMPARE(outcome(r.phone.ack(f.rid, 3)), QStringLiteral("ok"));
        QCOMPARE(r.open(f).value("buffered").toBool(), false);
        QCOMPARE(outcome(r.put(f, 2 + depth)), QStringLiteral("ok"));
        for (qint64 i = 3; i <= 2 + depth; ++i) // in order, each as put
            QCOMPARE(r.phone.take(f.rid, i), f.chunks.at(i));
    }

    // A get of a chunk not put yet waits for it: the put of another connection meanwhile answers
    // it with the chunk; with nothing put it still ends, as "relay_wait".
    void getWaitsForThePut()
    {
        Relayed r;
        QVERIFY(r.ok);
        const Relayed::File f = Relayed::file(2 * C);
        r.phone.poll();
        QCOMPARE(outcome(r.open(f)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.phone.ack(f.rid, 0)), QStringLiteral("ok"));
        QString put;
        QObject putting; // dies with the locals the put uses, should a check give up first
        QTimer::singleShot(50, &putting, [&] { put = outcome(r.put(f, 0)); });
        QCOMPARE(r.phone.take(f.rid, 0), f.chunks.at(0));
        QTRY_COMPARE(put, QStringLiteral("ok"));
        QCOMPARE(outcome(r.phone.get(f.rid, 1)), QStringLiteral("relay_wait"));
    }

    // A target that comes back with part of the file resumes inside the buffer; one that lost
    // chunks it had acknowledged gets them put again, from its new position on.
    void receiverResumesMidBuffer()
    {
        Relayed r;
        QVERIFY(r.ok);
        const Relayed::File f = Relayed::file(6 * C);
        r.phone.poll();
        QCOMPARE(outcome(r.open(f)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.phone.ack(f.rid, 0)), QStringLiteral("ok"));
        for (qint64 i = 0; i < 5; ++i)
            QCOMPARE(outcome(r.put(f, i)), QStringLiteral("ok"));

        QCOMPARE(outcome(r.phone.ack(f.rid, 2)), QStringLiteral("ok"));
        const QJsonObject below = r.phone.get(f.rid, 1);
        QVERIFY(!below.contains("data"));
        QCOMPARE(below.value("next").toInteger(), 2);
        QCOMPARE(r.phone.take(f.rid, 4), f.chunks.at(4));
        QCOMPARE(r.phone.take(f.rid, 2), f.chunks.at(2));
        QCOMPARE(Relay::bufferedBytes(r.g.server.state()), 3 * (C + 16));

        QCOMPARE(outcome(r.phone.ack(f.rid, 1)), QStringLiteral("ok"));
        QCOMPARE(Relay::bufferedBytes(r.g.server.state()), 0);
        QCOMPARE(outcome(r.phone.get(f.rid, 2)), QStringLiteral("relay_wait"));
        QCOMPARE(r.open(f).value("next").toInteger(), 1);
        QCOMPARE(outcome(r.put(f, 2)), QStringLiteral("chunk_order"));
        QCOMPARE(outcome(r.put(f, 1)), QStringLiteral("ok"));
        QCOMPARE(r.phone.take(f.rid, 1), f.chunks.at(1));
    }

    // Buffered chunks are given back when the sender cancels or the target completes.
    void buffersFreed_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancel") << true;
        QTest::newRow("complete") << false;
    }
    void buffersFreed()
    {
        QFETCH(bool, cancel);
        Relayed r;
        QVERIFY(r.ok);
        const Relayed::File f = Relayed::file(3 * C + 5);
        r.phone.poll();
        QCOMPARE(outcome(r.open(f)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.phone.ack(f.rid, 0)), QStringLiteral("ok"));
        for (qint64 i = 0; i < 4; ++i)
            QCOMPARE(outcome(r.put(f, i)), QStringLiteral("ok"));
        QCOMPARE(Relay::bufferedBytes(r.g.server.state()), 3 * (C + 16) + 5 + 16);
        if (cancel)
            QCOMPARE(outcome(PeerCall::viaClient(r.g.alice, {{"op", "relay_cancel"}, {"rid", f.rid}})), QStringLiteral("ok"));
        else
            QCOMPARE(outcome(r.phone.ack(f.rid, 4)), QStringLiteral("ok"));
        QCOMPARE(Relay::bufferedBytes(r.g.server.state()), 0);
        QCOMPARE(Relay::exists(r.g.server.state(), f.rid), !cancel);
    }

    void refusals_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<QString>("code");
        QTest::newRow("stranger") << 0 << "forbidden";
        QTest::newRow("blocked") << 1 << "forbidden";
        QTest::newRow("group: target not a member") << 2 << "not_member";
        QTest::newRow("group: stale epoch") << 3 << "stale_epoch";
        QTest::newRow("group: plain member without files") << 4 << "relay_unavailable";
        QTest::newRow("target not an active device") << 5 << "invalid_input";
        QTest::newRow("the caller's own device") << 6 << "invalid_input";
        QTest::newRow("reopen with other members") << 7 << "invalid_input";
        QTest::newRow("reopen by another device") << 8 << "invalid_input";
        QTest::newRow("put by another device") << 9 << "forbidden";
        QTest::newRow("ack by the sender") << 10 << "forbidden";
        QTest::newRow("get by another device of the target") << 11 << "forbidden";
        QTest::newRow("index out of order") << 12 << "chunk_order";
        QTest::newRow("wrong length") << 13 << "invalid_input";
        QTest::newRow("wrong sha256") << 14 << "invalid_input";
        QTest::newRow("chunks not as computed") << 15 << "invalid_input";
        QTest::newRow("private with an epoch") << 16 << "invalid_input";
        QTest::newRow("cancel by the target") << 17 << "forbidden";
    }
    void refusals()
    {
        QFETCH(int, shape);
        QFETCH(QString, code);
        Relayed r;
        QVERIFY(r.ok);
        DirectPeer dave(r.g.server, QStringLiteral("dave"));
        DirectPeer aliceLaptop(r.g.server, r.g.alice);
        const Relayed::File f = Relayed::file(2 * C);
        r.phone.poll();
        const QString gid = r.g.gid;
        const qint64 epoch = GroupFixture::group(r.g.server, gid).value("epoch").toInteger();
        const QJsonObject inGroup{{"group", true}, {"scope", gid}, {"epoch", epoch}};
        const auto opened = [&] { return outcome(r.open(f)) == QLatin1String("ok"); };
        DirectPeer* caller = &r.g.alice;
        QJsonObject reply;
        switch (shape) {
        case 0: reply = r.open(r.g.alice, f, {{"to", dave.uid}, {"scope", dave.uid}, {"targetKey", dave.key}}); break;
        case 1:
            Contacts::block(r.g.server.state(), r.g.bob.uid, r.g.alice.uid);
            reply = r.open(f);
            break;
        case 2:
            GroupFixture::removeMember(r.g.server, gid, r.g.bob.uid);
            reply = r.open(r.g.alice, f, {{"group", true}, {"scope", gid}, {"epoch", epoch + 1}});
            break;
        case 3: reply = r.open(r.g.alice, f, {{"group", true}, {"scope", gid}, {"epoch", epoch + 1}}); break;
        case 4: caller = &r.g.carol; reply = r.open(r.g.carol, f, inGroup); break;
        case 5: reply = r.open(r.g.alice, f, {{"targetKey", r.g.carol.key}}); break;
        case 6: reply = r.open(r.g.alice, f, {{"to", r.g.alice.uid}, {"scope", r.g.bob.uid}, {"targetKey", r.g.alice.key}}); break;
        case 7:
            QVERIFY(opened());
            reply = r.open(r.g.alice, f, {{"size", 2 * C - 1}});
            break;
        case 8:
            QVERIFY(opened());
            caller = &aliceLaptop;
            reply = r.open(aliceLaptop, f);
            break;
        case 9:
            QVERIFY(opened());
            caller = &aliceLaptop;
            reply = PeerCall::viaClient(aliceLaptop, Relayed::putRequest(f, 0));
            break;
        case 10:
            QVERIFY(opened());
            reply = PeerCall::viaClient(r.g.alice, {{"op", "relay_ack"}, {"rid", f.rid}, {"next", 1}});
            break;
        case 11:
            QVERIFY(opened());
            QCOMPARE(outcome(r.put(f, 0)), QStringLiteral("ok"));
            caller = &r.g.bob;
            reply = PeerCall::viaClient(r.g.bob, {{"op", "relay_get"}, {"rid", f.rid}, {"index", 0}});
            break;
        case 12:
            QVERIFY(opened());
            reply = r.put(f, 1);
            break;
        case 13: {
            QVERIFY(opened());
            const QByteArray shortChunk = f.chunks.at(0).left(C);
            reply = PeerCall::viaClient(r.g.alice, Relayed::putRequest(f, 0, &shortChunk));
            break;
        }
        case 14: {
            QVERIFY(opened());
            QJsonObject request = Relayed::putRequest(f, 0);
            request.insert("sha256", hex(f.chunks.at(1)));
            reply = PeerCall::viaClient(r.g.alice, request);
            break;
        }
        case 15: reply = r.open(r.g.alice, f, {{"chunks", 3}}); break;
        case 16: reply = r.open(r.g.alice, f, {{"epoch", 1}}); break;
        case 17:
            QVERIFY(opened());
            caller = &r.phone.device;
            reply = r.phone.call({{"op", "relay_cancel"}, {"rid", f.rid}});
            break;
        }
        QCOMPARE(outcome(reply), code);
        // A refusal never ends the caller's session.
        QCOMPARE(outcome(PeerCall::viaClient(*caller, {{"op", "relay_poll"}})), QStringLiteral("ok"));
    }

    // Offers go to the one device named, with the sender as its session says; cancelling takes
    // the offer and the chunks away.
    void offersAndCancel()
    {
        Relayed r;
        QVERIFY(r.ok);
        RelayPeer otherPhone(r.g.server, r.g.bob);
        const Relayed::File f = Relayed::file(C);
        r.phone.poll();
        QCOMPARE(outcome(r.open(r.g.alice, f, {{"from", r.g.carol.uid}, {"senderKey", r.g.carol.key}})), QStringLiteral("ok"));
        const QJsonObject offer = r.phone.offer(f.rid);
        QCOMPARE(offer.value("from").toString(), r.g.alice.uid);
        QCOMPARE(offer.value("senderKey").toString(), r.g.alice.key);
        QVERIFY(otherPhone.offers().isEmpty());
        QCOMPARE(outcome(PeerCall::viaClient(r.g.bob, {{"op", "relay_poll"}})), QStringLiteral("ok"));
        QVERIFY(PeerCall::viaClient(r.g.bob, {{"op", "relay_poll"}}).value("offers").toArray().isEmpty());
        QCOMPARE(r.phone.offers().size(), 1); // repeated until complete

        QCOMPARE(outcome(r.put(f, 0)), QStringLiteral("ok"));
        QCOMPARE(outcome(PeerCall::viaClient(r.g.alice, {{"op", "relay_cancel"}, {"rid", f.rid}})), QStringLiteral("ok"));
        QCOMPARE(outcome(r.phone.get(f.rid, 0)), QStringLiteral("not_found"));
        QVERIFY(r.phone.offers().isEmpty());
        QCOMPARE(outcome(PeerCall::viaClient(r.g.alice, {{"op", "relay_cancel"}, {"rid", f.rid}})), QStringLiteral("ok"));
    }

    // The group conversation: an admin may relay to a member; files and chunks of 256 KiB go
    // framed; the total buffer is shared by every session.
    void groupFramedAndBufferCap()
    {
        Relayed r;
        QVERIFY(r.ok);
        RelayPeer carolPhone(r.g.server, r.g.carol);
        GroupFixture::setRole(r.g.server, r.g.gid, r.g.bob.uid, GroupState::kAdmin);
        const qint64 epoch = GroupFixture::group(r.g.server, r.g.gid).value("epoch").toInteger();
        Relayed::File f{newRid(), 262144 + 10, {}};
        for (qint64 length : {262144 + 16, 10 + 16}) {
            QByteArray chunk(int(length), 'x');
            randombytes_buf(chunk.data(), size_t(chunk.size()));
            f.chunks.append(chunk);
        }
        carolPhone.poll();
        const QJsonObject changes{{"group", true}, {"scope", r.g.gid}, {"epoch", epoch}, {"to", r.g.carol.uid},
                                  {"targetKey", carolPhone.device.key}, {"chunkBytes", 262144}};
        QCOMPARE(outcome(r.open(r.g.bob, f, changes)), QStringLiteral("ok"));
        r.g.server.hooks().reset();
        QCOMPARE(outcome(PeerCall::viaClient(r.g.bob, Relayed::putRequest(f, 0))), QStringLiteral("ok"));
        QCOMPARE(r.g.server.hooks().framedHeaders().size(), 1);
        QCOMPARE(carolPhone.take(f.rid, 0), f.chunks.at(0));

        Relay::limits(r.g.server.state()).bufferBytes = 262144 + 16 + C;
        const Relayed::File second = Relayed::file(2 * C);
        r.phone.poll();
        QCOMPARE(outcome(r.open(second)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.put(second, 0)), QStringLiteral("server_busy"));
        QCOMPARE(outcome(carolPhone.ack(f.rid, 1)), QStringLiteral("ok")); // frees the first buffer
        QCOMPARE(outcome(r.put(second, 0)), QStringLiteral("ok"));
    }

    // One account cannot take the relay from the others: open sessions per sender and per target
    // device, buffered bytes per sender, and sessions held per sender, its oldest finished one
    // forgotten to make room.
    void sharesPerAccount()
    {
        Relayed r;
        QVERIFY(r.ok);
        Relay::Limits& limit = Relay::limits(r.g.server.state());
        limit.openPerSender = 2;
        limit.openPerTarget = 3;
        limit.heldPerSender = 2;
        limit.senderBufferBytes = C + 16;
        // Straight to the server: the client would hold its next open back after a refusal.
        const auto rawOpen = [&](DirectPeer& sender, const Relayed::File& f) {
            QJsonObject request = r.openRequest(f);
            request.insert("v", 1);
            request.insert("token", sender.access.token());
            return r.g.server.call(request);
        };
        r.phone.poll();
        const Relayed::File f1 = Relayed::file(C), f2 = Relayed::file(2 * C), f3 = Relayed::file(C);
        const Relayed::File b1 = Relayed::file(C), b2 = Relayed::file(C);
        QCOMPARE(outcome(r.open(f1)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.open(f2)), QStringLiteral("ok"));
        const QJsonObject refused = rawOpen(r.g.alice, f3);
        QCOMPARE(outcome(refused), QStringLiteral("rate_limited"));
        QVERIFY(refused.value("retryAfter").toInteger() >= 1);
        QVERIFY(!Relay::exists(r.g.server.state(), f3.rid));
        QCOMPARE(outcome(r.open(r.g.bob, b1)), QStringLiteral("ok")); // Bob's own second device
        QCOMPARE(outcome(rawOpen(r.g.bob, b2)), QStringLiteral("rate_limited")); // the phone has three
        QCOMPARE(outcome(r.open(f2)), QStringLiteral("ok")); // a reopen is no new session

        QCOMPARE(outcome(r.put(f1, 0)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.put(f2, 0)), QStringLiteral("relay_busy")); // past Alice's share
        QCOMPARE(outcome(PeerCall::viaClient(r.g.bob, Relayed::putRequest(b1, 0))), QStringLiteral("ok"));
        QCOMPARE(r.phone.take(f1.rid, 0), f1.chunks.at(0));
        QCOMPARE(outcome(r.phone.ack(f1.rid, 1)), QStringLiteral("ok")); // complete: its buffer goes
        QCOMPARE(outcome(r.put(f2, 0)), QStringLiteral("ok"));

        // f1 is complete, so it no longer counts as open, and it is what goes to make room.
        QCOMPARE(outcome(r.open(f3)), QStringLiteral("ok"));
        QVERIFY(!Relay::exists(r.g.server.state(), f1.rid));
        QVERIFY(Relay::exists(r.g.server.state(), f2.rid));
    }

    // One address with many accounts holds no more than its share of the buffer, each account
    // within its own: the next chunk from there waits, the same chunk from another address goes
    // in, and the share comes back as the target fetches.
    void sharesPerAddress()
    {
        Relayed r;
        QVERIFY(r.ok);
        Relay::Limits& limit = Relay::limits(r.g.server.state());
        limit.senderBufferBytes = 2 * (C + 16);
        limit.addressBufferBytes = 3 * (C + 16);
        r.phone.poll();
        const Relayed::File a = Relayed::file(2 * C), b = Relayed::file(2 * C), c = Relayed::file(C);
        QCOMPARE(outcome(r.open(a)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.open(r.g.bob, b)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.open(c)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.put(a, 0)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.put(a, 1)), QStringLiteral("ok"));
        const auto bobPut = [&](qint64 index, const QString& from) {
            QJsonObject request = Relayed::putRequest(b, index);
            request.insert("v", 1);
            request.insert("token", r.g.bob.access.token());
            return r.g.server.call(request, from);
        };
        QCOMPARE(outcome(bobPut(0, {})), QStringLiteral("ok"));
        QCOMPARE(outcome(bobPut(1, {})), QStringLiteral("relay_busy"));
        QCOMPARE(outcome(bobPut(1, QStringLiteral("127.0.0.2"))), QStringLiteral("ok"));
        QCOMPARE(Relay::bufferedBytes(r.g.server.state()), 4 * (C + 16));

        QCOMPARE(r.phone.take(a.rid, 0), a.chunks.at(0));
        QCOMPARE(r.phone.take(a.rid, 1), a.chunks.at(1));
        QCOMPARE(outcome(r.phone.ack(a.rid, 2)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.put(c, 0)), QStringLiteral("ok"));
    }

    // Nothing of a relay reaches the saved state: no box, no chunk.
    void nothingSaved()
    {
        Relayed r;
        QVERIFY(r.ok);
        const Relayed::File f = Relayed::file(C);
        r.phone.poll();
        QCOMPARE(outcome(r.open(f)), QStringLiteral("ok"));
        QCOMPARE(outcome(r.put(f, 0)), QStringLiteral("ok"));
        const QByteArray saved = QJsonDocument(r.g.server.state().toJson()).toJson();
        QVERIFY(!saved.contains(r.openRequest(f).value("box").toString().toLatin1()));
        QVERIFY(!saved.contains(f.rid.toLatin1()));
        QVERIFY(!saved.contains(f.chunks.at(0).toBase64().left(64)));
    }
};

QTEST_GUILESS_MAIN(TestRelay)
#include "tst_relay.moc"
