/*
 * Keeps the transfer records and creates new uploads. sendAttachment checks the recipient and the
 * file, builds the manifest and a queued record in the Stage phase, stores it and wakes the pump.
 * setTransfer decides for each write whether it stays in memory or is committed, and
 * commitTransferProgress later writes out what was held. Readers must use transferRecord or
 * transferMap, because the store alone can lag behind. The run value ties held progress to its
 * committed record.
 */
#include "core/chatclient_p.h"

#include "attachments/attachmentpolicy.h"
#include "attachments/attachments.h"
#include "attachments/chunklayout.h"
#include "attachments/transferstate.h"
#include "attachments/voiceinfo.h"
#include "core/clock.h"
#include "core/jsonnumber.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QTimer>
#include <QUuid>

#include <sodium.h>
#include <sys/stat.h>

// Every transfer is one record in the store's "transfers" map, keyed by blob id ("local-" and the
// blob id for relay-media downloads). The store is sealed and rewritten whole on each commit, so
// a write that only moves a record's progress stays in memory until the next write that changes
// anything else, the first poll tick 30 s later, or the session reset. No resume point depends on
// those writes: uploads resume from the server's count, downloads from the last committed
// offset into a spool that already reaches it, the relay from its open reply.

namespace {

// Counts raw bytes, and 8192 itself is accepted; as base64 in the manifest that becomes 10924
// characters.
constexpr qsizetype LargestThumbnail = 8192;
constexpr qint64 ProgressCommitMs = 30000;

const QString kTransfers = QStringLiteral("transfers");

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString textOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// A missing run matches nothing, not even another missing one, so progress is never laid over a
// record without a run.
bool sameRun(const QJsonObject& a, const QJsonObject& b)
{
    const QJsonValue run = a.value(QStringLiteral("run"));
    return run.isString() && run == b.value(QStringLiteral("run"));
}

// Any other status, such as Queued or Cancelled, makes a write more than progress and so forces a
// commit.
bool working(const QJsonObject& record)
{
    const Transfer::Status status = Transfer::status(record);
    return status == Transfer::Status::Active || status == Transfer::Status::Paused;
}

// The record with what a progress write may change taken out, and the targets' marks read as
// booleans, so two records compare equal exactly when one is the other's progress.
QJsonObject withoutProgress(QJsonObject record)
{
    // The run is left in, so a record restarted under a new run never passes for progress of the
    // old one.
    for (const char* key : {"next", "turn", "status", "error"})
        record.remove(QLatin1String(key));
    const QJsonValue targets = record.value(QStringLiteral("targets"));
    if (targets.isArray()) {
        QJsonArray out;
        for (const QJsonValue& value : targets.toArray()) {
            // An entry that is not an object is kept as it is, so a difference in it still shows
            // in the comparison.
            if (!value.isObject()) {
                out.append(value);
                continue;
            }
            QJsonObject target = value.toObject();
            target.remove(QStringLiteral("next"));
            // A missing mark equals false here, but a change from false to true still differs and
            // is committed.
            for (const char* mark : {"done", "failed"})
                target.insert(QLatin1String(mark), target.value(QLatin1String(mark)).toBool(false));
            out.append(target);
        }
        record.insert(QStringLiteral("targets"), out);
    }
    return record;
}

// Active to Paused with next going from 3 to 4 is progress. Active to Complete is not, though
// status is left out of the comparison, because both records must be working.
bool progressOnly(const QJsonObject& committed, const QJsonObject& record)
{
    return working(committed) && working(record) && withoutProgress(committed) == withoutProgress(record);
}

// A regular file of at most the largest attachment size, opened; its size in `size`.
bool openAttachable(QFile& file, qint64& size)
{
    // Checking the open handle, not the path, ties the type and size to the very file that was
    // opened, even if the path is replaced meanwhile. On failure the caller's size is unchanged.
    struct stat st {};
    if (!file.open(QIODevice::ReadOnly) || ::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode)
        || st.st_size > ChunkLayout::kLargestFile)
        return false;
    size = qint64(st.st_size);
    return true;
}

} // namespace

// Returns the held progress when its run matches the committed record, else the committed record,
// which is empty for an unknown key.
QJsonObject ChatClient::transferRecord(const QString& key) const
{
    const QJsonObject committed = d->m_store.value(kTransfers).toObject().value(key).toObject();
    const auto pending = d->m_transferProgress.constFind(key);
    // A record deleted or restarted since holds no progress of the pending one.
    if (pending != d->m_transferProgress.constEnd() && sameRun(committed, pending.value()))
        return pending.value();
    return committed;
}

// Held progress only replaces records that are still in the store. It never adds a key, so a
// deleted transfer cannot come back through it.
QJsonObject ChatClient::transferMap() const
{
    QJsonObject map = d->m_store.value(kTransfers).toObject();
    for (auto it = d->m_transferProgress.constBegin(); it != d->m_transferProgress.constEnd(); ++it) {
        const auto committed = map.constFind(it.key());
        if (committed != map.constEnd() && sameRun(committed.value().toObject(), it.value()))
            map.insert(it.key(), it.value());
    }
    return map;
}

void ChatClient::setTransfer(const QString& key, QJsonObject record)
{
    // The comparison is with the committed record, not the held one, so a series of progress
    // writes is measured against what the store has.
    const QJsonObject committed = d->m_store.value(kTransfers).toObject().value(key).toObject();
    if (!committed.isEmpty() && progressOnly(committed, record)) {
        // Only the first held write sets the time. Later ones do not move it, so steady progress
        // cannot put off the commit forever.
        if (d->m_transferProgress.isEmpty())
            d->m_transferProgressSince = Clock::nowMs();
        d->m_transferProgress.insert(key, std::move(record));
        Q_EMIT transfersChanged();
        return;
    }

    QJsonObject store = d->m_store;
    // The merged map takes all held progress into this commit, which is why it can be cleared
    // afterwards. The new record goes in last and so wins over held progress under the same key.
    QJsonObject map = transferMap();
    map.insert(key, std::move(record));
    store.insert(kTransfers, map);
    // After a failed commit the held progress stays for a later write, and no change is signalled.
    if (!commit(store))
        return;
    d->m_transferProgress.clear();
    d->m_transferProgressSince = 0;
    Q_EMIT transfersChanged();
}

// With due set, progress held for 29999 ms still waits and at 30000 ms it is written; without it
// the write is immediate.
void ChatClient::Private::commitTransferProgress(bool due)
{
    if (m_transferProgress.isEmpty())
        return;
    if (due && Clock::nowMs() - m_transferProgressSince < ProgressCommitMs)
        return;
    // Without a user or a store path there is nowhere to write, so the progress is dropped.
    if (m_uid.isEmpty() || m_storePath.isEmpty()) {
        m_transferProgress.clear();
        m_transferProgressSince = 0;
        return;
    }
    QJsonObject store = m_store;
    store.insert(kTransfers, q->transferMap());
    if (q->commit(store)) {
        m_transferProgress.clear();
        m_transferProgressSince = 0;
    } else {
        // commit has reported it; the next try waits as long again instead of failing every tick.
        m_transferProgressSince = Clock::nowMs();
    }
}

// Finds the profiles whose devices a relay addresses: a group's members, the user alone, or the
// user and one friend. An unknown scope gives an empty list. The epoch is written only when the
// group is found, so the caller must set it beforehand.
QJsonArray ChatClient::relayProfiles(bool group, const QString& scope, int* epoch) const
{
    if (group) {
        for (const QJsonValue& value : groups()) {
            const QJsonObject record = value.toObject();
            if (textOf(record, "gid") != scope)
                continue;
            // Clamped before narrowing to int: -5 becomes 0, and anything above 2147483647 becomes
            // 2147483647.
            if (epoch)
                *epoch = int(qBound(qint64(0), JsonNumber::whole(record.value(QStringLiteral("epoch")), 0),
                                    qint64(std::numeric_limits<int>::max())));
            return record.value(QStringLiteral("members")).toArray();
        }
        return {};
    }
    if (scope == d->m_uid)
        return {ownProfile()};
    for (const QJsonValue& row : friends())
        if (textOf(row.toObject(), "uid") == scope)
            return {ownProfile(), row};
    return {};
}

// Returns the new blob id once the record is committed, or an empty string when the send is
// refused or the commit fails. The file's content is not staged here; the pump takes that up from
// the recorded source.
QString ChatClient::sendAttachment(bool group, QString scope, QString path, QString kindHint, QByteArray thumbnail,
                                   QString name)
{
    if (d->m_uid.isEmpty() || thumbnail.size() > LargestThumbnail)
        return {};

    bool allowed = false;
    if (group) {
        for (const QJsonValue& value : groups()) {
            const QJsonObject record = value.toObject();
            if (textOf(record, "gid") != scope)
                continue;
            // One member whose roster does not verify stops the whole send, before the right to
            // put files is asked.
            for (const QJsonValue& member : record.value(QStringLiteral("members")).toArray())
                if (!verifyRoster(member.toObject()))
                    return {};
            allowed = mayPutGroupFiles(scope);
            break;
        }
    } else {
        // Sending to oneself needs no friend entry.
        allowed = scope == d->m_uid;
        for (const QJsonValue& row : friends()) {
            if (textOf(row.toObject(), "uid") != scope)
                continue;
            if (!verifyRoster(row.toObject()))
                return {};
            allowed = true;
            break;
        }
    }
    // The user's own profile must verify in every case, as relayProfiles can add the user's other
    // devices as targets.
    if (!allowed || !verifyRoster(ownProfile())) {
        report(tr("当前会话不可发送附件。"));
        return {};
    }

    QFile file(path);
    qint64 size = 0;
    if (!openAttachable(file, size)) {
        report(tr("无法读取文件，或文件超过 2.5 GB。"));
        return {};
    }

    // Without its dashes the id shrinks from 36 characters to the 32 hexadecimal digits
    // Spool::isBlobId demands; otherwise no spool path could be built. The message id keeps its
    // dashes.
    const QString blob = newId().remove(u'-');
    const QString messageId = newId();
    // Each attachment gets its own random key. The buffer may start uninitialized because
    // randombytes_buf fills all 32 bytes.
    QByteArray key(32, Qt::Uninitialized);
    randombytes_buf(key.data(), size_t(key.size()));

    const QString displayName = name.isEmpty() ? QFileInfo(file).fileName() : name;
    const QString kind = AttachmentPolicy::kindForFile(path, displayName, kindHint);
    const bool visual = AttachmentPolicy::isVisualKind(kind);
    if (!visual)
        thumbnail.clear();

    // A visual kind is relayOnly at any size, while other kinds become so only above
    // kLargestStoredBlob.
    QJsonObject manifest{
        {QStringLiteral("blob"), blob},
        {QStringLiteral("relayOnly"), size > ChunkLayout::kLargestStoredBlob || visual},
        {QStringLiteral("chunkBytes"), ChunkLayout::chunkBytesFor(size)},
        {QStringLiteral("key"), QString::fromLatin1(key.toBase64())},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("name"), displayName},
        {QStringLiteral("mime"), QMimeDatabase().mimeTypeForFile(displayName, QMimeDatabase::MatchExtension).name()},
        {QStringLiteral("size"), size},
        {QStringLiteral("thumbnail"), QString::fromLatin1(thumbnail.toBase64())},
        {QStringLiteral("sha256"), QString(64, u'0')},
    };
    // Fields read from the recording are added before the validity check, so that check sees them
    // too. A field of the same name would replace the one above.
    if (kind == QLatin1String("voice")) {
        const QJsonObject voice = VoiceInfo::fromRecording(file);
        for (auto it = voice.begin(); it != voice.end(); ++it)
            manifest.insert(it.key(), it.value());
    }
    // Wipes the working buffer; from here on the key is carried as base64 in the manifest.
    sodium_memzero(key.data(), size_t(key.size()));

    if (!Attachments::valid(manifest)) {
        report(tr("附件名称、类型或大小无效。"));
        return {};
    }

    // The source is stored as an absolute path, so a later change of the working directory does
    // not affect staging.
    QJsonObject record{
        {QStringLiteral("run"), newId()},
        {QStringLiteral("manifest"), manifest},
        {QStringLiteral("id"), messageId},
        {QStringLiteral("group"), group},
        {QStringLiteral("scope"), scope},
        {QStringLiteral("direction"), QStringLiteral("upload")},
        {QStringLiteral("source"), QFileInfo(file).absoluteFilePath()},
        {QStringLiteral("next"), 0},
    };
    Transfer::set(record, Transfer::Phase::Stage);
    Transfer::set(record, Transfer::Status::Queued);
    // Each device becomes its own target with its own rid. If the user and a friend have two
    // devices each, that makes three targets, as this device is left out. The epoch stays 0
    // outside a group.
    if (manifest.value(QStringLiteral("relayOnly")).toBool()) {
        int epoch = 0;
        const QString ownKey = publicKey();
        QJsonArray targets;
        for (const QJsonValue& value : relayProfiles(group, scope, &epoch)) {
            const QJsonObject profile = value.toObject();
            const QString uid = textOf(profile, "uid");
            for (const QJsonValue& device : profile.value(QStringLiteral("devices")).toArray()) {
                // Both uid and key must match, so the user's other devices still receive the
                // media.
                if (uid == d->m_uid && device.toString() == ownKey)
                    continue;
                targets.append(QJsonObject{{QStringLiteral("uid"), uid},
                                           {QStringLiteral("key"), device.toString()},
                                           {QStringLiteral("rid"), newId().remove(u'-')}});
            }
        }
        record.insert(QStringLiteral("targets"), targets);
        record.insert(QStringLiteral("epoch"), epoch);
    }

    setTransfer(blob, record);
    // setTransfer returns no result, so finding the blob in the committed store is how success is
    // known. Without it the pump is not started.
    if (!d->m_store.value(kTransfers).toObject().contains(blob))
        return {};
    QTimer::singleShot(0, this, [this] { pumpTransfers(); });
    return blob;
}
