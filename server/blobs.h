#pragma once

#include "attachments/chunklayout.h"
#include "server/state.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// The blob store: encrypted attachment chunks uploaded for one message, never a key or plaintext.
// State section "blobs": blob id -> {uid, device, group, scope, id, plainBytes, chunkBytes,
// chunks, size, sums: [hex SHA-256 per chunk], finished, finishedMs, retainUntilMs, deleted,
// touchedMs, order}; order is the listing position, handed out at finish. (group, scope, id) is
// the message the blob belongs to: the peer (the own uid for the self-chat) or the gid, and the
// message id. The chunk bytes are stored bytes of their own, one entry per chunk, never held in
// memory once saved.
namespace Blobs {

inline constexpr qint64 kLargestPlainBytes = ChunkLayout::kLargestStoredBlob;

// The operator's limits; not saved with the state (the command line sets them on each start).
struct Limits {
    qint64 retentionMs = 3LL * 24 * 3600 * 1000; // a finished blob, from its finish: the 72-hour download window
    qint64 idleMs = 24LL * 3600 * 1000;           // an unfinished upload, from its last request
    qint64 quotaBytes = 256LL * 1024 * 1024;      // encrypted bytes one account may hold at once
};
Limits& limits(ServerState& state);

// Drops the blobs past their retention end and the uploads idle too long, on the server's clock.
void sweep(ServerState& state);

// Whether a message of `uid` may name `blob`: empty when the blob is finished, live, uploaded by
// uid's account and belongs to exactly this message; otherwise the refusal's code. `expires` gets
// the retention end in Unix seconds.
QString checkLink(ServerState& state, const QString& uid, const QString& blob, bool group, const QString& scope,
                  const QString& id, qint64* expires);

// Writes a finished blob of uid's for the message (group, scope, id) straight into the store,
// these encrypted chunks in order: for seeding and tests, which need no upload round trips.
void putFinished(ServerState& state, const QString& blob, const QString& uid, bool group, const QString& scope,
                 const QString& id, qint64 plainBytes, qint64 chunkBytes, const QList<QByteArray>& chunks);
// The delivered envelope with "blobDeleted": true when the blob it names was deleted.
QJsonObject markDeleted(ServerState& state, QJsonObject envelope);
// The stored record, or {} (what moderation and tests read).
QJsonObject find(ServerState& state, const QString& blob);
// The stored bytes of one chunk; empty when there is none.
QByteArray chunk(ServerState& state, const QString& blob, int index);

// ---- test hook: damage a stored chunk the way a faulty or hostile server would
struct Edit {
    int index = 0;
    int flipByte = -1;   // XOR 0x01 into this byte of the chunk (-1: none)
    int swapWith = -1;   // exchange the chunk with this index (-1: none)
    bool recomputeSum = false; // keep the answered SHA-256 matching the edited bytes
};
bool edit(ServerState& state, const QString& blob, const Edit& change);

// Files the chunks of an older state file: {"<blob>/<index>": Base64 bytes}.
void adoptLegacyChunks(ServerState& state, const QJsonObject& legacy);

} // namespace Blobs
