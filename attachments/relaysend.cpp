#include "core/chatclient_p.h"

#include "attachments/attachments.h"
#include "attachments/chunklayout.h"
#include "attachments/spool.h"
#include "attachments/transferstate.h"
#include "core/clock.h"
#include "core/jsonnumber.h"
#include "core/messagebox.h"
#include "core/oppolicy.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTimer>

#include <memory>

// Relay media goes to every recipient device through the server's relay while both ends are
// online: one step serves one target with one "relay_open" and at most one "relay_put", then
// moves the turn past it, so the devices are served round robin. A target's progress and marks
// live in the record; a deadline per rid keeps a device that is not ready from being asked again
// at once. Every path clears the pump's busy flag.

namespace {

constexpr qint64 LongestWaitMs = 2000;

QByteArray hash(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Codes after which the same target is simply asked again later.
bool transient(const QString& code)
{
    return ErrorCodes::passes(code);
}

qint64 whole(const QJsonValue& value, qint64 fallback)
{
    return JsonNumber::whole(value, fallback);
}

// What the replies of one step need of it.
struct RelayStep {
    QString key;
    QJsonObject record; // as the step began, the target's box included
    QJsonObject target;
    qsizetype index = 0;
    qint64 size = 0;
    qint64 chunkBytes = 0;
    qint64 chunks = 0;
    qint64 startNext = 0;
    QString rid() const { return target.value(QStringLiteral("rid")).toString(); }
};

}

void ChatClient::sendRelayChunk(const QString& key, QJsonObject record)
{
    const QJsonObject manifest = record.value(QStringLiteral("manifest")).toObject();
    QJsonArray targets = record.value(QStringLiteral("targets")).toArray();
    const qint64 size = whole(manifest.value(QStringLiteral("size")), 0);
    const qint64 chunkBytes = Attachments::chunkBytes(manifest);
    const qint64 chunks = Attachments::chunks(size, chunkBytes);
    const qint64 now = Clock::nowMs();

    qsizetype chosen = -1;
    qint64 minWait = LongestWaitMs;
    bool waiting = false;
    bool anyFailed = false;
    const qsizetype count = targets.size();
    const qint64 turn = count ? ((whole(record.value(QStringLiteral("turn")), 0) % count) + count) % count : 0;
    for (qsizetype k = 0; k < count; ++k) {
        const qsizetype index = (turn + k) % count;
        const QJsonObject target = targets.at(index).toObject();
        if (target.value(QStringLiteral("failed")).toBool()) {
            anyFailed = true;
            continue;
        }
        if (target.value(QStringLiteral("done")).toBool())
            continue;
        const auto deadline = d->m_relaySendDeadlines.constFind(target.value(QStringLiteral("rid")).toString());
        if (deadline == d->m_relaySendDeadlines.constEnd() || deadline.value() <= now) {
            chosen = index;
            break;
        }
        minWait = qMin(minWait, deadline.value() - now);
        waiting = true;
    }

    if (chosen < 0) {
        d->m_transferPumpBusy = false;
        if (waiting) {
            d->m_transferBackoffs.insert(key, now + minWait);
            QTimer::singleShot(int(minWait + 1), this, [this] { pumpTransfers(); });
            return;
        }
        Transfer::set(record, anyFailed ? Transfer::Status::Failed : Transfer::Status::Complete);
        if (!anyFailed) {
            record.remove(QStringLiteral("error"));
            record.insert(QStringLiteral("next"), chunks);
        }
        setTransfer(key, record);
        QTimer::singleShot(0, this, [this] { pumpTransfers(); });
        return;
    }

    auto step = std::make_shared<RelayStep>();
    step->key = key;
    step->index = chosen;
    step->size = size;
    step->chunkBytes = chunkBytes;
    step->chunks = chunks;
    step->target = targets.at(chosen).toObject();
    step->startNext = whole(step->target.value(QStringLiteral("next")), 0);
    step->record = record;

    // The end of every path: the target's new marks into the record as the step found it.
    const auto progress = [this, step](const QString& code, qint64 next, bool done, qint64 delayMs) {
        d->m_transferPumpBusy = false;
        const QJsonObject stored = transferRecord(step->key);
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
            d->m_relaySendDeadlines.insert(step->rid(), Clock::nowMs() + delayMs);
        targets.replace(step->index, target);
        record.insert(QStringLiteral("targets"), targets);
        record.insert(QStringLiteral("turn"), (step->index + 1) % targets.size());
        qint64 slowest = step->chunks;
        for (const QJsonValue& t : targets)
            slowest = qMin(slowest, whole(t.toObject().value(QStringLiteral("next")), 0));
        record.insert(QStringLiteral("next"), slowest);
        setTransfer(step->key, record);
        QTimer::singleShot(0, this, [this] { pumpTransfers(); });
    };
    const auto failure = [progress, step](QString code) {
        if (code.isEmpty())
            code = QStringLiteral("transport_closed");
        progress(code, step->startNext, false, 1500);
    };

    QJsonObject open{{QStringLiteral("op"), QStringLiteral("relay_open")},
                     {QStringLiteral("rid"), step->rid()},
                     {QStringLiteral("group"), record.value(QStringLiteral("group"))},
                     {QStringLiteral("scope"), record.value(QStringLiteral("scope"))},
                     {QStringLiteral("epoch"), record.value(QStringLiteral("epoch"))},
                     {QStringLiteral("to"), step->target.value(QStringLiteral("uid"))},
                     {QStringLiteral("targetKey"), step->target.value(QStringLiteral("key"))},
                     {QStringLiteral("size"), size},
                     {QStringLiteral("chunks"), chunks},
                     {QStringLiteral("chunkBytes"), chunkBytes}};

    if (step->target.value(QStringLiteral("box")).toString().isEmpty()) {
        QJsonObject envelope = open;
        envelope.insert(QStringLiteral("purpose"), QStringLiteral("zendra.media.v1"));
        envelope.insert(QStringLiteral("from"), d->m_uid);
        envelope.insert(QStringLiteral("senderKey"), publicKey());
        envelope.insert(QStringLiteral("manifest"), manifest);
        envelope.insert(QStringLiteral("id"), record.value(QStringLiteral("id")));
        const auto recipient = QByteArray::fromBase64Encoding(step->target.value(QStringLiteral("key")).toString().toLatin1(),
                                                              QByteArray::AbortOnBase64DecodingErrors);
        const QString box = recipient ? MessageBox::seal(envelope, recipient.decoded, d->m_deviceKey) : QString();
        if (box.isEmpty()) {
            // An envelope nobody can open would be offered again on every retry: fail the target
            // instead, with no box kept, so that a retry seals again.
            progress(QStringLiteral("invalid_state"), step->startNext, false, 1500);
            return;
        }
        step->target.insert(QStringLiteral("box"), box);
        targets.replace(chosen, step->target);
        step->record.insert(QStringLiteral("targets"), targets);
        setTransfer(key, step->record);
        if (transferRecord(key) != step->record) {
            d->m_transferPumpBusy = false;
            return;
        }
    }
    open.insert(QStringLiteral("box"), step->target.value(QStringLiteral("box")));

    const QString blob = manifest.value(QStringLiteral("blob")).toString();
    rpc(
        open,
        [this, step, progress, failure, blob](const QJsonObject& reply) {
            const qint64 next = whole(reply.value(QStringLiteral("next")), -1);
            const bool complete = reply.value(QStringLiteral("complete")).toBool(false);
            const bool ready = reply.value(QStringLiteral("ready")).toBool(false);
            if (next < 0 || next > step->chunks) {
                failure(QStringLiteral("invalid_progress"));
                return;
            }
            if (complete && next == step->chunks) {
                progress({}, next, true, 0);
                return;
            }
            if (!ready || next == step->chunks) {
                progress(QStringLiteral("relay_wait"), next, false, 150);
                return;
            }
            if (reply.value(QStringLiteral("buffered")).toBool(false)) {
                progress({}, next, false, 12);
                return;
            }
            QFile spool(Spool::path(d->m_storePath, blob, true));
            const qint64 length = ChunkLayout::sealedBytes(step->size, step->chunkBytes, next);
            QByteArray bytes;
            if (spool.fileName().isEmpty() || !spool.open(QIODevice::ReadOnly) || !spool.seek(ChunkLayout::spoolOffset(step->chunkBytes, next))
                || (bytes = spool.read(length)).size() != length) {
                failure(QStringLiteral("local_io"));
                return;
            }
            rpcWithText(
                {{QStringLiteral("op"), QStringLiteral("relay_put")},
                 {QStringLiteral("rid"), step->rid()},
                 {QStringLiteral("index"), next},
                 {QStringLiteral("sha256"), QString::fromLatin1(hash(bytes))}},
                QLatin1StringView("data"), bytes.toBase64(),
                [this, step, progress, failure, next](const QJsonObject& put) {
                    const qint64 after = whole(put.value(QStringLiteral("next")), -1);
                    if (after < next || after > step->chunks) {
                        failure(QStringLiteral("invalid_progress"));
                        return;
                    }
                    d->m_relaySendRetries.remove(step->rid());
                    progress({}, after, put.value(QStringLiteral("complete")).toBool(false) && after == step->chunks, 4);
                },
                [this, step, progress, failure, next](const QString& code) {
                    if (code != QLatin1String("chunk_order") && code != QLatin1String("invalid_input")) {
                        failure(code);
                        return;
                    }
                    const auto mark = d->m_relaySendRetries.constFind(step->rid());
                    if (mark != d->m_relaySendRetries.constEnd() && mark.value() == next) {
                        failure(QStringLiteral("invalid_progress"));
                        return;
                    }
                    // Offered again after a fresh open, which says where the relay stands.
                    d->m_relaySendRetries.insert(step->rid(), int(next));
                    progress({}, next, false, 10);
                });
        },
        [failure](const QString& code) {
            failure(code == QLatin1String("unknown_operation") ? QStringLiteral("relay_requires_upgrade") : code);
        });
}
