/*
 * Stores uploaded files as sealed chunks and hands them back, with one JSON record per blob that
 * carries its progress and its fate. A blob goes from begin through putChunk, one index after
 * another, to finish; after that getChunk and listBlobs serve it until its retention ends or
 * deleteBlob marks it. The length of the record's "sums" array is the progress counter, so chunk
 * bytes and sums have to change together. The handlers run Blobs::sweep before they read a record,
 * which is how idle and expired blobs go away without a timer here.
 */
#include "server/blobs.h"

#include "attachments/chunkwire.h"
#include "server/accountrecords.h"
#include "server/contacts.h"
#include "server/groupmessages.h"
#include "server/groupstate.h"
#include "server/messagelog.h"
#include "server/ops.h"
#include "server/wire.h"

#include <QCryptographicHash>
#include <QJsonArray>

using namespace Wire;

// "blob_begin", "blob_put", "blob_finish", "blob_get", "blob_cancel", "blob_delete" and
// "blob_list". Only the uploader's account writes a blob, and only in order; a blob is read only
// once finished, by the two ends of its private conversation or the current members of its group.
// The uploader deletes it, and a group's owners and admins delete the group's. None of the
// refusals is a session code: a refused file must never sign its sender out.

namespace {

const QString kSection = QStringLiteral("blobs");
// Chunk bytes are stored bytes under "blob/<blob>/<index>", apart from the records, so that a
// put writes only its own chunk and a get reads only that.
// {"last": n}: the listing order handed to the last finished blob.
const QString kOrder = QStringLiteral("blobOrder");

// The fixed form of 32 lowercase hex characters leaves no room for a slash, so an id cannot
// disturb the "blob/<blob>/<index>" keys built from it.
bool isBlobId(const QJsonValue& value)
{
    return isLowerHex(value, 32);
}

QString chunkKey(const QString& blob, qint64 index)
{
    return QStringLiteral("blob/") + blob + u'/' + QString::number(index);
}

// A missing member reads as 0. Several checks lean on this: an unfinished record has no "order",
// and so never lies after a listing cursor.
qint64 number(const QJsonObject& record, const char* key)
{
    return record.value(QLatin1String(key)).toInteger();
}

// One sum is stored per accepted chunk, and chunks come in order, so this count is also the next
// index expected: with chunks 0, 1 and 2 stored it is 3.
qint64 held(const QJsonObject& record)
{
    return record.value(QStringLiteral("sums")).toArray().size();
}

qint64 boxBytes(const QJsonObject& record, qint64 index)
{
    return ChunkLayout::sealedBytes(number(record, "plainBytes"), number(record, "chunkBytes"), index);
}

// Callers pass the declared number of chunks, not the number held, so for an unfinished upload
// this also runs over indexes that were never written.
void dropChunks(ServerState& state, const QString& blob, qint64 count)
{
    for (qint64 i = 0; i < count; ++i)
        state.dropBytes(chunkKey(blob, i));
}

// The chunk count comes from the record, so the chunks have to go first; once the record is
// dropped, nothing here tells how many there were.
void drop(ServerState& state, const QString& blob)
{
    dropChunks(state, blob, number(state.section(kSection).value(blob).toObject(), "chunks"));
    state.drop(kSection, blob);
}

// The next listing position: strictly increasing, so a cursor never skips a later file.
qint64 nextOrder(ServerState& state)
{
    // The first file gets 1, because a missing "last" reads as 0. A listing that starts after 0
    // therefore includes it.
    const qint64 next = state.section(kOrder).value(QStringLiteral("last")).toInteger() + 1;
    state.put(kOrder, QStringLiteral("last"), next);
    return next;
}

void put(ServerState& state, const QString& blob, const QJsonObject& record)
{
    state.put(kSection, blob, record);
}

// An empty record, as find returns for an unknown blob, is not live. A blob stops being live at
// the very millisecond of "retainUntilMs", the same limit at which sweep drops it.
bool live(ServerState& state, const QJsonObject& record)
{
    return !record.isEmpty() && record.value(QStringLiteral("finished")).toBool()
        && !record.value(QStringLiteral("deleted")).toBool() && number(record, "retainUntilMs") > state.nowMs();
}

// Counts the full stored size of unfinished uploads too, so space is reserved from begin on. Blobs
// marked deleted no longer count, though their records remain for a while.
qint64 bytesHeldBy(ServerState& state, const QString& uid)
{
    qint64 total = 0;
    const QJsonObject& all = state.section(kSection);
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QJsonObject record = it.value().toObject();
        if (record.value(QStringLiteral("uid")).toString() == uid && !record.value(QStringLiteral("deleted")).toBool())
            total += number(record, "size");
    }
    return total;
}

// Empty when the caller may put a file into this conversation, else the refusal.
QString mayUpload(ServerState& state, const QString& uid, bool group, const QString& scope)
{
    if (group) {
        const QJsonObject g = GroupState::group(state, scope);
        // Membership is checked first, so an outsider learns that they are not a member and not
        // how the group has set its file permission.
        if (GroupState::roleOf(g, uid).isEmpty())
            return kNotMember;
        if (!GroupState::mayPutFiles(g, uid))
            return kFilesDisabled;
        return {};
    }
    // A conversation with oneself needs no friendship, so it is let through before the contact
    // checks.
    if (scope == uid)
        return {};
    if (!isUid(scope) || !AccountRecords::exists(state, scope) || Contacts::blockedBetween(state, uid, scope)
        || !Contacts::areFriends(state, uid, scope))
        return kForbidden;
    return {};
}

// Starts an upload, or resumes one when the blob id already has a matching record. Either way
// "next" tells the client which chunk index to send first. Checks run from the form of the request
// to the right to upload and then to the quota, and nothing is stored for this upload until they
// have passed.
QJsonObject begin(ServerState& state, Caller& caller, const QJsonObject& request)
{
    // Sweeping first frees the space and the ids of uploads that have run out, so they count
    // neither against the quota nor as a conflict below.
    Blobs::sweep(state);
    const QJsonValue blobValue = request.value(QStringLiteral("blob"));
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonValue group = request.value(QStringLiteral("group"));
    const QJsonValue scope = request.value(QStringLiteral("scope"));
    const qint64 chunkBytes = wholeIn(request.value(QStringLiteral("chunkBytes")), 0, ChunkLayout::kLargeChunk);
    const qint64 plainBytes = wholeIn(request.value(QStringLiteral("plainBytes")), 0, qint64(1) << 52);
    if (!isBlobId(blobValue) || request.value(QStringLiteral("storage")) != QJsonValue(QStringLiteral("file-v2"))
        || !ChunkLayout::validChunkBytes(chunkBytes) || plainBytes < 0 || !isId(id) || !group.isBool()
        || !scope.isString() || scope.toString().isEmpty())
        return Reply::error(kInvalidInput);
    // Has its own error code, apart from invalid input, so a client can tell a file that is too
    // big from a malformed request.
    if (plainBytes > Blobs::kLargestPlainBytes)
        return Reply::error(QStringLiteral("blob_too_large"));
    // The chunk count and stored size are worked out here from the two plain sizes. The client's
    // own figures serve only as a check that both sides use the same layout.
    const qint64 chunks = ChunkLayout::chunks(plainBytes, chunkBytes);
    const qint64 size = ChunkLayout::spoolBytes(plainBytes, chunkBytes);
    if (wholeIn(request.value(QStringLiteral("chunks")), 0, chunks) != chunks
        || wholeIn(request.value(QStringLiteral("size")), 0, size) != size)
        return Reply::error(kInvalidInput);
    const QString refusal = mayUpload(state, caller.uid(), group.toBool(), scope.toString());
    if (!refusal.isEmpty())
        return Reply::error(refusal);

    const QString blob = blobValue.toString();
    QJsonObject record = Blobs::find(state, blob);
    if (!record.isEmpty()) {
        // Only the same account's upload of the same message resumes; nobody takes over an id.
        if (record.value(QStringLiteral("uid")).toString() != caller.uid() || record.value(QStringLiteral("deleted")).toBool()
            || record.value(QStringLiteral("group")) != group || record.value(QStringLiteral("scope")) != scope
            || record.value(QStringLiteral("id")) != id || number(record, "plainBytes") != plainBytes
            || number(record, "chunkBytes") != chunkBytes)
            return Reply::error(QStringLiteral("blob_conflict"));
        // Resuming renews the idle time, so an upload picked up late is not swept before its next
        // chunk arrives.
        record.insert(QStringLiteral("touchedMs"), state.nowMs());
        put(state, blob, record);
        // An upload with 3 of 5 chunks stored answers 3, and the client goes on with index 3. A
        // finished one answers its full chunk count.
        return Reply::ok({{QStringLiteral("next"), held(record)}});
    }
    // A resumed upload has returned above, so its size is not counted twice. With a quota of 100
    // and 70 held, a new file of 40 is refused and one of 30 still fits.
    if (bytesHeldBy(state, caller.uid()) + size > Blobs::limits(state).quotaBytes)
        return Reply::error(QStringLiteral("quota_exceeded"));
    // "finishedMs", "retainUntilMs" and "order" are left out until finish sets them. Until then
    // "touchedMs" decides when sweep gives the upload up.
    record = QJsonObject{{QStringLiteral("uid"), caller.uid()},
                         {QStringLiteral("device"), caller.deviceKey()},
                         {QStringLiteral("group"), group},
                         {QStringLiteral("scope"), scope},
                         {QStringLiteral("id"), id},
                         {QStringLiteral("plainBytes"), plainBytes},
                         {QStringLiteral("chunkBytes"), chunkBytes},
                         {QStringLiteral("chunks"), chunks},
                         {QStringLiteral("size"), size},
                         {QStringLiteral("sums"), QJsonArray()},
                         {QStringLiteral("finished"), false},
                         {QStringLiteral("deleted"), false},
                         {QStringLiteral("touchedMs"), state.nowMs()}};
    put(state, blob, record);
    return Reply::ok({{QStringLiteral("next"), 0}});
}

// The upload's own record, or the refusal in `refusal`.
QJsonObject ownUpload(ServerState& state, const Caller& caller, const QJsonObject& request, QJsonObject* refusal)
{
    // Shared entry of putChunk, finish and cancelUpload. A stored record is never empty, so
    // callers take an empty result as the sign that `refusal` is set. A deleted blob answers like
    // an unknown one, and that is tested before ownership.
    Blobs::sweep(state);
    const QJsonValue blob = request.value(QStringLiteral("blob"));
    const QJsonObject record = isBlobId(blob) ? Blobs::find(state, blob.toString()) : QJsonObject();
    if (!isBlobId(blob))
        *refusal = Reply::error(kInvalidInput);
    else if (record.isEmpty() || record.value(QStringLiteral("deleted")).toBool())
        *refusal = Reply::error(kNotFound);
    else if (record.value(QStringLiteral("uid")).toString() != caller.uid())
        *refusal = Reply::error(kForbidden);
    else
        return record;
    return {};
}

// Takes one chunk. The index decides first: below the count it is a repeat, equal to the count it
// is the next chunk, above it there would be a gap. On a finished blob every valid index is below
// the count, so its contents cannot be replaced this way.
QJsonObject putChunk(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject refusal;
    QJsonObject record = ownUpload(state, caller, request, &refusal);
    if (record.isEmpty())
        return refusal;
    const QString blob = request.value(QStringLiteral("blob")).toString();
    const qint64 chunks = number(record, "chunks");
    const qint64 count = held(record);
    // Limiting the index to the declared chunks keeps an upload within the size that begin charged
    // to the quota.
    const qint64 index = wholeIn(request.value(QStringLiteral("index")), 0, chunks - 1);
    if (index < 0)
        return Reply::error(kInvalidInput);
    // A repeat after a lost reply: the chunk is there already.
    if (index < count)
        return Reply::ok({{QStringLiteral("next"), count}});
    // Accepting a gap would break the rule that the number of sums equals the next index, and a
    // sum would land at the wrong place in the array.
    if (index != count)
        return Reply::error(kInvalidInput);

    const QString text = request.value(QStringLiteral("box")).toString();
    bool decoded = false;
    const QByteArray box = ChunkWire::decode(text.toLatin1(), decoded);
    const QJsonValue sum = request.value(QStringLiteral("sha256"));
    // The box has to have the exact length the layout gives for this index, and its bytes have to
    // match the sum sent along, so a chunk damaged on the way is refused before it is stored.
    if (!decoded || box.size() != boxBytes(record, index) || !isLowerHex(sum, 64)
        || ChunkWire::sha256Hex(box) != sum.toString().toLatin1())
        return Reply::error(kInvalidInput);

    state.putBytes(chunkKey(blob, index), box);
    QJsonArray sums = record.value(QStringLiteral("sums")).toArray();
    // Appending places the sum at position `index`, since index equals the count here. getChunk
    // later reads it back by that position.
    sums.append(sum);
    record.insert(QStringLiteral("sums"), sums);
    record.insert(QStringLiteral("touchedMs"), state.nowMs());
    put(state, blob, record);
    return Reply::ok({{QStringLiteral("next"), count + 1}});
}

// Closes an upload once all chunks are in and the client's digest agrees. A mismatch is answered
// with "complete" false and not with an error, and it leaves the record as it was.
QJsonObject finish(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject refusal;
    QJsonObject record = ownUpload(state, caller, request, &refusal);
    if (record.isEmpty())
        return refusal;
    // A repeated finish returns before the lines below, so it neither extends the retention nor
    // moves the file to a new place in the listing.
    if (record.value(QStringLiteral("finished")).toBool())
        return Reply::ok({{QStringLiteral("complete"), true}});
    const QJsonArray sums = record.value(QStringLiteral("sums")).toArray();
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // The digest covers the raw chunk hashes in order, not the file's bytes: for two chunks it is
    // the SHA-256 of 64 bytes, two hashes of 32 bytes each. This way no chunk has to be read back.
    for (const QJsonValue& sum : sums)
        digest.addData(QByteArray::fromHex(sum.toString().toLatin1()));
    const QJsonValue claimed = request.value(QStringLiteral("digest"));
    if (sums.size() != number(record, "chunks") || !claimed.isString()
        || !sameDigest(QString::fromLatin1(digest.result().toHex()), claimed.toString()))
        return Reply::ok({{QStringLiteral("complete"), false}});
    const qint64 now = state.nowMs();
    record.insert(QStringLiteral("finished"), true);
    record.insert(QStringLiteral("finishedMs"), now);
    // Retention counts from the finish and not from the begin, so a slow upload does not shorten
    // the time a file can be fetched.
    record.insert(QStringLiteral("retainUntilMs"), now + Blobs::limits(state).retentionMs);
    record.insert(QStringLiteral("order"), nextOrder(state));
    put(state, request.value(QStringLiteral("blob")).toString(), record);
    return Reply::ok({{QStringLiteral("complete"), true}});
}

// Serves one chunk of a live blob. Rights are checked on every call, so someone who leaves a group
// between two chunks is refused the next one.
QJsonObject getChunk(ServerState& state, Caller& caller, const QJsonObject& request)
{
    Blobs::sweep(state);
    const QJsonValue blobValue = request.value(QStringLiteral("blob"));
    if (!isBlobId(blobValue))
        return Reply::error(kInvalidInput);
    const QString blob = blobValue.toString();
    const QJsonObject record = Blobs::find(state, blob);
    if (!live(state, record))
        return Reply::error(kNotFound);
    const QString uid = caller.uid();
    const QString scope = record.value(QStringLiteral("scope")).toString();
    // In a group even the uploader needs a current role to read. In a private conversation the
    // readers are the uploader and the account named as scope.
    if (record.value(QStringLiteral("group")).toBool()) {
        if (GroupState::roleOf(GroupState::group(state, scope), uid).isEmpty())
            return Reply::error(kNotMember);
    } else if (uid != record.value(QStringLiteral("uid")).toString() && uid != scope) {
        return Reply::error(kForbidden);
    }
    const qint64 index = wholeIn(request.value(QStringLiteral("index")), 0, number(record, "chunks") - 1);
    if (index < 0)
        return Reply::error(kInvalidInput);
    state.setReplyText(QStringLiteral("box"), state.bytes(chunkKey(blob, index)).toBase64());
    // Index and sum match because the sums were appended in chunk order, so the reader can check
    // the box it receives against this value.
    return Reply::ok({{QStringLiteral("sha256"), record.value(QStringLiteral("sums")).toArray().at(index)}});
}


// Whether a delivered message of the uploader names the blob: such a blob stays.
bool linked(ServerState& state, const QJsonObject& record, const QString& blob)
{
    bool found = false;
    const auto visit = [&](const QJsonObject& row) {
        // `found` is overwritten by each row, so the visitor has to stop the walk at the first
        // match; otherwise a later row would set it back to false.
        found = row.value(QStringLiteral("blob")).toString() == blob;
        return !found;
    };
    const QString uid = record.value(QStringLiteral("uid")).toString();
    // Group and private messages are kept in separate logs, so the record's own kind picks the one
    // to search, from the start.
    if (record.value(QStringLiteral("group")).toBool())
        GroupMessages::forAccount(state, uid, 0, visit);
    else
        Messages::forAccount(state, uid, 0, visit);
    return found;
}

// The uploader lets go of an upload: gone unless a delivered message already names it. Unknown
// and gone blobs answer ok too, since the client only tidies up.
QJsonObject cancelUpload(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject refusal;
    const QJsonObject record = ownUpload(state, caller, request, &refusal);
    // Turns only the not-found refusal into ok. A malformed id or a blob of another account is
    // still refused.
    if (record.isEmpty())
        return refusal.value(QStringLiteral("error")) == QJsonValue(kNotFound) ? Reply::ok() : refusal;
    const QString blob = request.value(QStringLiteral("blob")).toString();
    // checkLink accepts finished blobs only, so an unfinished upload is dropped without searching
    // the messages. A finished blob that a message names is left alone, and the reply is still ok.
    if (!record.value(QStringLiteral("finished")).toBool() || !linked(state, record, blob))
        drop(state, blob);
    return Reply::ok();
}

// Removes the contents of a finished blob but keeps its record. A second delete gets not found,
// because a marked record is no longer live.
QJsonObject deleteBlob(ServerState& state, Caller& caller, const QJsonObject& request)
{
    Blobs::sweep(state);
    const QJsonValue blobValue = request.value(QStringLiteral("blob"));
    if (!isBlobId(blobValue))
        return Reply::error(kInvalidInput);
    const QString blob = blobValue.toString();
    QJsonObject record = Blobs::find(state, blob);
    if (!live(state, record))
        return Reply::error(kNotFound);
    bool allowed = record.value(QStringLiteral("uid")).toString() == caller.uid();
    // Group managers may delete what others uploaded to their group. In a private conversation the
    // other end may read the file but not delete it.
    if (!allowed && record.value(QStringLiteral("group")).toBool())
        allowed = GroupState::manages(GroupState::group(state, record.value(QStringLiteral("scope")).toString()), caller.uid());
    if (!allowed)
        return Reply::error(kForbidden);
    // The record stays, marked, so that deliveries of its messages can say the file is gone.
    dropChunks(state, blob, number(record, "chunks"));
    record.insert(QStringLiteral("deleted"), true);
    // The chunks are gone, so their sums go as well. "retainUntilMs" stays, and sweep drops the
    // marked record at the time the file would have expired anyway.
    record.insert(QStringLiteral("sums"), QJsonArray());
    put(state, blob, record);
    return Reply::ok();
}

// Lists a group's live files, oldest finish first, in pages. The cursor is the "order" of the last
// file returned, so a client passes "next" back as "after" to go on.
QJsonObject listBlobs(ServerState& state, Caller& caller, const QJsonObject& request)
{
    Blobs::sweep(state);
    const QJsonValue gid = request.value(QStringLiteral("gid"));
    const qint64 after = wholeIn(request.value(QStringLiteral("after")), 0, qint64(1) << 52);
    if (!gid.isString() || gid.toString().isEmpty() || after < 0)
        return Reply::error(kInvalidInput);
    if (GroupState::roleOf(GroupState::group(state, gid.toString()), caller.uid()).isEmpty())
        return Reply::error(kNotMember);
    QList<std::pair<qint64, QString>> listed;
    const QJsonObject& all = state.section(kSection);
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QJsonObject record = it.value().toObject();
        const qint64 order = number(record, "order");
        // Unfinished uploads have order 0 and `after` is at least 0, so the first test already
        // leaves them out.
        if (order > after && live(state, record) && record.value(QStringLiteral("group")).toBool()
            && record.value(QStringLiteral("scope")) == gid)
            listed.append({order, it.key()});
    }
    // The section is keyed by blob id and therefore iterates in id order. Without the sort the
    // cursor could pass over files with a lower position.
    std::sort(listed.begin(), listed.end());
    Page page(state);
    qint64 next = after;
    for (const auto& [order, blob] : std::as_const(listed)) {
        // "size" is the plain file size, not the larger stored size that counts against the quota.
        // "created" is the finish time cut to whole seconds: 1700000000123 ms becomes 1700000000.
        const QJsonObject record = all.value(blob).toObject();
        if (!page.add(QJsonObject{{QStringLiteral("from"), record.value(QStringLiteral("uid"))},
                                  {QStringLiteral("id"), record.value(QStringLiteral("id"))},
                                  {QStringLiteral("blob"), blob},
                                  {QStringLiteral("size"), record.value(QStringLiteral("plainBytes"))},
                                  {QStringLiteral("created"), number(record, "finishedMs") / 1000}}))
            break;
        // Moves only for files the page took. If positions 4 and 6 fit and 9 does not, the reply
        // says 6 and the next page begins with 9.
        next = order;
    }
    return Reply::ok({{QStringLiteral("files"), page.items()},
                      {QStringLiteral("next"), next},
                      {QStringLiteral("more"), page.more()}});
}

} // namespace

namespace Blobs {

Limits& limits(ServerState& state)
{
    return state.derived<Limits>(QStringLiteral("blobs.limits"));
}

// Drops finished blobs at the end of their retention and unfinished ones that have been idle too
// long. An upload last touched at 1000 with an idle limit of 5000 goes at 6000. Blobs marked
// deleted are finished, so they follow the retention rule.
void sweep(ServerState& state)
{
    const qint64 now = state.nowMs();
    const Limits& limit = limits(state);
    QStringList gone;
    const QJsonObject& all = state.section(kSection);
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QJsonObject record = it.value().toObject();
        const bool finished = record.value(QStringLiteral("finished")).toBool();
        if ((finished && number(record, "retainUntilMs") <= now)
            || (!finished && number(record, "touchedMs") + limit.idleMs <= now))
            gone.append(it.key());
    }
    // The ids are gathered first because `all` refers to the live section, which drop changes.
    for (const QString& blob : gone)
        drop(state, blob);
}

QString checkLink(ServerState& state, const QString& uid, const QString& blob, bool group, const QString& scope,
                  const QString& id, qint64* expires)
{
    // Tells whether a message may name this blob; an empty string means yes. Uploader,
    // conversation and message id all have to equal what begin recorded, so a blob cannot be
    // attached to a different message. Every failure gives the same code.
    sweep(state);
    const QJsonObject record = find(state, blob);
    if (!live(state, record) || record.value(QStringLiteral("uid")).toString() != uid
        || record.value(QStringLiteral("group")).toBool() != group || record.value(QStringLiteral("scope")).toString() != scope
        || record.value(QStringLiteral("id")).toString() != id)
        return QStringLiteral("blob_unavailable");
    // The record counts in milliseconds and the caller gets seconds, rounded down. A null
    // `expires` is allowed when the caller does not need the time.
    if (expires)
        *expires = number(record, "retainUntilMs") / 1000;
    return {};
}

// Stores a whole blob as if it had been uploaded and finished just now. The sizes, the quota and
// the caller's rights are not checked, and the chunks are taken as given, so `plainBytes` and
// `chunkBytes` have to fit them.
void putFinished(ServerState& state, const QString& blob, const QString& uid, bool group, const QString& scope,
                 const QString& id, qint64 plainBytes, qint64 chunkBytes, const QList<QByteArray>& chunks)
{
    QJsonArray sums;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        state.putBytes(chunkKey(blob, i), chunks.at(i));
        sums.append(sha256Hex(chunks.at(i)));
    }
    qint64 size = 0;
    for (const QByteArray& c : chunks)
        size += c.size();
    const qint64 now = state.nowMs();
    put(state, blob,
        {{QStringLiteral("uid"), uid}, {QStringLiteral("device"), QString()}, {QStringLiteral("group"), group},
         {QStringLiteral("scope"), scope}, {QStringLiteral("id"), id}, {QStringLiteral("plainBytes"), plainBytes},
         {QStringLiteral("chunkBytes"), chunkBytes}, {QStringLiteral("chunks"), chunks.size()},
         {QStringLiteral("size"), size}, {QStringLiteral("sums"), sums}, {QStringLiteral("finished"), true},
         {QStringLiteral("finishedMs"), now}, {QStringLiteral("retainUntilMs"), now + limits(state).retentionMs},
         {QStringLiteral("deleted"), false}, {QStringLiteral("touchedMs"), now}, {QStringLiteral("order"), nextOrder(state)}});
}

// Adds "blobDeleted" to a copy of the envelope while the marked record exists. Once sweep has
// dropped that record, find returns an empty object and the envelope passes unchanged.
QJsonObject markDeleted(ServerState& state, QJsonObject envelope)
{
    const QJsonValue blob = envelope.value(QStringLiteral("blob"));
    if (blob.isString() && find(state, blob.toString()).value(QStringLiteral("deleted")).toBool())
        envelope.insert(QStringLiteral("blobDeleted"), true);
    return envelope;
}

// An unknown blob gives an empty object, which callers test with isEmpty.
QJsonObject find(ServerState& state, const QString& blob)
{
    return state.section(kSection).value(blob).toObject();
}

QByteArray chunk(ServerState& state, const QString& blob, int index)
{
    return state.bytes(chunkKey(blob, index));
}

// Alters stored chunks directly, without regard to whether the blob is finished. A negative
// `flipByte` or `swapWith` turns that step off. All range checks come before the first write, so a
// false result leaves the blob untouched.
bool edit(ServerState& state, const QString& blob, const Edit& change)
{
    QJsonObject record = find(state, blob);
    QJsonArray sums = record.value(QStringLiteral("sums")).toArray();
    if (change.index < 0 || change.index >= sums.size() || change.swapWith >= sums.size())
        return false;
    QByteArray bytes = chunk(state, blob, change.index);
    if (change.flipByte >= bytes.size())
        return false;
    if (change.flipByte >= 0)
        bytes[change.flipByte] = char(bytes[change.flipByte] ^ 0x01);
    // The flip has been applied by now, so it travels with the chunk: flipping in chunk 0 and
    // swapping with 2 leaves the changed bytes at 2 and the old chunk 2 at 0.
    if (change.swapWith >= 0) {
        const QByteArray other = chunk(state, blob, change.swapWith);
        state.putBytes(chunkKey(blob, change.swapWith), bytes);
        if (change.recomputeSum)
            sums[change.swapWith] = sha256Hex(bytes);
        bytes = other;
    }
    state.putBytes(chunkKey(blob, change.index), bytes);
    // Without recomputeSum the old sums stay, so the stored bytes no longer match what getChunk
    // reports for them.
    if (change.recomputeSum)
        sums[change.index] = sha256Hex(bytes);
    record.insert(QStringLiteral("sums"), sums);
    put(state, blob, record);
    return true;
}

void adoptLegacyChunks(ServerState& state, const QJsonObject& legacy)
{
    // The old keys have to be "<blob>/<index>" already; with the prefix added they become the keys
    // chunkKey builds, and the old Base64 text is stored as plain bytes.
    for (auto it = legacy.begin(); it != legacy.end(); ++it)
        state.putBytes(QStringLiteral("blob/") + it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
}

} // namespace Blobs

// Among these operations blob_begin alone creates a record. blob_put, blob_finish and blob_cancel
// reach it through ownUpload and so serve the uploader's account only, while the other three check
// rights themselves.
void registerBlobOps(OpTable& table)
{
    table.add(QStringLiteral("blob_begin"), begin);
    table.add(QStringLiteral("blob_put"), putChunk);
    table.add(QStringLiteral("blob_finish"), finish);
    table.add(QStringLiteral("blob_get"), getChunk);
    table.add(QStringLiteral("blob_cancel"), cancelUpload);
    table.add(QStringLiteral("blob_delete"), deleteBlob);
    table.add(QStringLiteral("blob_list"), listBlobs);
}
