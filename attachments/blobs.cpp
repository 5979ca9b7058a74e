/*
 * Drives a non-relay transfer record one step at a time: it builds the server request its phase
 * calls for, checks the reply against the same record, and hands over the advanced record. The
 * pump calls in with its busy flag set, and each request ends in failTransferStep or
 * finishTransferStep, which clear that flag. Sealed chunks pass between server and spool file
 * without their plain text being kept. Once an upload's blob is complete, publicationStep queues
 * the chat message and watches its stored status until the transfer can be closed.
 */
#include "core/chatclient_p.h"

#include "attachments/attachments.h"
#include "attachments/chunklayout.h"
#include "attachments/chunkwire.h"
#include "attachments/spool.h"
#include "attachments/transferstate.h"
#include "core/base64.h"
#include "core/jsonnumber.h"
#include "messaging/records.h"

#include <QFile>
#include <QTimer>

#include <sodium.h>

// The stored-blob road of a transfer record: one server request per pump step, in order
//
//   upload:    begin -> put (next = the server's count) ... -> finish -> publish -> publication
//   download:  get (next + 1) ... -> assemble
//
// Nothing here trusts the server's progress: a count that goes backwards, stands still or passes
// the chunk count ends the record, and every fetched chunk is authenticated before it is written.

namespace {

QString textOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(ChunkWire::sha256Hex(bytes));
}

// The chunk arithmetic of one record, computed afresh from its manifest and its next field. For
// size 40000 and chunkBytes 32768 there are 2 chunks: chunk 1 starts at spool offset 32784 and
// takes 7232 + 16 = 7248 bytes.
struct Shape {
    qint64 size = 0;
    qint64 chunkBytes = 0;
    qint64 chunks = 0;
    qint64 next = 0;

    explicit Shape(const QJsonObject& record)
    {
        const QJsonObject manifest = record.value(QStringLiteral("manifest")).toObject();
        size = JsonNumber::whole(manifest.value(QStringLiteral("size")), 0);
        chunkBytes = Attachments::chunkBytes(manifest);
        chunks = Attachments::chunks(size, chunkBytes);
        next = JsonNumber::whole(record.value(QStringLiteral("next")), 0);
    }
    qint64 offset(qint64 index) const { return ChunkLayout::spoolOffset(chunkBytes, index); }
    qint64 boxBytes(qint64 index) const { return ChunkLayout::sealedBytes(size, chunkBytes, index); }
    bool inRange(qint64 index) const { return index >= 0 && index < chunks; }
};

// Reads the sealed chunk at shape.next. An empty result can only mean failure, because even the
// chunk of an empty file holds its 16-byte tag.
QByteArray readChunk(const QString& path, const Shape& shape)
{
    QFile spool(path);
    if (path.isEmpty() || !shape.inRange(shape.next) || !spool.open(QIODevice::ReadOnly)
        || !spool.seek(shape.offset(shape.next)))
        return {};
    const qint64 length = shape.boxBytes(shape.next);
    QByteArray box = spool.read(length);
    // A short read means a truncated spool; a partial box must not go out as a chunk.
    return box.size() == length ? box : QByteArray();
}

// Chunks land strictly in order: only where everything before this one is already on disk.
bool writeChunk(const QString& path, const Shape& shape, const QByteArray& box)
{
    // ReadWrite creates a missing spool but keeps the chunks already in it, where WriteOnly alone
    // would truncate them.
    QFile spool(path);
    if (path.isEmpty() || !spool.open(QIODevice::ReadWrite)
        || !spool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    const qint64 at = shape.offset(shape.next);
    // A file shorter than the offset has a gap and is refused. A longer one is accepted, so a
    // chunk fetched again overwrites its earlier copy.
    return spool.size() >= at && spool.seek(at) && spool.write(box) == box.size() && spool.flush();
}

} // namespace

void ChatClient::Private::storedBlobStep(const QString& key, const QJsonObject& record)
{
    const Transfer::Phase phase = Transfer::phase(record);
    const QJsonObject manifest = record.value(QStringLiteral("manifest")).toObject();
    const QString blob = textOf(manifest, "blob");
    const Shape shape(record);

    QJsonObject request{{QStringLiteral("blob"), blob}};
    QByteArray box; // Base64 of the chunk a put carries
    if (phase == Transfer::Phase::Begin) {
        request.insert(QStringLiteral("op"), QStringLiteral("blob_begin"));
        request.insert(QStringLiteral("storage"), QStringLiteral("file-v2"));
        request.insert(QStringLiteral("plainBytes"), shape.size);
        request.insert(QStringLiteral("chunkBytes"), shape.chunkBytes);
        request.insert(QStringLiteral("group"), record.value(QStringLiteral("group")).toBool(false));
        request.insert(QStringLiteral("scope"), textOf(record, "scope"));
        request.insert(QStringLiteral("id"), textOf(record, "id"));
        request.insert(QStringLiteral("chunks"), shape.chunks);
        // The sealed total, tags included: 40000 plain bytes in 2 chunks give 40032.
        request.insert(QStringLiteral("size"), ChunkLayout::spoolBytes(shape.size, shape.chunkBytes));
    } else if (phase == Transfer::Phase::Put) {
        const QByteArray chunk = readChunk(Spool::path(m_storePath, blob, true), shape);
        if (chunk.isEmpty()) {
            failTransferStep(key, record, QStringLiteral("local_io"));
            return;
        }
        request.insert(QStringLiteral("op"), QStringLiteral("blob_put"));
        request.insert(QStringLiteral("index"), shape.next);
        request.insert(QStringLiteral("sha256"), sha256Hex(chunk));
        box = chunk.toBase64();
    } else if (phase == Transfer::Phase::Finish) {
        request.insert(QStringLiteral("op"), QStringLiteral("blob_finish"));
        // Staging computed this digest over the SHA-256 values of the sealed chunks in order, not
        // over the file itself.
        request.insert(QStringLiteral("digest"), record.value(QStringLiteral("digest")));
    } else if (phase == Transfer::Phase::Get) {
        request.insert(QStringLiteral("op"), QStringLiteral("blob_get"));
        request.insert(QStringLiteral("index"), shape.next);
    } else {
        failTransferStep(key, record, QStringLiteral("invalid_state"));
        return;
    }

    // Both callbacks hold the record as it was when the request was built, so a reply is judged by
    // the phase and index it answers.
    auto onOk = [this, key, record](const QJsonObject& reply) { takeBlobReply(key, record, reply); };
    auto onError = [this, key, record](const QString& code) { failTransferStep(key, record, code); };
    if (box.isEmpty())
        q->rpc(request, std::move(onOk), std::move(onError));
    else
        q->rpcWithText(request, QLatin1StringView("box"), box, std::move(onOk), std::move(onError));
}

// Checks a reply by the phase of the remembered record and moves that copy on. It is stored only
// by the closing finishTransferStep, which drops it if the run was replaced or cancelled
// meanwhile.
void ChatClient::Private::takeBlobReply(const QString& key, QJsonObject remembered, const QJsonObject& reply)
{
    const Transfer::Phase phase = Transfer::phase(remembered);
    const QJsonObject manifest = remembered.value(QStringLiteral("manifest")).toObject();
    const Shape shape(remembered);

    if (phase == Transfer::Phase::Begin || phase == Transfer::Phase::Put) {
        const qint64 n = JsonNumber::whole(reply.value(QStringLiteral("next")), -1);
        // A begin may return any count from 0 to chunks, which lets an interrupted upload resume.
        // A put must move past the index it sent: after chunk 3, a count of 3 fails and 4 passes.
        if (n < 0 || n > shape.chunks || (phase == Transfer::Phase::Put && n <= shape.next)) {
            failTransferStep(key, remembered, QStringLiteral("invalid_progress"));
            return;
        }
        remembered.insert(QStringLiteral("next"), n);
        // A begin can lead straight to finish when the server already holds every chunk.
        Transfer::set(remembered, n == shape.chunks ? Transfer::Phase::Finish : Transfer::Phase::Put);
    } else if (phase == Transfer::Phase::Finish) {
        if (reply.value(QStringLiteral("complete")) != QJsonValue(true)) {
            failTransferStep(key, remembered, QStringLiteral("integrity"));
            return;
        }
        Transfer::set(remembered, Transfer::Phase::QueueMessage);
    } else {
        bool decoded = false;
        const QByteArray box = ChunkWire::decode(reply.value(QStringLiteral("box")).toString().toLatin1(), decoded);
        bool authentic = false;
        if (!box.isEmpty() && shape.inRange(shape.next)) {
            // Opened only to prove the tag under this key and index. The plain bytes are wiped at
            // once, and the spool receives the sealed box, which assembling opens again.
            QByteArray plain = Attachments::crypt(false, manifest, int(shape.next), box, authentic);
            sodium_memzero(plain.data(), size_t(plain.size()));
        }
        if (!authentic || sha256Hex(box) != reply.value(QStringLiteral("sha256")).toString()) {
            failTransferStep(key, remembered, QStringLiteral("integrity"));
            return;
        }
        if (!writeChunk(Spool::path(m_storePath, textOf(manifest, "blob"), false), shape, box)) {
            failTransferStep(key, remembered, QStringLiteral("local_io"));
            return;
        }
        // Advanced only after the write succeeded, so a failed write leaves next at the same
        // chunk.
        remembered.insert(QStringLiteral("next"), shape.next + 1);
        if (shape.next + 1 == shape.chunks)
            Transfer::set(remembered, Transfer::Phase::Assemble);
    }
    Transfer::set(remembered, Transfer::Status::Active);
    remembered.remove(QStringLiteral("error"));
    finishTransferStep(key, remembered);
}

// Returns true when the step ended through the failure or success step. False means the message is
// still pending, and the caller must clear the busy flag itself and may try other records.
bool ChatClient::Private::publicationStep(const QString& key, const QJsonObject& record)
{
    const bool group = record.value(QStringLiteral("group")).toBool(false);
    const QString id = textOf(record, "id");
    const QJsonObject manifest = record.value(QStringLiteral("manifest")).toObject();
    const QJsonArray rows = m_store.value(Records::listKey(group)).toArray();
    const qsizetype found = Records::find(rows, m_uid, id);
    const QJsonObject message = found >= 0 ? rows.at(found).toObject() : QJsonObject();
    const Records::Status status = Records::status(message);
    const bool retry = status == Records::Status::Failed && record.value(QStringLiteral("retry")).toBool(false);

    if (message.isEmpty() || retry) {
        // The fixed id lets the lookup above find the queued message on a later pass.
        QJsonObject extra{{QStringLiteral("fixedId"), id}, {QStringLiteral("attachment"), manifest}};
        if (retry)
            extra.insert(QStringLiteral("retryOf"), id);
        const QString scope = textOf(record, "scope");
        const QString name = textOf(manifest, "name");
        const bool queued = group ? q->queueGroup(scope, name, QString(), QString(), {}, extra)
                                  : q->queuePrivate(scope, name, QString(), QString(), extra);
        if (!queued) {
            failTransferStep(key, record, QStringLiteral("publication_failed"));
            return true;
        }
        QJsonObject published = record;
        // Dropping the mark limits it to one requeue; if the message fails again, the transfer
        // fails with it.
        published.remove(QStringLiteral("retry"));
        Transfer::set(published, Transfer::Phase::AwaitMessage);
        Transfer::set(published, Transfer::Status::Active);
        finishTransferStep(key, published);
        return true;
    }
    if (status == Records::Status::Pending) {
        m_publicationAwaited = true;
        // Connected once and kept. The flag turns a burst of changed signals into one pump, which
        // runs from the event loop rather than inside the signal.
        if (!m_publicationWake)
            m_publicationWake = QObject::connect(q, &ChatClient::changed, q, [this] {
                if (std::exchange(m_publicationAwaited, false))
                    QTimer::singleShot(0, q, [this] { q->pumpTransfers(); });
            });
        return false;
    }
    if (status == Records::Status::Failed) {
        const QString error = textOf(message, "error");
        failTransferStep(key, record, error.isEmpty() ? QStringLiteral("publication_failed") : error);
        return true;
    }
    QJsonObject done = record;
    Transfer::set(done, Transfer::Status::Complete);
    // The upload spool is kept until the message is neither pending nor failed.
    const QString spool = Spool::path(m_storePath, textOf(manifest, "blob"), true);
    if (!spool.isEmpty())
        QFile::remove(spool);
    finishTransferStep(key, done);
    return true;
}
