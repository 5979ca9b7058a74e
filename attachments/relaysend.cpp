#include "core/chatclient_p.h"

#include "attachments/attachments.h"
#include "attachments/chunklayout.h"
#include "attachments/chunkwire.h"
#include "attachments/spool.h"
#include "attachments/transferstate.h"
#include "core/clock.h"
#include "core/jsonnumber.h"
#include "core/messagebox.h"
#include "core/oppolicy.h"

#include <QFile>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <memory>

// Relay media goes to every recipient device through the server's relay while both ends are
// online: one step serves one target with one "relay_open" and at most one "relay_put", then
// moves the turn past it, so the devices are served round robin. A target's progress and marks
// live in the record; a deadline per rid keeps a device that is not ready from being asked again
// at once. Every path clears the pump's busy flag.
//
//   choose a target --none--> settle the record (complete or failed), or wait for the earliest
//        |
//   seal its envelope (once) -> open --not ready / buffered / done--> settle the target
//                                 |
//                                put (the chunk read and encoded while the open was in flight)
//                                 |
//                              settle the target
//
// Deadlines, by what the target's last step found:
namespace {


// Codes after which the same target is simply asked again later. The relay's list is its own:
// codes the request engine would retry, storage and slow mode among them, end a target here.
bool transient(const QString& code)
{
    return code == QLatin1String("relay_offline") || code == QLatin1String("relay_wait")
           || code == QLatin1String("relay_busy") || code == QLatin1String("server_busy")
           || code == QLatin1String("rate_limited") || code.startsWith(QLatin1String("transport_"));
}

qint64 whole(const QJsonValue& value, qint64 fallback)
{
    return JsonNumber::whole(value, fallback);
}

// The first target from the record's turn on that is neither finished nor waiting out its
// deadline; else how long the earliest of the waiting ones still waits.
struct Choice {
    qsizetype chosen = -1;
    qint64 wait = RelayPace::kLongestWaitMs;
    bool waiting = false;
    bool anyFailed = false;
};

Choice choose(const QJsonObject& record, const QHash<QString, qint64>& deadlines, qint64 now)
{
    Choice c;
    const QJsonArray targets = record.value(QStringLiteral("targets")).toArray();
    const qsizetype count = targets.size();
    const qint64 turn = count ? ((whole(record.value(QStringLiteral("turn")), 0) % count) + count) % count : 0;
    for (qsizetype k = 0; k < count; ++k) {
        const qsizetype index = (turn + k) % count;
        const QJsonObject target = targets.at(index).toObject();
        if (target.value(QStringLiteral("failed")).toBool()) {
            c.anyFailed = true;
            continue;
        }
        if (target.value(QStringLiteral("done")).toBool())
            continue;
        const auto deadline = deadlines.constFind(target.value(QStringLiteral("rid")).toString());
        if (deadline == deadlines.constEnd() || deadline.value() <= now) {
            c.chosen = index;
            return c;
        }
        c.wait = qMin(c.wait, deadline.value() - now);
        c.waiting = true;
    }
    return c;
}

} // namespace

// One encrypted chunk as "relay_put" carries it, read and encoded on a pool thread.
struct ChatClient::Private::RelayChunk {
    qint64 index = -1;
    QByteArray sha256;
    QByteArray data; // Base64
    bool ok = false;
};

// What the replies of one step need of it.
struct ChatClient::Private::RelayStep {
    QString key;
    QJsonObject record; // as the step began, the target's box included
    QJsonObject target;
    QString spool;
    qsizetype index = 0;
    qint64 size = 0;
    qint64 chunkBytes = 0;
    qint64 chunks = 0;
    qint64 startNext = 0;
    qint64 generation = 0;
    // The chunk at the target's next, read while the open is in flight.
    std::shared_ptr<RelayChunk> prepared;
    QFuture<void> preparing;
    QString rid() const { return target.value(QStringLiteral("rid")).toString(); }
};

void ChatClient::Private::sendRelayChunk(const QString& key, QJsonObject record)
{
    const QJsonObject manifest = record.value(QStringLiteral("manifest")).toObject();
    const qint64 size = whole(manifest.value(QStringLiteral("size")), 0);
    const qint64 chunkBytes = Attachments::chunkBytes(manifest);
    const qint64 chunks = Attachments::chunks(size, chunkBytes);
    const qint64 now = Clock::nowMs();

    const Choice choice = choose(record, m_relaySendDeadlines, now);
    if (choice.chosen < 0) {
        m_transferPumpBusy = false;
        if (choice.waiting) {
            m_transferBackoffs.insert(key, now + choice.wait);
            QTimer::singleShot(int(choice.wait + 1), q, [this] { q->pumpTransfers(); });
            return;
        }
        Transfer::set(record, choice.anyFailed ? Transfer::Status::Failed : Transfer::Status::Complete);
        if (!choice.anyFailed) {
            record.remove(QStringLiteral("error"));
            record.insert(QStringLiteral("next"), chunks);
        }
        q->setTransfer(key, record);
        QTimer::singleShot(0, q, [this] { q->pumpTransfers(); });
        return;
    }

    auto step = std::make_shared<RelayStep>();
    step->key = key;
    step->index = choice.chosen;
    step->size = size;
    step->chunkBytes = chunkBytes;
    step->chunks = chunks;
    step->target = record.value(QStringLiteral("targets")).toArray().at(choice.chosen).toObject();
    step->startNext = whole(step->target.value(QStringLiteral("next")), 0);
    step->record = record;
    step->spool = Spool::path(m_storePath, manifest.value(QStringLiteral("blob")).toString(), true);
    step->generation = m_sessionGeneration;
    if (sealRelayTarget(step))
        openRelay(step);
}

bool ChatClient::Private::sealRelayTarget(const std::shared_ptr<RelayStep>& step)
{
    if (!step->target.value(QStringLiteral("box")).toString().isEmpty())
        return true;
    QJsonObject envelope = relayOpenRequest(*step);
    envelope.insert(QStringLiteral("purpose"), QStringLiteral("zendra.media.v1"));
    envelope.insert(QStringLiteral("from"), m_uid);
    envelope.insert(QStringLiteral("senderKey"), q->publicKey());
    envelope.insert(QStringLiteral("manifest"), step->record.value(QStringLiteral("manifest")));
    envelope.insert(QStringLiteral("id"), step->record.value(QStringLiteral("id")));
    const auto recipient = QByteArray::fromBase64Encoding(step->target.value(QStringLiteral("key")).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    const QString box = recipient ? MessageBox::seal(envelope, recipient.decoded, m_deviceKey) : QString();
    if (box.isEmpty()) {
        // An envelope nobody can open would be offered again on every retry: fail the target
        // instead, with no box kept, so that a retry seals again.
        settleRelayStep(step, QStringLiteral("invalid_state"), step->startNext, false, RelayPace::kAfterFailureMs);
        return false;
    }
    step->target.insert(QStringLiteral("box"), box);
    QJsonArray targets = step->record.value(QStringLiteral("targets")).toArray();
    targets.replace(step->index, step->target);
    step->record.insert(QStringLiteral("targets"), targets);
    q->setTransfer(step->key, step->record);
    if (q->transferRecord(step->key) != step->record) {
        m_transferPumpBusy = false;
        return false;
    }
    return true;
}

QJsonObject ChatClient::Private::relayOpenRequest(const RelayStep& step) const
{
    return {{QStringLiteral("op"), QStringLiteral("relay_open")},
            {QStringLiteral("rid"), step.rid()},
            {QStringLiteral("group"), step.record.value(QStringLiteral("group"))},
            {QStringLiteral("scope"), step.record.value(QStringLiteral("scope"))},
            {QStringLiteral("epoch"), step.record.value(QStringLiteral("epoch"))},
            {QStringLiteral("to"), step.target.value(QStringLiteral("uid"))},
            {QStringLiteral("targetKey"), step.target.value(QStringLiteral("key"))},
            {QStringLiteral("size"), step.size},
            {QStringLiteral("chunks"), step.chunks},
            {QStringLiteral("chunkBytes"), step.chunkBytes}};
}

void ChatClient::Private::prepareRelayChunk(const std::shared_ptr<RelayStep>& step, qint64 index)
{
    auto chunk = std::make_shared<RelayChunk>();
    chunk->index = index;
    step->prepared = chunk;
    auto promise = std::make_shared<QPromise<void>>();
    step->preparing = promise->future();
    const QString path = step->spool;
    const qint64 offset = ChunkLayout::spoolOffset(step->chunkBytes, index);
    const qint64 length = ChunkLayout::sealedBytes(step->size, step->chunkBytes, index);
    QThreadPool::globalInstance()->start([chunk, promise, path, offset, length, gate = m_relayPrefetchGate] {
        promise->start();
        if (gate)
            gate();
        QFile spool(path);
        QByteArray bytes;
        if (!path.isEmpty() && spool.open(QIODevice::ReadOnly) && spool.seek(offset)
            && (bytes = spool.read(length)).size() == length) {
            chunk->sha256 = ChunkWire::sha256Hex(bytes);
            chunk->data = bytes.toBase64();
            chunk->ok = true;
        }
        promise->finish();
    });
}

void ChatClient::Private::openRelay(const std::shared_ptr<RelayStep>& step)
{
    QJsonObject open = relayOpenRequest(*step);
    open.insert(QStringLiteral("box"), step->target.value(QStringLiteral("box")));
    // Most opens answer with the target's next as the step found it: its chunk is read meanwhile.
    if (step->startNext >= 0 && step->startNext < step->chunks)
        prepareRelayChunk(step, step->startNext);
    q->rpc(
        open,
        [this, step](const QJsonObject& reply) {
            const qint64 next = whole(reply.value(QStringLiteral("next")), -1);
            const bool complete = reply.value(QStringLiteral("complete")).toBool(false);
            const bool ready = reply.value(QStringLiteral("ready")).toBool(false);
            if (next < 0 || next > step->chunks)
                return failRelayStep(step, QStringLiteral("invalid_progress"));
            if (complete && next == step->chunks)
                return settleRelayStep(step, {}, next, true, 0);
            if (!ready || next == step->chunks)
                return settleRelayStep(step, QStringLiteral("relay_wait"), next, false, RelayPace::kNotReadyMs);
            if (reply.value(QStringLiteral("buffered")).toBool(false))
                return settleRelayStep(step, {}, next, false, RelayPace::kBufferedMs);
            putRelayChunk(step, next);
        },
        [this, step](const QString& code) {
            failRelayStep(step, code == QLatin1String("unknown_operation") ? QStringLiteral("relay_requires_upgrade") : code);
        });
}

void ChatClient::Private::putRelayChunk(const std::shared_ptr<RelayStep>& step, qint64 next)
{
    if (!step->prepared || step->prepared->index != next)
        prepareRelayChunk(step, next);
    const auto put = [this, step, next] {
        const RelayChunk& chunk = *step->prepared;
        if (!chunk.ok)
            return failRelayStep(step, QStringLiteral("local_io"));
        q->rpcWithText(
            {{QStringLiteral("op"), QStringLiteral("relay_put")},
             {QStringLiteral("rid"), step->rid()},
             {QStringLiteral("index"), next},
             {QStringLiteral("sha256"), QString::fromLatin1(chunk.sha256)}},
            QLatin1StringView("data"), chunk.data,
            [this, step, next](const QJsonObject& reply) {
                const qint64 after = whole(reply.value(QStringLiteral("next")), -1);
                if (after < next || after > step->chunks)
                    return failRelayStep(step, QStringLiteral("invalid_progress"));
                m_relaySendRetries.remove(step->rid());
                settleRelayStep(step, {}, after, reply.value(QStringLiteral("complete")).toBool(false) && after == step->chunks,
                                RelayPace::kAfterPutMs);
            },
            [this, step, next](const QString& code) {
                if (code != QLatin1String("chunk_order") && code != QLatin1String("invalid_input"))
                    return failRelayStep(step, code);
                const auto mark = m_relaySendRetries.constFind(step->rid());
                if (mark != m_relaySendRetries.constEnd() && mark.value() == next)
                    return failRelayStep(step, QStringLiteral("invalid_progress"));
                // Offered again after a fresh open, which says where the relay stands.
                m_relaySendRetries.insert(step->rid(), int(next));
                settleRelayStep(step, {}, next, false, RelayPace::kReofferMs);
            });
    };
    if (step->preparing.isFinished()) {
        put();
        return;
    }
    auto* watcher = new QFutureWatcher<void>(q);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, q, [this, watcher, step, put] {
        watcher->deleteLater();
        // A session reset has cleared the busy flag already.
        if (step->generation == m_sessionGeneration)
            put();
    });
    watcher->setFuture(step->preparing);
}

void ChatClient::Private::failRelayStep(const std::shared_ptr<RelayStep>& step, QString code)
{
    if (code.isEmpty())
        code = QStringLiteral("transport_closed");
    settleRelayStep(step, code, step->startNext, false, RelayPace::kAfterFailureMs);
}

// The end of every path: the target's new marks into the record as the step found it.
void ChatClient::Private::settleRelayStep(const std::shared_ptr<RelayStep>& step, const QString& code, qint64 next,
                                          bool done, qint64 delayMs)
{
    m_transferPumpBusy = false;
    const QJsonObject stored = q->transferRecord(step->key);
    if (stored.isEmpty() || stored.value(QStringLiteral("run")) != step->record.value(QStringLiteral("run"))
        || Transfer::status(stored) == Transfer::Status::Cancelled)
        return;
    QJsonObject record = step->record;
    QJsonObject target = step->target;
    QJsonArray targets = record.value(QStringLiteral("targets")).toArray();
    // A target that failed for good keeps its code on the record, which will end "failed":
    // neither a later success nor a passing code of another target may hide it.
    bool otherFailed = false;
    for (qsizetype i = 0; i < targets.size(); ++i)
        otherFailed = otherFailed || (i != step->index && targets.at(i).toObject().value(QStringLiteral("failed")).toBool());
    target.insert(QStringLiteral("next"), next);
    target.insert(QStringLiteral("done"), done);
    if (!code.isEmpty()) {
        if (!transient(code) || !otherFailed)
            record.insert(QStringLiteral("error"), code);
        target.insert(QStringLiteral("failed"), !transient(code));
        Transfer::set(record, Transfer::Status::Paused);
    } else {
        Transfer::set(record, Transfer::Status::Active);
        if (!otherFailed)
            record.remove(QStringLiteral("error"));
    }
    if (delayMs != 0)
        m_relaySendDeadlines.insert(step->rid(), Clock::nowMs() + delayMs);
    targets.replace(step->index, target);
    record.insert(QStringLiteral("targets"), targets);
    record.insert(QStringLiteral("turn"), (step->index + 1) % targets.size());
    qint64 slowest = step->chunks;
    for (const QJsonValue& t : targets)
        slowest = qMin(slowest, whole(t.toObject().value(QStringLiteral("next")), 0));
    record.insert(QStringLiteral("next"), slowest);
    q->setTransfer(step->key, record);
    QTimer::singleShot(0, q, [this] { q->pumpTransfers(); });
}
