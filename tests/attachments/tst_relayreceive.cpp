/*
 * Drives a client through receiving media over the relay and checks what it stores, acknowledges
 * and reports at each stage. Media makes a plaintext with its manifest and sealed chunks, and
 * Receiving sets up the accounts and turns that into an envelope and a sealed offer. The tests
 * hand the offer straight to receiveMedia or let a poll bring it, while open and put play the
 * sender directly on the server. Results are read from Bob's store, the spool on disk, the
 * recorded relay requests and the list of failures. The transfer has to be opened on the relay
 * before chunks are put, and each fixture's ok flag is checked before it is used.
 */
#include "attachments/attachments.h"
#include "core/chatclient.h"
#include "core/messagebox.h"
#include "server/relay.h"
#include "tests/support/clientrequests.h"
#include "tests/support/friendpair.h"
#include "tests/support/peercall.h"
#include "tests/support/pictures.h"
#include "tests/support/settle.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sodium.h>

namespace {

// Plaintext bytes per chunk unless a Media says otherwise. A sealed chunk is 16 bytes longer, so
// full chunks take 32784 bytes each in the spool, which is where the C + 16 in the size checks
// comes from.
constexpr qint64 C = 32768;
// Both texts are compared word for word with what the client reports: this one when a fetched
// chunk is refused, the next when a complete spool fails its last check.
const QString kChunkFailure = QStringLiteral("媒体分块完整性校验失败。");
const QString kFileFailure = QStringLiteral("媒体完整性校验失败。");

// A missing key or a value that is no string gives an empty string, so a comparison against an
// absent row or receipt fails in the test instead of needing a check of its own.
QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// The result has two digits per byte: 16 bytes give the 32 digits used for rids and blobs. Each
// call draws anew, so transfers within a test don't share a rid by accident.
QString randomHex(int bytes)
{
    QByteArray b(bytes, Qt::Uninitialized);
    randombytes_buf(b.data(), size_t(b.size()));
    return QString::fromLatin1(b.toHex());
}

// The digits come out in lower case, and the receiver is held to that form: one row of badChunk
// sends the same digest in capitals and expects a refusal.
QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file as its sender offers it: the manifest and the file's sealed chunks.
struct Media {
    QJsonObject manifest;
    QByteArray plain;

    explicit Media(qint64 size, const QString& kind = QStringLiteral("image"), qint64 chunkBytes = C)
    {
        plain.resize(size);
        // The i / 251 term makes the chunks differ. With i * 7 alone the pattern would repeat
        // every 256 bytes, and as 32768 is a multiple of 256 all full chunks would hold the same
        // plaintext. With it, chunk 0 starts with byte 0 and chunk 1 with byte 130 (32768 / 251).
        for (qint64 i = 0; i < size; ++i)
            plain[i] = char((i * 7 + i / 251) & 0xff);
        // Each Media has a key of its own, kept only in its manifest. As chunk() seals with that
        // manifest, changing the key there would change the chunks made afterwards.
        QByteArray key(32, Qt::Uninitialized);
        randombytes_buf(key.data(), size_t(key.size()));
        const bool image = kind == QLatin1String("image");
        // Size and digest describe the plaintext of the whole file, not the sealed chunks; the
        // digest that goes with a single put is taken over the sealed bytes instead.
        manifest = {{"blob", randomHex(16)},
                    {"name", image ? "photo.png" : "data.bin"},
                    {"kind", kind},
                    {"mime", image ? "image/png" : "application/octet-stream"},
                    {"size", size},
                    {"sha256", sha256(plain)},
                    {"key", QString::fromLatin1(key.toBase64())},
                    {"chunkBytes", chunkBytes},
                    {"relayOnly", true}};
    }
    QString blob() const { return text(manifest, "blob"); }
    qint64 chunkBytes() const { return manifest.value("chunkBytes").toInteger(); }
    qint64 count() const { return Attachments::chunks(plain.size(), chunkBytes()); }
    QByteArray chunk(qint64 i) const
    {
        // mid() stops at the end of the plaintext, so the last chunk may be short: with a size of
        // 3 * C - 100, chunk 2 has 32668 plain bytes and 32684 sealed ones.
        bool ok = false;
        return Attachments::crypt(true, manifest, int(i), plain.mid(i * chunkBytes(), chunkBytes()), ok);
    }
    // The download spool as a receiver holding the first `n` chunks has it.
    QByteArray spool(qint64 n) const
    {
        // The sealed chunks lie back to back without a header, so chunk i starts at i times the
        // sealed chunk size. That is what lets the spool's size alone tell how many chunks are
        // held.
        QByteArray bytes;
        for (qint64 i = 0; i < n; ++i)
            bytes += chunk(i);
        return bytes;
    }
};

// These keys travel twice, in the clear beside the box and sealed within it, so the two copies can
// be compared. Purpose, recipient, target key, manifest and id are in the box only.
const char* const kBinding[] = {"rid", "from", "senderKey", "group", "scope", "epoch", "size", "chunks", "chunkBytes"};

// Bob's first device receives what Alice's device offers; Bob has a phone and Alice a laptop.
struct Receiving {
    // Declared first and therefore destroyed last: the phone and the laptop are built on its
    // server and have to be gone before it.
    FriendPair p;
    std::unique_ptr<DirectPeer> phone;
    std::unique_ptr<DirectPeer> laptop;
    // The constructor can't return a result, so it leaves it here. It stays false if the pair
    // isn't ready or either further device fails to sync, and the tests stop on it at once.
    bool ok = false;

    Receiving()
    {
        phone = std::make_unique<DirectPeer>(p.server, p.bob);
        laptop = std::make_unique<DirectPeer>(p.server, p.alice);
        // Each side has confirmed the other's further device, as its owner would have.
        (void)p.alice.access.trustKey(p.bob.uid, phone->key);
        (void)p.bob.access.trustKey(p.alice.uid, laptop->key);
        ok = p.ready() && FriendPair::sync(*phone) && FriendPair::sync(*laptop);
        // Recording is switched on after the set-up, so the counts of acknowledgements and gets
        // that tests compare exactly start from the transfer itself.
        p.server.hooks().setRecording(true);
    }

    // The envelope Alice's device seals for Bob's first device.
    QJsonObject envelope(const Media& m, const QString& rid = randomHex(16)) const
    {
        // The scope of this direct chat is the recipient's uid. The message id is "m" and the
        // first 12 digits of the rid, so a test that knows the envelope can look up the row. The
        // manifest is copied, so changes to it have to be made on the Media before this call or on
        // the envelope after it.
        return {{"rid", rid},
                {"from", p.alice.uid},
                {"senderKey", p.alice.key},
                {"group", false},
                {"scope", p.bob.uid},
                {"epoch", 0},
                {"size", m.manifest.value("size")},
                {"chunks", m.count()},
                {"chunkBytes", m.manifest.value("chunkBytes")},
                {"purpose", "zendra.media.v1"},
                {"to", p.bob.uid},
                {"targetKey", p.bob.key},
                {"manifest", m.manifest},
                {"id", QString(QStringLiteral("m") + rid.left(12))}};
    }
    // The offer a poll hands out for it: the binding keys and the box, sealed with `sender`.
    static QJsonObject offer(const QJsonObject& envelope, const QByteArray& senderSecret, const QString& recipientKey)
    {
        // A key the envelope lacks is left out of the clear part too, which is how "epoch absent"
        // reaches both copies. The box is sealed from the finished envelope, so an edit made to
        // the offer afterwards makes the clear part differ from the sealed one.
        QJsonObject offer;
        for (const char* key : kBinding)
            if (envelope.contains(QLatin1String(key)))
                offer.insert(QLatin1String(key), envelope.value(QLatin1String(key)));
        offer.insert("box", MessageBox::seal(envelope, QByteArray::fromBase64(recipientKey.toLatin1()), senderSecret));
        return offer;
    }
    QJsonObject offer(const QJsonObject& envelope) { return offer(envelope, p.alice.access.deviceKey(), p.bob.key); }

    // The spool lies beside Bob's store and is named after the blob, not the rid, so it can be
    // found from the manifest alone.
    QString spoolPath(const QString& blob) { return p.bob.access.storePath() + u'.' + blob + QStringLiteral(".download"); }
    bool writeSpool(const QString& blob, const QByteArray& bytes)
    {
        // Opening for writing alone empties an existing file, so the spool holds exactly these
        // bytes. The file is closed on return, before the client looks at it.
        QFile f(spoolPath(blob));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    QJsonObject bobStore() { return p.bob.access.store(); }
    // An empty object means there is no receipt for the blob; in the same way verified() is false
    // for a blob the store doesn't know.
    QJsonObject receipt(const QString& blob) { return bobStore().value("mediaReceipts").toObject().value(blob).toObject(); }
    bool verified(const QString& blob) { return bobStore().value("verifiedMedia").toObject().value(blob).toBool(); }
    QJsonObject row(DirectPeer& peer, const QString& id)
    {
        // No match gives an empty object, so isEmpty() on the result is how the tests ask whether
        // the message has been recorded.
        for (const QJsonValue& v : peer.access.store().value("messages").toArray())
            if (text(v.toObject(), "id") == id)
                return v.toObject();
        return {};
    }
    QList<qint64> acks(const QString& rid)
    {
        // Lists the "next" values in the order they were recorded. A value is the number of chunks
        // the receiver holds: 0 asks for the file from its start, 2 resumes at chunk 2, and the
        // chunk count acknowledges the whole file.
        QList<qint64> nexts;
        for (const QJsonObject& ack : p.server.hooks().requests("relay_ack"))
            if (text(ack, "rid") == rid)
                nexts.append(ack.value("next").toInteger());
        return nexts;
    }

    // Alice's device on the relay as a sender, straight on the server: nothing runs in between.
    QString open(const QJsonObject& offer)
    {
        // The recipient and target key are added by hand because the offer carries them only
        // inside its box. The sender's uid and key are not passed on: the call is made as Alice.
        QJsonObject members{{"to", p.bob.uid}, {"targetKey", p.bob.key}};
        for (const char* key : {"rid", "group", "scope", "epoch", "size", "chunks", "chunkBytes", "box"})
            members.insert(QLatin1String(key), offer.value(QLatin1String(key)));
        return PeerCall::outcome(PeerCall::call(p.server, p.alice, "relay_open", members));
    }
    QString put(const QString& rid, qint64 index, const QByteArray& bytes)
    {
        // The digest covers the sealed bytes as sent, so it can be checked without the file's key.
        return PeerCall::outcome(PeerCall::call(p.server, p.alice, "relay_put",
                                                {{"rid", rid},
                                                 {"index", index},
                                                 {"data", QString::fromLatin1(bytes.toBase64())},
                                                 {"sha256", sha256(bytes)}}));
    }
    // The put once the relay has room for it (the receiver acknowledged the chunk before).
    bool putWhenRoom(const QString& rid, qint64 index, const QByteArray& bytes)
    {
        // Retries while the answer is "relay_busy", for up to 10 seconds; any other answer ends
        // the wait, and only "ok" counts as success. Waiting runs the event loop, without which
        // the receiver in this same thread could not acknowledge and make the room.
        QString answer;
        return QTest::qWaitFor([&] { return (answer = put(rid, index, bytes)) != QLatin1String("relay_busy"); }, 10000)
               && answer == QLatin1String("ok");
    }
    // Bob's device counts as online on the relay.
    void online() { (void)PeerCall::call(p.server, p.bob, "relay_poll"); }
};

} // namespace

// Each test builds its own Receiving, so no store, spool or recorded request carries over between
// rows. What receiveMedia does before it returns is checked at once; what follows on the event
// loop is awaited with the QTRY macros.
class TestRelayReceive : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Alice's client sends; Bob's and her laptop's clients take the offers on their polls, and
    // Bob opens what arrived through a download of the relay spool.
    void endToEnd_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("kind");
        QTest::newRow("picture") << "photo.png" << 80000 << "image";
        // The size has to be above 5000000 here, since offers() shows that a relayed file of
        // exactly that size is refused. The picture needs no such size.
        QTest::newRow("file above the stored-blob limit") << "data.bin" << 6000000 << "file";
    }
    void endToEnd()
    {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(QString, kind);
        Receiving r;
        QVERIFY(r.ok);
        // The waits between polls of the relay are checked elsewhere; here they only slow the run.
        for (DirectPeer* peer : {&r.p.bob, r.laptop.get()})
            peer->access.setRelayRerunDelay([](int ms) { return qMin(ms, 20); });
        QTemporaryDir files;
        const QString path = files.filePath(name);
        // Only the plaintext of the temporary Media is used. Its manifest and key are dropped, as
        // the sending client makes its own, which is read back from its transfer record further
        // down.
        QByteArray original = kind == QLatin1String("image") ? Pictures::paddedPng(Pictures::encode(Pictures::noise(8, 8)), size)
                                                             : Media(size, kind).plain;
        {
            // The inner block closes the file, so all its bytes are on disk before the client is
            // given the path.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(original) == original.size());
        }
        r.online();
        const QString blob = r.p.alice.client.sendAttachment(false, r.p.bob.uid, path, QString(), {}, QString());
        QVERIFY(!blob.isEmpty());
        // The client chooses the message id. It is the same on both receiving devices and is what
        // the wait below looks for.
        const QString id = text(r.p.alice.client.transferRecord(blob), "id");
        QVERIFY(QTest::qWaitFor(
            [&] {
                // All three clients need turns in the same loop: Alice's to push chunks, the other
                // two to pick up their offers. The wait ends only once both receivers have their
                // row.
                r.p.alice.client.pumpTransfers();
                r.p.bob.client.pollMedia();
                r.laptop->client.pollMedia();
                return !r.row(r.p.bob, id).isEmpty() && !r.row(*r.laptop, id).isEmpty();
            },
            120000));

        const QJsonObject got = r.row(r.p.bob, id);
        const QJsonObject manifest = got.value("attachment").toObject();
        QCOMPARE(text(got, "from"), r.p.alice.uid);
        QCOMPARE(text(got, "to"), r.p.bob.uid);
        QCOMPARE(text(got, "status"), QStringLiteral("received"));
        QCOMPARE(text(got, "type"), kind);
        QCOMPARE(text(got, "text"), name);
        QVERIFY(got.value("localMedia").toBool());
        // The row takes the store's "after" position, but at least 1: a store still at 0 gives 1,
        // one at 7 gives 7.
        QCOMPARE(got.value("seq").toInteger(), qMax<qint64>(1, r.bobStore().value("after").toInteger()));
        QVERIFY(got.value("arrival").toInteger() > 0);
        QCOMPARE(manifest, r.p.alice.client.transferRecord(blob).value("manifest").toObject());
        QVERIFY(r.verified(blob));
        // The row can be there before the last acknowledgement has reached the relay, hence the
        // retry. The final value is the chunk count; 80000 bytes in chunks of 32768, for instance,
        // would give 3.
        QTRY_COMPARE(r.acks(text(r.receipt(blob), "rid")).constLast(), Attachments::chunks(size, Attachments::chunkBytes(manifest)));

        // On the sender's other device the message is one of her own: "accepted" rather than
        // "received", and with no arrival time.
        const QJsonObject copy = r.row(*r.laptop, id);
        QCOMPARE(text(copy, "from"), r.p.alice.uid);
        QCOMPARE(text(copy, "to"), r.p.bob.uid);
        QCOMPARE(text(copy, "status"), QStringLiteral("accepted"));
        QVERIFY(!copy.contains("arrival"));

        const QString target = files.filePath(QStringLiteral("opened-") + name);
        QCOMPARE(r.p.bob.client.downloadAttachment(false, r.p.alice.uid, id, target), blob);
        const QString key = QStringLiteral("local-") + blob;
        // The record starts at "assemble" because the sealed chunks are already in the spool;
        // nothing has to be fetched. Its key has the "local-" prefix, so it is not the key of a
        // transfer under the bare blob.
        QCOMPARE(text(r.p.bob.client.transferRecord(key), "phase"), QStringLiteral("assemble"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                r.p.bob.client.pumpTransfers();
                return text(r.p.bob.client.transferRecord(key), "status") == QLatin1String("complete");
            },
            60000));
        QFile opened(target);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QVERIFY(opened.readAll() == original);
        QVERIFY2(r.p.bob.failed.isEmpty(), qPrintable(r.p.bob.lastFailure()));
    }

    // Offers that fail a check leave the store as it was and create no spool; the others store
    // their receipt and open the spool before the first request.
    void offers_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("taken");
        // The row names are also the switch in offers(), matched word for word. A name without its
        // branch there leaves the offer unchanged, so rename both together.
        for (const char* drop :
             {"scope of another account", "epoch 1", "epoch absent", "sender device not listed",
              "sender device not trusted", "offer size other than the envelope's", "envelope for another account",
              "envelope for another device", "other purpose", "file of exactly 5000000 bytes", "id of 81 characters",
              "id with a dot", "manifest name with a path", "not relay only", "chunk count off by one",
              "rejected receipt", "removed receipt", "receipt of another transfer", "blob uploaded here",
              "eight downloads active", "rid active"})
            QTest::newRow(drop) << drop << false;
        // Three of these rows sit right beside a refused one: 5000001 bytes against 5000000, an id
        // of 80 characters against 81, and seven active downloads against eight.
        for (const char* take : {"as sent", "file of 5000001 bytes", "id of 80 characters", "own phone, a friend's chat",
                                 "seven downloads active"})
            QTest::newRow(take) << take << true;
    }
    void offers()
    {
        QFETCH(QString, change);
        QFETCH(bool, taken);
        Receiving r;
        QVERIFY(r.ok);
        // Matches the two rows whose names give a byte count. They use the "file" kind and chunks
        // of 262144 bytes, so 5000001 bytes make 20 chunks; the other rows offer a 40000 byte
        // image in 2 chunks.
        const bool file = change.contains("5000");
        Media m(change == "file of exactly 5000000 bytes" ? 5000000 : file ? 5000001 : 40000,
                file ? QStringLiteral("file") : QStringLiteral("image"), file ? 262144 : C);
        QJsonObject env = r.envelope(m);
        // Kept apart from the envelope because the rows that name another sender device have to
        // seal with that device's secret as well. The box then fits the key it names, and the row
        // tests the check on the device instead.
        QByteArray senderSecret = r.p.alice.access.deviceKey();
        // A copy: the rows edit it in memory, and Bob's device sees the result only with the
        // commit further down, before the offer is made.
        QJsonObject store = r.bobStore();
        // Works on the envelope before the offer is made from it, so a binding key changes in the
        // clear and in the box alike. The row then tests the value itself and not a mismatch
        // between the copies.
        const auto both = [&](const char* key, const QJsonValue& value) { env.insert(QLatin1String(key), value); };
        // value() returns a copy of the manifest, so the changed one has to be put back. The Media
        // keeps its own manifest, and with it the blob used for the spool path.
        const auto manifest = [&](const char* key, const QJsonValue& value) {
            QJsonObject changed = env.value("manifest").toObject();
            changed.insert(QLatin1String(key), value);
            env.insert("manifest", changed);
        };
        // Replaces all stored receipts by one for this blob. For "receipt of another transfer" it
        // differs from the receipt an accepted offer would store in its rid only.
        const auto storedReceipt = [&](const QJsonObject& receipt) {
            QJsonObject receipts;
            receipts.insert(m.blob(), receipt);
            store.insert("mediaReceipts", receipts);
        };
        // Runs after sealing, so it is the one way here to make the clear part disagree with the
        // box.
        std::function<void(QJsonObject&)> editOffer;
        if (change == "scope of another account")
            both("scope", r.p.alice.uid);
        else if (change == "epoch 1")
            both("epoch", 1);
        else if (change == "epoch absent")
            env.remove("epoch");
        else if (change == "sender device not listed" || change == "sender device not trusted") {
            // A fresh key pair that neither side has seen. The public half becomes the sender key
            // and the secret half seals the box, for both rows.
            unsigned char pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
            crypto_box_keypair(pk, sk);
            senderSecret = QByteArray(reinterpret_cast<const char*>(sk), sizeof sk);
            const QString key = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(pk), sizeof pk).toBase64());
            if (change == "sender device not trusted") {
                // Listed on Alice's profile as Bob's device knows it, yet never confirmed.
                QJsonArray friends = store.value("friends").toArray();
                // JSON arrays and objects are held by value, so the change is written back at each
                // level: devices into the row, the row into the friends, the friends into the
                // store.
                for (qsizetype i = 0; i < friends.size(); ++i) {
                    QJsonObject row = friends.at(i).toObject();
                    if (text(row, "uid") != r.p.alice.uid)
                        continue;
                    QJsonArray devices = row.value("devices").toArray();
                    devices.append(key);
                    row.insert("devices", devices);
                    friends.replace(i, row);
                }
                store.insert("friends", friends);
            }
            both("senderKey", key);
        } else if (change == "offer size other than the envelope's")
            editOffer = [](QJsonObject& o) { o.insert("size", o.value("size").toInteger() + 1); };
        else if (change == "envelope for another account")
            both("to", r.p.alice.uid);
        else if (change == "envelope for another device")
            both("targetKey", r.phone->key);
        else if (change == "other purpose")
            both("purpose", "zendra.media.v2");
        else if (change == "id of 81 characters")
            both("id", QString(81, u'a'));
        else if (change == "id of 80 characters")
            both("id", QString(80, u'a'));
        else if (change == "id with a dot")
            both("id", "m.1");
        else if (change == "manifest name with a path")
            manifest("name", "../../x");
        else if (change == "not relay only")
            manifest("relayOnly", false);
        else if (change == "chunk count off by one")
            both("chunks", m.count() + 1);
        else if (change == "rejected receipt")
            storedReceipt({{"rejected", true}});
        else if (change == "removed receipt")
            storedReceipt({{"removed", true}});
        else if (change == "receipt of another transfer")
            storedReceipt({{"rid", randomHex(16)}, {"from", r.p.alice.uid}, {"id", text(env, "id")}, {"group", false},
                           {"scope", r.p.bob.uid}, {"manifest", m.manifest}});
        else if (change == "blob uploaded here") {
            // The same blob under an upload of Bob's own. The upload is paused, so the row shows
            // that a stored transfer is enough to refuse the offer even when it isn't running.
            QJsonObject transfers;
            transfers.insert(m.blob(), QJsonObject{{"run", "r1"}, {"direction", "upload"}, {"status", "paused"},
                                                  {"manifest", m.manifest}, {"phase", "relay"}});
            store.insert("transfers", transfers);
        } else if (change == "own phone, a friend's chat") {
            // The message is one Bob sent to Alice from his phone: sender and recipient are both
            // Bob, while the scope names Alice as the chat it belongs to. All three and the secret
            // have to change together.
            both("from", r.p.bob.uid);
            both("senderKey", r.phone->key);
            both("scope", r.p.alice.uid);
            senderSecret = r.phone->access.deviceKey();
        }
        // The marks use random rids, so they fill places without touching this transfer. Seven
        // leave room for one more; with eight the offer is refused.
        if (change.endsWith("downloads active"))
            for (int i = change.startsWith("eight") ? 8 : 7; i > 0; --i)
                r.p.bob.access.markRelayReceiving(randomHex(16));
        if (change == "rid active")
            r.p.bob.access.markRelayReceiving(text(env, "rid"));
        QVERIFY(r.p.bob.client.commit(store));

        QJsonObject offer = Receiving::offer(env, senderSecret, r.p.bob.key);
        if (editOffer)
            editOffer(offer);
        // Taken after the commit, so the comparison sees only what the offer changed and not the
        // row's own preparation.
        const QJsonObject before = r.bobStore();
        r.p.bob.access.receiveMedia(offer);
        // Checked without waiting: by the time receiveMedia returns, the offer is accepted or
        // refused and the spool exists or doesn't.
        QCOMPARE(QFileInfo::exists(r.spoolPath(m.blob())), taken);
        if (!taken) {
            QVERIFY(r.bobStore() == before);
            return;
        }
        // The whole object is compared, so a key more or less in the stored receipt fails the test
        // too.
        const QJsonObject receipt{{"rid", text(env, "rid")},   {"from", text(env, "from")},
                                  {"id", text(env, "id")},     {"group", false},
                                  {"scope", text(env, "scope")}, {"manifest", env.value("manifest")}};
        QCOMPARE(r.receipt(m.blob()), receipt);
        // The spool is readable and writable by its owner and by nobody else. The owner and user
        // flags both appear because Qt reports the current user's rights beside the owner's.
        QCOMPARE(QFileInfo(r.spoolPath(m.blob())).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        QVERIFY(r.p.bob.access.relayReceiving().contains(text(env, "rid")));
        // The relay knows nothing of this rid: the download stops quietly.
        QTRY_VERIFY(!r.p.bob.access.relayReceiving().contains(text(env, "rid")));
        // A single acknowledgement from chunk 0: the refusal by the relay is neither repeated nor
        // reported.
        QCOMPARE(r.acks(text(env, "rid")), QList<qint64>{0});
        QVERIFY2(r.p.bob.failed.isEmpty(), qPrintable(r.p.bob.lastFailure()));
    }

    // The spool's size is the resume point; a partly written chunk is cut off and fetched again.
    void resumePoint_data()
    {
        QTest::addColumn<qint64>("spool");
        QTest::addColumn<qint64>("kept");
        QTest::addColumn<qint64>("next");
        QTest::newRow("empty") << qint64(0) << qint64(0) << qint64(0);
        // 65573 bytes hold two full sealed chunks of 32784 and 5 bytes over. The spool is cut to
        // 65568, and the download goes on with chunk 2.
        QTest::newRow("two chunks and a part") << 2 * (C + 16) + 5 << 2 * (C + 16) << qint64(2);
        // The file has 130972 bytes in 4 chunks, 131036 when sealed, and this spool has 131137. It
        // can't be the finished file, so it is cut to three full chunks, 98352 bytes, and the last
        // chunk is fetched again.
        QTest::newRow("longer than complete") << 4 * (C + 16) + 1 << 3 * (C + 16) << qint64(3);
    }
    void resumePoint()
    {
        QFETCH(qint64, spool);
        QFETCH(qint64, kept);
        QFETCH(qint64, next);
        Receiving r;
        QVERIFY(r.ok);
        Media m(4 * C - 100);
        const QJsonObject env = r.envelope(m);
        // The content doesn't matter here: the resume point comes from the size alone, and an
        // incomplete spool is not decrypted.
        QVERIFY(r.writeSpool(m.blob(), QByteArray(int(spool), 'x')));
        r.p.bob.access.receiveMedia(r.offer(env));
        QCOMPARE(QFileInfo(r.spoolPath(m.blob())).size(), kept);
        QTRY_COMPARE(r.acks(text(env, "rid")), QList<qint64>{next});
    }

    // A chunk whose bytes, index or digest are not what was sealed is refused before it is
    // written, once, and the download stops; a relay that has moved past the chunk stops it quietly.
    void badChunk_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("reported");
        // The Base64 row puts a '*' before otherwise good data. Qt's default decoding skips such
        // characters and would still give the right bytes with the right digest, so only strict
        // decoding refuses it.
        for (const char* row : {"index one off", "digest of other bytes", "digest in capitals", "flipped byte, digest recomputed",
                                "no data, next not above", "data not Base64"})
            QTest::newRow(row) << row << true;
        // The receiver asks for chunk 0 and is told that the relay goes on at 1. The other row
        // without data says 0, which is not past the chunk and so counts as a failure.
        QTest::newRow("no data, next above") << "no data, next above" << false;
    }
    void badChunk()
    {
        QFETCH(QString, reply);
        QFETCH(bool, reported);
        Receiving r;
        QVERIFY(r.ok);
        Media m(3 * C - 100);
        const QJsonObject offer = r.offer(r.envelope(m));
        const QString rid = text(offer, "rid");
        r.online();
        // The relay has to know the rid, or the download would end at its first acknowledgement
        // and never reach the get. No chunk is put, because the reply to the get is scripted.
        QCOMPARE(r.open(offer), QStringLiteral("ok"));
        QByteArray data = m.chunk(0);
        // As it stands this reply describes chunk 0 correctly; each branch below spoils one thing,
        // so a row fails for that reason alone.
        QJsonObject scripted{{"ok", true}, {"index", 0}, {"data", QString::fromLatin1(data.toBase64())}, {"sha256", sha256(data)}};
        if (reply == "index one off")
            scripted.insert("index", 1);
        else if (reply == "digest of other bytes")
            scripted.insert("sha256", sha256(m.chunk(1)));
        else if (reply == "digest in capitals")
            scripted.insert("sha256", sha256(data).toUpper());
        else if (reply == "flipped byte, digest recomputed") {
            // With the digest made to fit the changed bytes, the transport check passes, and only
            // the opening of the sealed chunk can notice the flipped bit.
            data[7] = char(data[7] ^ 1);
            scripted.insert("data", QString::fromLatin1(data.toBase64()));
            scripted.insert("sha256", sha256(data));
        } else if (reply.startsWith("no data"))
            scripted = {{"ok", true}, {"next", reply.endsWith("above") && !reply.endsWith("not above") ? 1 : 0}};
        else if (reply == "data not Base64")
            scripted.insert("data", QString(u'*' + scripted.value("data").toString()));
        r.p.server.hooks().setReply("relay_get", scripted);

        r.p.bob.access.receiveMedia(offer);
        // Waited for first, since the rid also leaves the active set when a download ends without
        // a get; that alone would not show that the scripted reply was used.
        QTRY_VERIFY(!r.p.server.hooks().requests("relay_get").isEmpty());
        QTRY_VERIFY(!r.p.bob.access.relayReceiving().contains(rid));
        QCOMPARE(QFileInfo(r.spoolPath(m.blob())).size(), 0);
        QCOMPARE(r.p.bob.failed.size(), reported ? 1 : 0);
        if (reported)
            QCOMPARE(r.p.bob.lastFailure(), kChunkFailure);
        // One get in all: a refused chunk is not asked for again within the same download.
        QCOMPARE(r.p.server.hooks().requests("relay_get").size(), 1);
    }

    // Through the real relay: a chunk spoiled in the relay's buffer is refused; once it is whole
    // again the next offer resumes after the last good chunk, and the file arrives.
    void spoiledChunkThenResume_data()
    {
        // With the digest recomputed the chunk passes the digest check and fails on opening; with
        // the old digest it fails the digest check. Both have to end in the same report and leave
        // the same spool.
        QTest::addColumn<bool>("recomputeDigest");
        QTest::newRow("digest recomputed") << true;
        QTest::newRow("digest of the original") << false;
    }
    void spoiledChunkThenResume()
    {
        QFETCH(bool, recomputeDigest);
        Receiving r;
        QVERIFY(r.ok);
        r.p.bob.access.setRelayRerunDelay([](int) { return 1; });
        Media m(3 * C - 100);
        const QJsonObject env = r.envelope(m);
        const QJsonObject offer = r.offer(env);
        const QString rid = text(offer, "rid");
        r.online();
        QCOMPARE(r.open(offer), QStringLiteral("ok"));
        // Chunk 0 goes through untouched, so there is a good chunk in the spool for the later
        // download to resume after.
        QCOMPARE(r.put(rid, 0, m.chunk(0)), QStringLiteral("ok"));
        r.p.bob.access.receiveMedia(offer);
        QTRY_COMPARE(QFileInfo(r.spoolPath(m.blob())).size(), C + 16);
        // The receiver is told to wait while the chunk is put and spoiled, so it cannot fetch
        // the good chunk in between, however the two clients' turns fall.
        r.p.server.hooks().setReply("relay_get", {{"ok", false}, {"error", "relay_wait"}});
        QVERIFY(r.putWhenRoom(rid, 1, m.chunk(1)));
        QVERIFY(Relay::editBuffered(r.p.server.state(), rid, 1, 9, recomputeDigest));
        r.p.server.hooks().clearReply("relay_get");
        // The failure is awaited before the spool's size is checked, so the unchanged size shows
        // that chunk 1 was refused and not merely still on its way.
        QTRY_COMPARE(r.p.bob.failed.size(), 1);
        QCOMPARE(r.p.bob.lastFailure(), kChunkFailure);
        QTRY_VERIFY(!r.p.bob.access.relayReceiving().contains(rid));
        QCOMPARE(QFileInfo(r.spoolPath(m.blob())).size(), C + 16);

        // The same edit a second time undoes the first. The digest is recomputed in both rows now,
        // so that it fits the restored bytes whatever was done to it before.
        QVERIFY(Relay::editBuffered(r.p.server.state(), rid, 1, 9, true));
        const qsizetype acked = r.acks(rid).size();
        r.p.bob.client.pollMedia();
        QTRY_VERIFY(r.acks(rid).size() > acked);
        // The first acknowledgement after the failure. Its value of 1 shows that the new download
        // starts at chunk 1 and does not fetch chunk 0 again.
        QCOMPARE(r.acks(rid).at(acked), 1);
        QTRY_COMPARE(QFileInfo(r.spoolPath(m.blob())).size(), 2 * (C + 16));
        QVERIFY(r.putWhenRoom(rid, 2, m.chunk(2)));
        QTRY_VERIFY(!r.row(r.p.bob, text(env, "id")).isEmpty());
        QTRY_COMPARE(r.acks(rid).constLast(), 3);
        QVERIFY(r.verified(m.blob()));
        QFile spool(r.spoolPath(m.blob()));
        QVERIFY(spool.open(QIODevice::ReadOnly));
        // The spool stays after the file is verified and holds the sealed chunks, not the
        // plaintext: 98204 bytes and 3 times 16, so 98252.
        QVERIFY(spool.readAll() == m.spool(3));
        QCOMPARE(r.p.bob.failed.size(), 1);
    }

    // "relay_wait" doubles the wait from 6 ms up to 1000 ms; a chunk that arrives resets it.
    void waitBackoff()
    {
        Receiving r;
        QVERIFY(r.ok);
        Media m(3 * C - 100);
        const QJsonObject offer = r.offer(r.envelope(m));
        const QString rid = text(offer, "rid");
        r.online();
        QCOMPARE(r.open(offer), QStringLiteral("ok"));
        // The client's own back-off: the relay answers at once rather than holding the get.
        Relay::limits(r.p.server.state()).getWaitMs = 0;
        // Every wait the client asks for is noted here, and the value returned replaces it.
        // Returning 0 runs the whole series without real waiting, and the hour given for the 13th
        // stops it there, so the state can be looked at.
        QList<int> delays;
        r.p.bob.access.setRelayRerunDelay([&](int ms) {
            delays.append(ms);
            if (delays.size() == 11) // the chunk turns up while the receiver waits
                (void)r.put(rid, 0, m.chunk(0));
            return delays.size() < 13 ? 0 : 3600000;
        });
        r.p.bob.access.receiveMedia(offer);
        QTRY_COMPARE(delays.size(), 13);
        // 6 doubles seven times to 768, and 1536 is held at 1000. The chunk put during the 11th
        // call is fetched next, so the 12th wait is 0, straight on to the next chunk, and the 13th
        // starts again at 6.
        QCOMPARE(delays, (QList<int>{6, 12, 24, 48, 96, 192, 384, 768, 1000, 1000, 1000, 0, 6}));
        QCOMPARE(r.p.bob.access.relayReceiveRetry(rid), 6);
        // Still waiting for its re-run, the rid stays active.
        QVERIFY(r.p.bob.access.relayReceiving().contains(rid));
        QVERIFY(r.p.bob.failed.isEmpty());
    }

    // A complete spool is decrypted once more before anything is shown: a match records the
    // message and acknowledges the whole file; a mismatch rejects the blob for good.
    void verifier_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<bool>("accepted");
        // The three good rows cover a short last chunk, a file without bytes and a file of 20 full
        // chunks. Of the bad ones, the first has chunks that all open and fails only on the digest
        // of the whole.
        QTest::newRow("whole") << 3 * C - 100 << "" << true;
        QTest::newRow("empty file") << qint64(0) << "" << true;
        QTest::newRow("many chunks") << 20 * C << "" << true;
        QTest::newRow("digest other than the manifest's") << 3 * C - 100 << "digest" << false;
        QTest::newRow("chunk that does not decrypt") << 20 * C << "chunk" << false;
    }
    void verifier()
    {
        QFETCH(qint64, size);
        QFETCH(QString, spoil);
        QFETCH(bool, accepted);
        Receiving r;
        QVERIFY(r.ok);
        Media m(size);
        // Sealed before the manifest's digest is changed below, so the "digest" row spoils the
        // expected value and not the chunks.
        QByteArray spool = m.spool(m.count());
        QCOMPARE(spool.size(), size + 16 * m.count());
        if (spoil == "digest")
            m.manifest.insert("sha256", sha256("something else"));
        else if (spoil == "chunk")
            spool[int(15 * (C + 16) + 3)] = char(spool[int(15 * (C + 16) + 3)] ^ 1);
        // Made after the change to the manifest, since the envelope takes a copy and the receiver
        // has to see the wrong digest.
        const QJsonObject env = r.envelope(m);
        const QJsonObject offer = r.offer(env);
        // The finished spool is in place before the offer, so there is nothing to fetch and the
        // download goes straight to its last check. No chunk is ever put on the relay.
        QVERIFY(r.writeSpool(m.blob(), spool));
        r.p.bob.access.receiveMedia(offer);
        QTRY_VERIFY(!r.p.bob.access.relayReceiving().contains(text(env, "rid")));
        if (!accepted) {
            // The mark replaces the whole receipt, rid and manifest included. It is all that
            // remains of the blob, and it is what makes the second offer below fail.
            QCOMPARE(r.receipt(m.blob()), (QJsonObject{{"rejected", true}}));
            QVERIFY(!QFileInfo::exists(r.spoolPath(m.blob())));
            QCOMPARE(r.p.bob.lastFailure(), kFileFailure);
            QVERIFY(r.row(r.p.bob, text(env, "id")).isEmpty());
            // The blob is never taken again.
            const QJsonObject before = r.bobStore();
            r.p.bob.access.receiveMedia(offer);
            QVERIFY(r.bobStore() == before);
            QVERIFY(!QFileInfo::exists(r.spoolPath(m.blob())));
            return;
        }
        QVERIFY(r.verified(m.blob()));
        QCOMPARE(r.row(r.p.bob, text(env, "id")).value("attachment").toObject(), m.manifest);
        // One acknowledgement, with the full count. A complete spool is not announced before it
        // has been verified, so there is no earlier entry in the list.
        QTRY_COMPARE(r.acks(text(env, "rid")), QList<qint64>{m.count()});
        QVERIFY2(r.p.bob.failed.isEmpty(), qPrintable(r.p.bob.lastFailure()));

        // Offered again: the row is there, so only the final acknowledgement goes out.
        const QJsonObject before = r.bobStore();
        r.p.bob.access.receiveMedia(offer);
        // The list grows by the same full count and nothing else, and the store is left alone:
        // neither a second row nor a new receipt is written.
        QTRY_COMPARE(r.acks(text(env, "rid")), (QList<qint64>{m.count(), m.count()}));
        QVERIFY(r.bobStore() == before);
    }

    // Media deleted while the verifier runs stops it at its next turn, without a word.
    void removedWhileVerifying()
    {
        Receiving r;
        QVERIFY(r.ok);
        // 40 chunks keep the verifier busy for more than one turn of the event loop, so it is
        // still active when receiveMedia returns.
        Media m(40 * C);
        const QJsonObject env = r.envelope(m);
        QVERIFY(r.writeSpool(m.blob(), m.spool(m.count())));
        r.p.bob.access.receiveMedia(r.offer(env));
        QVERIFY(r.p.bob.access.relayReceiving().contains(text(env, "rid")));
        // Nothing between the offer and this commit runs the event loop, so the verifier can't
        // finish before the removal is stored.
        QJsonObject store = r.bobStore();
        QJsonObject receipts = store.value("mediaReceipts").toObject();
        receipts.insert(m.blob(), QJsonObject{{"removed", true}});
        store.insert("mediaReceipts", receipts);
        QVERIFY(r.p.bob.client.commit(store));
        QTRY_VERIFY(!r.p.bob.access.relayReceiving().contains(text(env, "rid")));
        QVERIFY(!r.verified(m.blob()));
        QVERIFY(r.row(r.p.bob, text(env, "id")).isEmpty());
        // The "removed" mark has to survive: a verifier that went on would either record the
        // message or put its own verdict in its place.
        QCOMPARE(r.receipt(m.blob()), (QJsonObject{{"removed", true}}));
        QVERIFY(r.p.bob.failed.isEmpty());
        QVERIFY(r.acks(text(env, "rid")).isEmpty());
    }

    // A session reset forgets the flows, not the spool: a re-run scheduled before it does
    // nothing, and the next session's offer resumes where the spool ends.
    void resumeAfterSessionReset()
    {
        Receiving r;
        QVERIFY(r.ok);
        r.p.bob.access.setRelayRerunDelay([](int) { return 1; });
        Media m(3 * C - 100);
        const QJsonObject env = r.envelope(m);
        const QJsonObject offer = r.offer(env);
        const QString rid = text(offer, "rid");
        r.online();
        QCOMPARE(r.open(offer), QStringLiteral("ok"));
        QCOMPARE(r.put(rid, 0, m.chunk(0)), QStringLiteral("ok"));
        // Counts the requests Bob's client begins, where the server's record shows only those that
        // have arrived. It is set up before the offer so that it sees them all.
        ClientRequests receiving(r.p.bob.client);
        r.p.bob.access.receiveMedia(offer);
        QTRY_COMPARE(QFileInfo(r.spoolPath(m.blob())).size(), C + 16);
        // A wait of 6 ms or more means that the relay has answered "relay_wait" since chunk 0
        // arrived, so a re-run is pending when the session is cleared.
        QTRY_VERIFY(r.p.bob.access.relayReceiveRetry(rid) >= 6); // waiting for chunk 1
        const int acksBefore = receiving.begun("relay_ack");
        r.p.bob.client.clearSession();
        QVERIFY(r.p.bob.access.relayReceiving().isEmpty());
        // -1 stands for a rid without a flow, unlike 0, which is a re-run without delay.
        QCOMPARE(r.p.bob.access.relayReceiveRetry(rid), -1);
        runPosted();
        QCOMPARE(receiving.begun("relay_ack"), acksBefore); // one already on its way may still arrive, none more
        // Every request begun has its answer; on a loaded machine that can take a while.
        QTRY_VERIFY_WITH_TIMEOUT(receiving.idle(), 30000);
        // Taken once the client is idle, so late arrivals from the old session are included. Only
        // this one rid is acknowledged in the test, so the count also serves as the index of the
        // new session's first acknowledgement.
        const qsizetype asked = r.p.server.hooks().requests("relay_ack").size();

        r.p.bob.newSession(r.p.server);
        QVERIFY(FriendPair::sync(r.p.bob));
        const qsizetype polls = r.p.server.hooks().requests("relay_poll").size();
        // The offer is not handed over again by the test: the relay still has the transfer open,
        // and this poll brings it to the new session.
        r.p.bob.client.pollMedia();
        QTRY_VERIFY(r.p.server.hooks().requests("relay_poll").size() > polls);
        QTRY_VERIFY(r.acks(rid).size() > asked);
        // The 1 comes from the spool's 32784 bytes, as the old flow is gone. Chunk 0 is not put
        // again, so the file can arrive only if the download really starts at chunk 1.
        QCOMPARE(r.acks(rid).at(asked), 1);
        QVERIFY(r.putWhenRoom(rid, 1, m.chunk(1)));
        QVERIFY(r.putWhenRoom(rid, 2, m.chunk(2)));
        QTRY_VERIFY(!r.row(r.p.bob, text(env, "id")).isEmpty());
        QVERIFY(r.verified(m.blob()));
    }
};

// Runs with an event loop but without a display. The moc include below is needed because the class
// with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRelayReceive)
#include "tst_relayreceive.moc"
