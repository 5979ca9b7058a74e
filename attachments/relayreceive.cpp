/*
 * Receives media that other devices send in chunks through the relay. Each offer from a poll is
 * checked against the contact profiles and its sealed envelope, then tied to a stored receipt and
 * a spool file whose length decides the next step. While chunks are missing, one is acknowledged,
 * fetched, checked on a pool thread and written, and the same offer is then run again from the
 * top. A full spool is decrypted and hashed in short timer ticks, after which another pass records
 * the message and sends the final acknowledgement. The set of active rids keeps one flow per rid,
 * and a session generation drops late callbacks.
 */
#include "core/chatclient_p.h"

#include "attachments/attachmentpolicy.h"
#include "attachments/attachments.h"
#include "attachments/chunklayout.h"
#include "attachments/chunkwire.h"
#include "attachments/spool.h"
#include "core/base64.h"
#include "core/jsonnumber.h"
#include "core/messagebox.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>

#include <memory>

// Relay media arrives as offers on the poll tick. Nothing in an offer is believed that the
// envelope sealed inside it by a trusted device of the sender does not say too. The encrypted
// chunks are written at their fixed places in the download spool, so the spool's size is the
// resume point and no per-chunk state reaches the store; only a spool that decrypts whole to the
// manifest's digest becomes a message.

namespace {

// Counts rids in progress, so offers beyond the eighth are skipped and have to come with a later
// poll.
constexpr int MostActive = 8;
constexpr int ChunksPerTick = 8;
constexpr qint64 TickBudgetMs = 12; // as the chunk worker's: a tick ends after the chunk that passes it
constexpr int FirstWaitMs = 6;
constexpr int LongestWaitMs = 1000;

const QString kReceipts = QStringLiteral("mediaReceipts");
const QString kVerified = QStringLiteral("verifiedMedia");

// A missing key or a value that is not a string reads as empty text, so callers need no separate
// type check.
QString textOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

bool validId(const QString& id)
{
    // Static, so the pattern is compiled once. An empty id fails because at least one character is
    // required.
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9_-]{1,80}$"));
    return pattern.match(id).hasMatch();
}

QByteArray hash(const QByteArray& bytes)
{
    return ChunkWire::sha256Hex(bytes);
}

} // namespace

// What the steps of one accepted offer share.
struct ChatClient::RelayFlow {
    // Kept whole because every later pass hands it to receiveMedia again, which repeats all its
    // checks.
    QJsonObject offer;
    // Also written to the store under the blob. Comparing the two shows whether this flow still
    // owns the blob.
    QJsonObject receipt;
    QJsonObject manifest;
    QString rid;
    QString blob;
    QString spool;
    qint64 size = 0;
    qint64 chunkBytes = 0;
    qint64 chunks = 0;
    // The session in which the flow began. Work that finishes under another generation must not
    // write to the spool or the store.
    qint64 generation = 0;
};

void ChatClient::pollMedia()
{
    // begin() comes last so that the run is not claimed when an earlier condition returns. Once
    // claimed, both reply handlers must finish it, or later polls would be held off.
    if (d->m_uid.isEmpty() || !d->m_contactsLoaded || !d->m_mediaPollRun.begin())
        return;
    rpc(
        {{QStringLiteral("op"), QStringLiteral("relay_poll")}},
        [this](const QJsonObject& reply) {
            d->m_mediaPollRun.finish();
            for (const QJsonValue& offer : reply.value(QStringLiteral("offers")).toArray())
                d->receiveMedia(offer.toObject());
        },
        [this](const QString&) { d->m_mediaPollRun.finish(); });
}

void ChatClient::Private::receiveMedia(const QJsonObject& offer)
{
    const QString rid = textOf(offer, "rid");
    const QString sender = textOf(offer, "from");
    const QString senderKey = textOf(offer, "senderKey");
    const QString scope = textOf(offer, "scope");
    // A rid stays in the set while its flow waits for a reply, a worker or a timer, so a poll that
    // repeats the offer cannot start a second flow on the same spool.
    if (m_uid.isEmpty() || m_relayReceiving.contains(rid) || m_relayReceiving.size() >= MostActive)
        return;

    const bool group = offer.value(QStringLiteral("group")).toBool(false);
    // In a direct chat the peer names the conversation. When the sender is our own account, the
    // peer is found in the scope instead.
    const QString conversation = group || sender == m_uid ? scope : sender;
    int epoch = 0;
    const QJsonArray profiles = q->relayProfiles(group, conversation, &epoch);
    // The offer must carry the conversation's current epoch. As this runs again for every chunk, a
    // change of epoch or of devices also stops a transfer that is half done.
    if (profiles.isEmpty() || JsonNumber::whole(offer.value(QStringLiteral("epoch")), -1) != epoch)
        return;

    bool trusted = false;
    for (const QJsonValue& value : profiles) {
        const QJsonObject profile = value.toObject();
        if (textOf(profile, "uid") == sender && profile.value(QStringLiteral("devices")).toArray().contains(senderKey)
            && q->trusts(sender, senderKey, textOf(profile, "key"))) {
            trusted = true;
            break;
        }
    }
    // A direct offer must be scoped to us, unless it comes from our own account, where the scope
    // names the other party.
    if (!trusted || !(group || scope == m_uid || sender == m_uid))
        return;

    const QJsonObject envelope =
        MessageBox::openRelay(textOf(offer, "box"), Base64::decodeKey(senderKey, Base64::Spelling::Lenient), m_deviceKey);
    if (textOf(envelope, "purpose") != QLatin1String("zendra.media.v1") || textOf(envelope, "to") != m_uid
        || textOf(envelope, "targetKey") != q->publicKey())
        return;
    // The outer fields are readable without opening the box, so each must equal its sealed
    // counterpart before it is used any further.
    for (const char* key : {"rid", "from", "senderKey", "group", "scope", "epoch", "size", "chunks", "chunkBytes"})
        if (envelope.value(QLatin1String(key)) != offer.value(QLatin1String(key)))
            return;

    const QJsonObject manifest = envelope.value(QStringLiteral("manifest")).toObject();
    // Relayed only when its kind or size asks for the relay, whatever its own mark says.
    QJsonObject unmarked = manifest;
    unmarked.remove(QStringLiteral("relayOnly"));
    if (!Attachments::valid(manifest) || !manifest.value(QStringLiteral("relayOnly")).toBool(false)
        || !AttachmentPolicy::mustRelay(unmarked)
        || envelope.value(QStringLiteral("size")) != manifest.value(QStringLiteral("size"))
        || envelope.value(QStringLiteral("chunkBytes")) != manifest.value(QStringLiteral("chunkBytes")))
        return;
    const QString blob = textOf(manifest, "blob");
    const QString id = textOf(envelope, "id");
    if (!validId(id))
        return;

    auto flow = std::make_shared<RelayFlow>();
    flow->offer = offer;
    flow->manifest = manifest;
    flow->rid = rid;
    flow->blob = blob;
    flow->size = JsonNumber::whole(manifest.value(QStringLiteral("size")), 0);
    flow->chunkBytes = Attachments::chunkBytes(manifest);
    flow->chunks = Attachments::chunks(flow->size, flow->chunkBytes);
    flow->generation = m_sessionGeneration;
    // The count is worked out from the manifest's size and chunk size, and the sealed count must
    // agree, since it decides when the spool is full.
    if (JsonNumber::whole(envelope.value(QStringLiteral("chunks")), 0) != flow->chunks)
        return;

    flow->receipt = {{QStringLiteral("rid"), rid},     {QStringLiteral("from"), sender},
                     {QStringLiteral("id"), id},       {QStringLiteral("group"), group},
                     {QStringLiteral("scope"), scope}, {QStringLiteral("manifest"), manifest}};
    QJsonObject store = m_store;
    QJsonObject receipts = store.value(kReceipts).toObject();
    // A rejected blob holds only a "rejected" mark, which can never equal a full receipt, so it is
    // refused here. An equal receipt means an earlier transfer is being resumed.
    if (receipts.contains(blob)) {
        // One transfer per blob, and a rejected or removed one never again.
        if (receipts.value(blob).toObject() != flow->receipt)
            return;
    } else {
        if (q->transferMap().contains(blob))
            return;
        receipts.insert(blob, flow->receipt);
        store.insert(kReceipts, receipts);
        // The receipt is committed before the spool is created, because verifyRelayMedia gives up
        // when the store does not hold this same receipt.
        if (!q->commit(store))
            return;
    }

    flow->spool = Spool::path(m_storePath, blob, false);
    QFile spool(flow->spool);
    // Opening for read and write creates a missing spool with length zero, which makes the first
    // pass start at chunk 0.
    if (flow->spool.isEmpty() || !spool.open(QIODevice::ReadWrite)
        || !spool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return;
    const qint64 complete = ChunkLayout::spoolBytes(flow->size, flow->chunkBytes);
    qint64 next = flow->chunks;
    if (spool.size() != complete) {
        // A partly written chunk is fetched again.
        next = qBound(qint64(0), spool.size() / ChunkLayout::spoolOffset(flow->chunkBytes, 1), flow->chunks - 1);
        if (!spool.resize(ChunkLayout::spoolOffset(flow->chunkBytes, next)))
            return;
    }
    spool.close();

    if (next < flow->chunks) {
        relayDownloadStep(flow, next);
        return;
    }
    if (!store.value(kVerified).toObject().value(blob).toBool(false)) {
        verifyRelayMedia(flow);
        return;
    }
    // The last acknowledgement is sent only once the message is committed. If either call fails,
    // the relay is not told that the transfer is complete.
    if (q->recordMedia(store, flow->receipt, sender) && q->commit(store))
        relayDownloadStep(flow, flow->chunks);
}

// Acknowledges everything before next, then asks for chunk next. When next equals the chunk count
// there is nothing to fetch, and the acknowledgement ends the flow.
void ChatClient::Private::relayDownloadStep(const std::shared_ptr<RelayFlow>& flow, qint64 next)
{
    m_relayReceiving.insert(flow->rid);
    q->rpc(
        {{QStringLiteral("op"), QStringLiteral("relay_ack")}, {QStringLiteral("rid"), flow->rid}, {QStringLiteral("next"), next}},
        [this, flow, next](const QJsonObject&) {
            if (next == flow->chunks) {
                m_relayReceiving.remove(flow->rid);
                return;
            }
            q->rpc(
                {{QStringLiteral("op"), QStringLiteral("relay_get")},
                 {QStringLiteral("rid"), flow->rid},
                 {QStringLiteral("index"), next}},
                [this, flow, next](const QJsonObject& reply) { takeRelayChunk(flow, next, reply); },
                [this, flow](const QString& code) {
                    if (code != QLatin1String("relay_wait")) {
                        m_relayReceiving.remove(flow->rid);
                        return;
                    }
                    const auto last = m_relayReceiveRetries.constFind(flow->rid);
                    // Doubles the wait for each "relay_wait" in a row: 6, 12, 24 and so on to 768,
                    // then 1000, where the cap holds it. The rid stays in the set meanwhile.
                    const int delay =
                        last == m_relayReceiveRetries.constEnd() ? FirstWaitMs : qMin(last.value() * 2, LongestWaitMs);
                    m_relayReceiveRetries.insert(flow->rid, delay);
                    rerunRelayOffer(flow->offer, delay);
                });
        },
        [this, flow](const QString&) { m_relayReceiving.remove(flow->rid); });
}

void ChatClient::Private::takeRelayChunk(const std::shared_ptr<RelayFlow>& flow, qint64 index, const QJsonObject& reply)
{
    const bool hasData = reply.contains(QStringLiteral("data"));
    if (!hasData && JsonNumber::whole(reply.value(QStringLiteral("next")), -1) > index) {
        // The relay has moved past this chunk: another flow of ours took it.
        m_relayReceiving.remove(flow->rid);
        return;
    }
    // The relay has answered with something other than a wait, so the next wait starts again from
    // the shortest delay.
    m_relayReceiveRetries.remove(flow->rid);
    // Decoding, opening and hashing a large chunk held the window for several milliseconds a
    // chunk: they run on a pool thread while the flow waits, its one request answered.
    struct Checked {
        QByteArray data;
        bool ok = false;
    };
    auto checked = std::make_shared<Checked>();
    auto promise = std::make_shared<QPromise<void>>();
    auto* watcher = new QFutureWatcher<void>(q);
    const bool sameIndex = JsonNumber::whole(reply.value(QStringLiteral("index")), -1) == index;
    QObject::connect(watcher, &QFutureWatcher<void>::finished, q, [this, watcher, flow, index, checked, hasData, sameIndex] {
        watcher->deleteLater();
        if (flow->generation != m_sessionGeneration)
            return;
        if (!hasData || !sameIndex || !checked->ok) {
            m_relayReceiving.remove(flow->rid);
            q->report(ChatClient::tr("媒体分块完整性校验失败。"));
            return;
        }
        QFile spool(flow->spool);
        // The flush brings out a failed write here, before the next pass takes the spool's length
        // as progress. A chunk left partly written is cut off by that pass.
        if (!spool.open(QIODevice::ReadWrite) || !spool.seek(ChunkLayout::spoolOffset(flow->chunkBytes, index))
            || spool.write(checked->data) != checked->data.size() || !spool.flush()) {
            m_relayReceiving.remove(flow->rid);
            return;
        }
        // A new pass, not a direct request for the next chunk: it reads the new length and
        // acknowledges this chunk by asking for the one after it.
        rerunRelayOffer(flow->offer, 0);
    });
    // Set after the connection is made, so that a worker that finishes quickly cannot signal
    // before anyone listens.
    watcher->setFuture(promise->future());
    // The worker gets its own copies of the manifest and the reply's text and touches no member of
    // the client. Its result is filled in before the promise finishes, which is what lets the
    // handler read it.
    QThreadPool::globalInstance()->start([promise, checked, manifest = flow->manifest, index,
                                          text = reply.value(QStringLiteral("data")).toString().toLatin1(),
                                          sum = reply.value(QStringLiteral("sha256")).toString().toLatin1()] {
        promise->start();
        bool decoded = false;
        QByteArray data = ChunkWire::decode(text, decoded);
        bool ok = false;
        (void)Attachments::crypt(false, manifest, int(index), data, ok);
        // The checksum covers the chunk still encrypted, the form in which it is spooled. The
        // decryption above only proves that the chunk opens, and its plain text is dropped.
        checked->ok = decoded && ok && sum == hash(data);
        checked->data = std::move(data);
        promise->finish();
    });
}

void ChatClient::Private::rerunRelayOffer(const QJsonObject& offer, int delayMs)
{
    const qint64 generation = m_sessionGeneration;
    const int wait = m_relayRerunDelay ? m_relayRerunDelay(delayMs) : delayMs;
    QTimer::singleShot(wait, q, [this, generation, offer] {
        if (generation != m_sessionGeneration)
            return;
        // The rid must leave the set first, or receiveMedia would take this offer for one already
        // in progress and return.
        m_relayReceiving.remove(textOf(offer, "rid"));
        receiveMedia(offer);
    });
}

void ChatClient::Private::verifyRelayMedia(const std::shared_ptr<RelayFlow>& flow)
{
    auto file = std::make_shared<QFile>(flow->spool);
    if (!file->open(QIODevice::ReadOnly))
        return;
    auto digest = std::make_shared<ChunkWire::Sha256>();
    auto index = std::make_shared<qint64>(0);
    m_relayReceiving.insert(flow->rid);
    auto* timer = new QTimer(q);
    // A zero interval fires on each turn of the event loop, so other events are handled between
    // batches of chunks.
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, q, [this, flow, file, digest, index, timer] {
        const auto finish = [timer] {
            timer->stop();
            timer->deleteLater();
        };
        if (flow->generation != m_sessionGeneration) {
            finish();
            return;
        }
        if (m_store.value(kReceipts).toObject().value(flow->blob).toObject() != flow->receipt) {
            // Deleted or replaced meanwhile: nothing more to say about it.
            finish();
            m_relayReceiving.remove(flow->rid);
            return;
        }
        bool failed = false;
        QElapsedTimer spent;
        spent.start();
        // The first chunk of a tick runs whatever the time, so progress is certain. With chunks of
        // 5 ms, the checks see 5, 10 and then 15 ms, and the tick ends after three.
        for (int n = 0; n < ChunksPerTick && *index < flow->chunks && (n == 0 || spent.elapsed() < TickBudgetMs); ++n) {
            const qint64 length = ChunkLayout::sealedBytes(flow->size, flow->chunkBytes, *index);
            bool ok = false;
            const QByteArray plain = Attachments::crypt(false, flow->manifest, int(*index), file->read(length), ok);
            if (!ok) {
                failed = true;
                break;
            }
            // The digest is over the plain text and depends on order, so index, file position and
            // digest advance together from tick to tick.
            digest->addData(plain);
            ++*index;
        }
        if (!failed && *index < flow->chunks)
            return;
        finish();
        m_relayReceiving.remove(flow->rid);
        file->close();
        QJsonObject store = m_store;
        if (!failed && QString::fromLatin1(digest->result().toHex()) == textOf(flow->manifest, "sha256")) {
            QJsonObject verified = store.value(kVerified).toObject();
            // Stored apart from the message, so if recording it fails, a later pass finds the mark
            // and need not decrypt the whole spool again.
            verified.insert(flow->blob, true);
            store.insert(kVerified, verified);
            if (q->commit(store))
                receiveMedia(flow->offer);
            return;
        }
        QJsonObject receipts = store.value(kReceipts).toObject();
        receipts.insert(flow->blob, QJsonObject{{QStringLiteral("rejected"), true}});
        store.insert(kReceipts, receipts);
        // The spool is deleted only after the rejection is stored. If the commit fails, receipt
        // and file both remain, and a later offer verifies them again.
        if (q->commit(store))
            QFile::remove(flow->spool);
        q->report(ChatClient::tr("媒体完整性校验失败。"));
    });
    timer->start();
}
