#include "core/chatclient_p.h"

#include "attachments/attachmentpolicy.h"
#include "attachments/attachments.h"
#include "attachments/chunklayout.h"
#include "attachments/chunkwire.h"
#include "attachments/spool.h"
#include "attachments/transferstate.h"
#include "core/clock.h"
#include "core/jsonnumber.h"
#include "messaging/records.h"
#include "messaging/visibleindex.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QPromise>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>

#include <sodium.h>
#include <unistd.h>

#include <memory>

// One pump for every transfer record: each call starts at most one step, for the first record
// after the last pumped one (in key order) that has work, and returns. The step ends in the
// failure or the success step below, which clear the busy flag; only the success step pumps on
// at once, a failure waits for the poll tick or another trigger. The road through the phases is
// drawn in attachments/transferstate.h.
//
// Staging and assembling run in the chunk worker: a zero-interval timer that moves up to 8 chunks
// per turn of the event loop, so neither ever holds a whole file in memory nor blocks the screens;
// the output's sync to the disk waits on a pool thread.

namespace {

constexpr qint64 BackoffMs = 4000;
constexpr int ChunksPerTick = 8;
// A tick also ends after the chunk that passes this: 8 chunks of 256 KiB held the event loop for
// more than 100 ms on a busy machine.
constexpr qint64 TickBudgetMs = 12;
constexpr qint64 SniffBytes = 65536;

QString textOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

bool sameRun(const QJsonObject& stored, const QJsonObject& remembered)
{
    return !stored.isEmpty() && textOf(stored, "run") == textOf(remembered, "run")
           && Transfer::status(stored) != Transfer::Status::Cancelled;
}

// One worker's files: shared by its timer callback and its stopper.
struct Files {
    QFile input;
    QSaveFile output;
    ChunkWire::Sha256 plain;
    ChunkWire::Sha256 digest;
    int index = 0;

    // Nothing of an unfinished output reaches its path: the save-file's temporary goes.
    void discard()
    {
        input.close();
        if (output.isOpen()) {
            output.cancelWriting();
            output.commit();
        }
    }
};

} // namespace

QJsonObject ChatClient::attachmentRow(bool group, const QString& from, const QString& id) const
{
    if (from.isEmpty() || id.isEmpty())
        return {};
    const QJsonObject row = visibleMessage(group, from, id);
    if (!row.contains(QStringLiteral("attachment")) || JsonNumber::whole(row.value(QStringLiteral("seq")), 0) < 1)
        return {};
    if (group) {
        bool listed = false;
        for (const QJsonValue& g : groups())
            listed = listed || g.toObject().value(QStringLiteral("gid")) == row.value(QStringLiteral("gid"));
        if (!listed)
            return {};
    }
    // visibleMessage brought the index up to this store.
    const qsizetype found = d->visibleIndex(group)->storedPosition(from, id);
    return found >= 0 ? d->m_store.value(Records::listKey(group)).toArray().at(found).toObject() : QJsonObject();
}

bool ChatClient::recordMedia(QJsonObject& store, const QJsonObject& receipt, const QString& from) const
{
    const bool group = receipt.value(QStringLiteral("group")).toBool(false);
    const QJsonObject manifest = receipt.value(QStringLiteral("manifest")).toObject();
    const QString listKey = Records::listKey(group);
    QJsonArray rows = store.value(listKey).toArray();
    const QString id = textOf(receipt, "id");
    const qsizetype found = Records::find(rows, from, id);
    if (found >= 0)
        return rows.at(found).toObject().value(QStringLiteral("attachment")).toObject() == manifest;

    const qint64 position =
        JsonNumber::whole(store.value(group ? QStringLiteral("groupAfter") : QStringLiteral("after")), 0);
    QJsonObject record{{QStringLiteral("from"), from},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("seq"), qMax<qint64>(position, 1)},
                       {QStringLiteral("text"), manifest.value(QStringLiteral("name"))},
                       {QStringLiteral("created"), Clock::nowSeconds()},
                       {QStringLiteral("type"), manifest.value(QStringLiteral("kind"))},
                       {QStringLiteral("attachment"), manifest},
                       {QStringLiteral("localMedia"), true},
                       {group ? QStringLiteral("gid") : QStringLiteral("to"), receipt.value(QStringLiteral("scope"))}};
    Records::setStatus(record, Records::arrived(from == d->m_uid));
    stampArrival(store, record);
    rows.append(record);
    store.insert(listKey, rows);
    return true;
}

void ChatClient::pumpTransfers()
{
    if (d->m_transferPumpBusy || d->m_uid.isEmpty() || !historyReady())
        return;

    const QJsonObject map = transferMap();
    const QStringList keys = map.keys(); // a JSON object's keys come sorted
    const qsizetype start = keys.indexOf(d->m_transferCursor) + 1;
    const qint64 now = Clock::nowMs();
    for (qsizetype step = 0; step < keys.size(); ++step) {
        const QString key = keys.at((start + step) % keys.size());
        const auto backoff = d->m_transferBackoffs.constFind(key);
        if (backoff != d->m_transferBackoffs.constEnd()) {
            if (backoff.value() > now)
                continue;
            d->m_transferBackoffs.erase(backoff);
        }
        QJsonObject record = map.value(key).toObject();
        const bool group = record.value(QStringLiteral("group")).toBool(false);
        if (!Transfer::unfinished(Transfer::status(record)) || (group && !d->m_groupsLoaded))
            continue;

        const bool upload = textOf(record, "direction") == QLatin1String("upload");
        const QJsonObject manifest = record.value(QStringLiteral("manifest")).toObject();
        const QString blob = textOf(manifest, "blob");
        const bool relayOnly = manifest.value(QStringLiteral("relayOnly")).toBool(false);
        const Transfer::Phase phase = Transfer::phase(record);

        QString spool = Spool::path(d->m_storePath, blob, upload);
        if (!upload && relayOnly && textOf(record, "from") == d->m_uid) {
            const QString own = Spool::path(d->m_storePath, blob, true);
            if (!own.isEmpty() && QFile::exists(own))
                spool = own;
        }

        if (!upload && attachmentRow(group, textOf(record, "from"), textOf(record, "id")).isEmpty()) {
            // The spool of relay media is the only copy on this device, and a message that is
            // only hidden (its sender blocked) comes back; only a stored blob can be fetched again.
            if (!relayOnly && !spool.isEmpty())
                QFile::remove(spool);
            Transfer::set(record, Transfer::Status::Failed);
            record.insert(QStringLiteral("error"), QStringLiteral("unavailable"));
            setTransfer(key, record);
            continue;
        }

        d->m_transferCursor = key;
        d->m_transferPumpBusy = true;

        if ((upload && !manifest.contains(QStringLiteral("relayOnly")))
            || (AttachmentPolicy::mustRelay(manifest) && !relayOnly)) {
            d->failTransferStep(key, record, QStringLiteral("media_resend_required"));
            return;
        }
        if (relayOnly && phase == Transfer::Phase::Relay) {
            d->sendRelayChunk(key, record);
            return;
        }
        if (relayOnly && phase != Transfer::Phase::Stage && phase != Transfer::Phase::Assemble) {
            d->failTransferStep(key, record, QStringLiteral("invalid_state"));
            return;
        }
        if (phase == Transfer::Phase::QueueMessage || phase == Transfer::Phase::AwaitMessage) {
            if (d->publicationStep(key, record))
                return;
            d->m_transferPumpBusy = false;
            continue;
        }
        if (phase == Transfer::Phase::Stage || phase == Transfer::Phase::Assemble) {
            d->startChunkWorker(key, record, spool);
            return;
        }
        d->storedBlobStep(key, record);
        return;
    }
}

// One run of the chunk worker: what its turns, its stopper and its end share.
struct ChatClient::Private::ChunkWork {
    QString key;
    QJsonObject remembered;     // the record as the run began
    QJsonObject recordManifest; // its manifest
    QJsonObject working;        // what the chunks are sealed or opened with: staging seals under a fresh key
    QString spoolPath;
    QString blob;
    QString from;
    QString id;
    bool staging = false;
    bool group = false;
    qint64 size = 0;
    qint64 chunkBytes = 0;
    qint64 chunks = 0;
    qint64 generation = 0;
    Files files;
    QTimer* timer = nullptr;
};

void ChatClient::Private::startChunkWorker(const QString& key, const QJsonObject& record, const QString& spoolPath)
{
    auto work = std::make_shared<ChunkWork>();
    work->key = key;
    work->remembered = record;
    work->recordManifest = record.value(QStringLiteral("manifest")).toObject();
    work->spoolPath = spoolPath;
    work->staging = Transfer::phase(record) == Transfer::Phase::Stage;
    work->group = record.value(QStringLiteral("group")).toBool(false);
    work->blob = textOf(work->recordManifest, "blob");
    work->from = textOf(record, "from");
    work->id = textOf(record, "id");
    work->size = JsonNumber::whole(work->recordManifest.value(QStringLiteral("size")), 0);
    work->chunkBytes = Attachments::chunkBytes(work->recordManifest);
    work->chunks = Attachments::chunks(work->size, work->chunkBytes);
    work->generation = m_sessionGeneration;

    Files& files = work->files;
    files.input.setFileName(work->staging ? textOf(record, "source") : spoolPath);
    files.output.setFileName(work->staging ? spoolPath : textOf(record, "target"));
    // An empty spool path means a blob id that names no file of ours: nothing is opened.
    if (spoolPath.isEmpty() || !files.input.open(QIODevice::ReadOnly) || !files.output.open(QIODevice::WriteOnly)) {
        files.discard();
        failTransferStep(key, record, QStringLiteral("local_io"));
        if (work->staging)
            Q_EMIT q->attachmentStaged(work->blob);
        return;
    }
    files.output.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    work->working = work->recordManifest;
    if (work->staging) {
        QByteArray fresh(32, Qt::Uninitialized);
        randombytes_buf(fresh.data(), size_t(fresh.size()));
        work->working.insert(QStringLiteral("key"), QString::fromLatin1(fresh.toBase64()));
        sodium_memzero(fresh.data(), size_t(fresh.size()));
    }

    QTimer* timer = work->timer = new QTimer(q);
    timer->setInterval(0);
    // Held by the timer's context only: a stopped worker is gone with its timer.
    std::weak_ptr<ChunkWork> stopping = work;
    m_stageWorkerStop = [timer, stopping] {
        timer->stop();
        if (const auto w = stopping.lock())
            w->files.discard();
        timer->deleteLater();
    };
    QObject::connect(timer, &QTimer::timeout, q, [this, work] { chunkWorkerTurn(work); });
    timer->start();
}

void ChatClient::Private::endChunkWork(ChunkWork& work, bool ownStopper)
{
    if (ownStopper)
        m_stageWorkerStop = nullptr;
    work.timer->stop();
    work.timer->deleteLater();
}

void ChatClient::Private::failChunkWork(ChunkWork& work, const QString& code, bool announce)
{
    endChunkWork(work, true);
    work.files.discard();
    failTransferStep(work.key, work.remembered, code);
    if (announce && work.staging)
        Q_EMIT q->attachmentStaged(work.blob);
}

// One turn: the run still wanted, the file still what was attached, then up to ChunksPerTick
// chunks sealed (staging) or opened (assembling), and once the last is written the output's sync.
void ChatClient::Private::chunkWorkerTurn(const std::shared_ptr<ChunkWork>& work)
{
    // A session reset has already run the stopper, which closed the files.
    if (work->generation != m_sessionGeneration) {
        endChunkWork(*work, false);
        return;
    }
    if (!sameRun(q->transferRecord(work->key), work->remembered)) {
        endChunkWork(*work, true);
        work->files.discard();
        m_transferPumpBusy = false;
        QTimer::singleShot(0, q, [this] { q->pumpTransfers(); });
        return;
    }
    if (!work->staging && q->attachmentRow(work->group, work->from, work->id).isEmpty()) {
        failChunkWork(*work, QStringLiteral("unavailable"), false);
        return;
    }
    if (work->staging && !work->working.value(QStringLiteral("relayOnly")).toBool(false) && work->files.index == 0
        && stagedFileIsVisual(work->files.input)) {
        failChunkWork(*work, QStringLiteral("media_resend_required"), true);
        return;
    }
    if (!sealChunks(*work))
        return;
    if (work->files.index < work->chunks)
        return;
    work->timer->stop();
    syncChunkOutput(work);
}

// The file may have changed since it was attached: a picture is relay media. True also when the
// file could not be read again from its start.
bool ChatClient::Private::stagedFileIsVisual(QFile& in)
{
    bool visual = !AttachmentPolicy::kindForBytes(in.peek(SniffBytes)).isEmpty();
    const qint64 length = in.size();
    if (length >= 18 && in.seek(length - 18) && in.read(17) == "TRUEVISION-XFILE.")
        visual = true;
    return !in.seek(0) || visual;
}

bool ChatClient::Private::sealChunks(ChunkWork& work)
{
    Files& files = work.files;
    const int last = int(qMin<qint64>(work.chunks, qint64(files.index) + ChunksPerTick));
    const int first = files.index;
    QElapsedTimer spent;
    spent.start();
    for (int i = first; i < last && (i == first || spent.elapsed() < TickBudgetMs); ++i) {
        files.index = i + 1;
        const qint64 length = work.staging ? work.chunkBytes : ChunkLayout::sealedBytes(work.size, work.chunkBytes, i);
        const QByteArray data = files.input.read(length);
        bool ok = false;
        const QByteArray result = Attachments::crypt(work.staging, work.working, i, data, ok);
        if (!ok) {
            failChunkWork(work, QStringLiteral("integrity"), true);
            return false;
        }
        if (files.output.write(result) != result.size()) {
            failChunkWork(work, QStringLiteral("local_io"), true);
            return false;
        }
        files.plain.addData(work.staging ? data : result);
        if (work.staging)
            files.digest.addData(ChunkWire::sha256(result));
    }
    return true;
}

void ChatClient::Private::syncChunkOutput(const std::shared_ptr<ChunkWork>& work)
{
    Files& files = work->files;
    const QString plainDigest = QString::fromLatin1(files.plain.result().toHex());
    if (!files.input.atEnd()
        || (!work->staging && plainDigest != work->recordManifest.value(QStringLiteral("sha256")).toString())) {
        failChunkWork(*work, QStringLiteral("integrity"), true);
        return;
    }
    // The commit's sync of a whole file to the disk took a tenth of a second and more for 100 MB;
    // it runs on a pool thread, and the commit after it finds the data written. The stopper
    // stays in place until then.
    const int copy = files.output.flush() ? ::dup(files.output.handle()) : -1;
    if (copy < 0) {
        failChunkWork(*work, QStringLiteral("local_io"), true);
        return;
    }
    auto* written = new QFutureWatcher<void>(q);
    QObject::connect(written, &QFutureWatcher<void>::finished, q, [this, work, written, plainDigest] {
        written->deleteLater();
        if (work->generation != m_sessionGeneration)
            return;
        settleChunkWork(*work, plainDigest);
    });
    auto promise = std::make_shared<QPromise<void>>();
    written->setFuture(promise->future());
    QThreadPool::globalInstance()->start([copy, promise] {
        promise->start();
        ::fsync(copy);
        ::close(copy);
        promise->finish();
    });
}

// The output whole on the disk: it takes its path, and the record moves on.
void ChatClient::Private::settleChunkWork(ChunkWork& work, const QString& plainDigest)
{
    Files& files = work.files;
    QJsonObject& remembered = work.remembered;
    endChunkWork(work, true);
    if (!sameRun(q->transferRecord(work.key), remembered)) {
        files.discard();
        m_transferPumpBusy = false;
        QTimer::singleShot(0, q, [this] { q->pumpTransfers(); });
        return;
    }
    if (!files.output.commit()) {
        files.discard();
        failTransferStep(work.key, remembered, QStringLiteral("local_io"));
        if (work.staging)
            Q_EMIT q->attachmentStaged(work.blob);
        return;
    }
    files.input.close();

    if (work.staging) {
        remembered.insert(QStringLiteral("digest"), QString::fromLatin1(files.digest.result().toHex()));
        work.working.insert(QStringLiteral("sha256"), plainDigest);
        remembered.insert(QStringLiteral("manifest"), work.working);
        remembered.remove(QStringLiteral("source"));
        const bool relay = work.working.value(QStringLiteral("relayOnly")).toBool(false);
        Transfer::set(remembered, relay ? Transfer::Phase::Relay : Transfer::Phase::Begin);
        Transfer::set(remembered, Transfer::Status::Active);
        if (relay) {
            // The sender's own media message and the staged record go in one commit.
            QJsonObject store = m_store;
            QJsonObject map = q->transferMap();
            map.insert(work.key, remembered);
            store.insert(QStringLiteral("transfers"), map);
            if (!q->recordMedia(store, remembered, m_uid) || !q->commit(store)) {
                failTransferStep(work.key, remembered, QStringLiteral("local_io"));
                return;
            }
            m_transferProgress.clear();
            m_transferProgressSince = 0;
        }
    } else {
        Transfer::set(remembered, Transfer::Status::Complete);
        if (!work.recordManifest.value(QStringLiteral("relayOnly")).toBool(false))
            QFile::remove(work.spoolPath);
    }
    finishTransferStep(work.key, remembered);
    if (work.staging)
        Q_EMIT q->attachmentStaged(work.blob);
}

void ChatClient::Private::failTransferStep(const QString& key, QJsonObject remembered, const QString& code)
{
    m_transferPumpBusy = false;
    if (!sameRun(q->transferRecord(key), remembered))
        return;
    const bool terminal = terminalSendError(code);
    Transfer::set(remembered, terminal ? Transfer::Status::Failed : Transfer::Status::Paused);
    if (!terminal)
        m_transferBackoffs.insert(key, Clock::nowMs() + BackoffMs);
    remembered.insert(QStringLiteral("error"), code.isEmpty() ? QStringLiteral("connection") : code);
    const Transfer::Phase phase = Transfer::phase(remembered);
    const QJsonObject manifest = remembered.value(QStringLiteral("manifest")).toObject();
    if (!manifest.value(QStringLiteral("relayOnly")).toBool(false) && phase == Transfer::Phase::Assemble
        && code == QLatin1String("integrity")) {
        const QString spool = Spool::path(m_storePath, textOf(manifest, "blob"), false);
        if (!spool.isEmpty())
            QFile::remove(spool);
        remembered.insert(QStringLiteral("next"), 0);
        Transfer::set(remembered, Transfer::Phase::Get);
    }
    if (phase == Transfer::Phase::Put && !terminal)
        Transfer::set(remembered, Transfer::Phase::Begin);
    q->setTransfer(key, remembered);
}

void ChatClient::Private::finishTransferStep(const QString& key, const QJsonObject& record)
{
    m_transferPumpBusy = false;
    if (sameRun(q->transferRecord(key), record))
        q->setTransfer(key, record);
    QTimer::singleShot(0, q, [this] { q->pumpTransfers(); });
}

