/*
 * Passes a file's chunks from one device to another through memory, with flow control by the
 * receiver. The sender opens a session and puts chunks in order; the target finds it by polling,
 * gets chunks by index and acknowledges a position, and only that acknowledgement frees buffer
 * space for further puts. Sessions, poll times and byte tallies share one Table in the server
 * state, so whatever adds or drops a chunk must keep the tallies in step. Time limits are applied
 * by sweep, which runs at the start of each operation.
 */
#include "server/relay.h"

#include "attachments/chunklayout.h"
#include "attachments/chunkwire.h"
#include "server/accountrecords.h"
#include "server/addressshares.h"
#include "server/contacts.h"
#include "server/devicerows.h"
#include "server/groupstate.h"
#include "server/ops.h"
#include "server/waiting.h"
#include "server/wire.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMap>

#include <algorithm>

using namespace Wire;

// "relay_open", "relay_put", "relay_cancel" (the sending device) and "relay_poll", "relay_ack",
// "relay_get" (the target device). Who may act on a session is its sender device or its target
// device as their authenticated sessions name them, never a request member. None of the refusals
// is a session code, and none is a per-chunk rate limit: a refused chunk only waits.

namespace {

constexpr int MaxBoxChars = 65536;
constexpr int OffersPerPoll = 32;
constexpr qsizetype PollBudgetChars = 1536 * 1024; // offers of one reply, well under 2 MiB

struct Chunk {
    QByteArray bytes;
    QString sha256;
    QString holder; // the source address that put it, as its share counts it
};

struct Session {
    QString senderUid;
    QString senderKey;
    QJsonObject terms; // what a reopen must repeat: to, targetKey, group, scope, epoch, size, chunks, chunkBytes, box
    qint64 chunks = 0;
    qint64 chunkBytes = 0;
    qint64 size = 0;
    // The first chunk the target still needs; it has confirmed those below it.
    qint64 ackNext = 0;
    // Stays -1 until the first ack, which openReply reads as a target that is not ready.
    qint64 ackMs = -1;
    QMap<qint64, Chunk> buffer; // consecutive chunks from ackNext on
    bool complete = false;
    qint64 openedOrder = 0;
    // Refreshed by open, put, ack and get, but not by poll: a target that merely polls does not
    // keep a session from going idle.
    qint64 touchedMs = 0;

    QString to() const { return terms.value(QStringLiteral("to")).toString(); }
    QString targetKey() const { return terms.value(QStringLiteral("targetKey")).toString(); }
    // The index the next put must carry. With ackNext 3 and chunks 3 to 5 buffered it is 6; with
    // an empty buffer it is 3.
    qint64 next() const { return buffer.isEmpty() ? ackNext : std::max(ackNext, buffer.lastKey() + 1); }
    qint64 boxBytes(qint64 index) const { return ChunkLayout::sealedBytes(size, chunkBytes, index); }
};

// The three byte counts describe the same buffered chunks in total, by sender and by address. put
// adds to all three and dropBuffer subtracts from all three; a chunk removed any other way would
// use up its shares for good.
struct Table {
    QHash<QString, Session> sessions;
    QHash<QString, qint64> lastPollMs; // uid + ' ' + device key
    qint64 bufferedBytes = 0;
    QHash<QString, qint64> senderBytes; // sender uid -> its chunk bytes buffered
    QHash<QString, qint64> addressBytes; // AddressShares::owner -> chunk bytes it put, still buffered
    qint64 opened = 0;
};

Table& table(ServerState& state)
{
    return state.derived<Table>(QStringLiteral("relay.sessions"));
}

QString deviceName(const QString& uid, const QString& key)
{
    return uid + u' ' + key;
}

// Subtracts from an owner's share and removes the entry once nothing is left, so the hash lists
// only owners with bytes buffered. An owner without an entry is ignored.
void giveBack(QHash<QString, qint64>& shares, const QString& owner, qint64 bytes)
{
    const auto held = shares.find(owner);
    if (held != shares.end() && (*held -= bytes) <= 0)
        shares.erase(held);
}

// Drops the chunks before index `below`, or the whole buffer when it is negative. With chunks 3 to
// 6 buffered and below 5, chunks 3 and 4 go and 5 and 6 stay.
void dropBuffer(Table& t, Session& s, qint64 below = -1)
{
    for (auto it = s.buffer.begin(); it != s.buffer.end();) {
        if (below >= 0 && it.key() >= below) {
            ++it;
            continue;
        }
        // The tallies are settled before the erase, since the size and the holder are read from
        // the chunk itself.
        t.bufferedBytes -= it->bytes.size();
        giveBack(t.senderBytes, s.senderUid, it->bytes.size());
        giveBack(t.addressBytes, it->holder, it->bytes.size());
        it = s.buffer.erase(it);
    }
}

// Forgets old sessions and empties the buffers of idle ones.
void sweep(ServerState& state)
{
    Table& t = table(state);
    const qint64 now = state.nowMs();
    const Relay::Limits& limit = Relay::limits(state);
    for (auto it = t.sessions.begin(); it != t.sessions.end();) {
        // The longer limit is tested first, and the buffer is emptied before the session goes so
        // that its bytes are given back.
        if (it->touchedMs + limit.forgetMs <= now) {
            dropBuffer(t, *it);
            it = t.sessions.erase(it);
            continue;
        }
        // An idle session loses only its chunks. Its terms and ackNext stay, so a reopen resumes
        // at the acknowledged position and the sender puts the dropped chunks again.
        if (it->touchedMs + limit.idleMs <= now)
            dropBuffer(t, *it);
        ++it;
    }
}

// The exact opposite of the idle test in sweep: at touchedMs + idleMs a session is already idle.
bool live(ServerState& state, const Session& s)
{
    return s.touchedMs + Relay::limits(state).idleMs > state.nowMs();
}

bool active(ServerState& state, const Session& s)
{
    return !s.complete && live(state, s);
}

// Empty when the sender may open one more session to the target device, else the refusal. Makes
// room among the sender's held sessions by forgetting its oldest one that is no longer open.
QJsonObject makeRoom(ServerState& state, Table& t, const QString& uid, const QString& to, const QString& targetKey)
{
    const Relay::Limits& limit = Relay::limits(state);
    int senderOpen = 0;
    int targetOpen = 0;
    int held = 0;
    QString oldest;
    qint64 oldestOrder = 0;
    // One pass counts the target device's open sessions from all senders, and this sender's open
    // and held ones. The sender's sessions that are idle or complete are the candidates to forget;
    // the lowest openedOrder wins.
    for (auto it = t.sessions.cbegin(); it != t.sessions.cend(); ++it) {
        const bool isOpen = active(state, *it);
        if (isOpen && it->to() == to && it->targetKey() == targetKey)
            ++targetOpen;
        if (it->senderUid != uid)
            continue;
        ++held;
        if (isOpen)
            ++senderOpen;
        else if (oldest.isEmpty() || it->openedOrder < oldestOrder)
            oldest = it.key(), oldestOrder = it->openedOrder;
    }
    if (senderOpen >= limit.openPerSender || targetOpen >= limit.openPerTarget) {
        if (senderOpen >= limit.openPerSender)
            AddressShares::reached("relay sessions open per account", uid);
        else
            AddressShares::reached("relay sessions open per target device", to);
        QJsonObject refusal = Reply::error(kRateLimited);
        // An open session stays open until it completes or goes idle; the sender asks again soon.
        refusal.insert(QStringLiteral("retryAfter"), 30);
        return refusal;
    }
    // Reached only with senderOpen below its limit. With the default limits, 256 held sessions
    // include at most 15 open ones, so there is one to forget; open sessions are never dropped
    // here.
    if (held >= limit.heldPerSender && !oldest.isEmpty()) {
        dropBuffer(t, t.sessions[oldest]);
        t.sessions.remove(oldest);
    }
    return {};
}

bool isRid(const QJsonValue& value)
{
    return isLowerHex(value, 32);
}

// Empty when the caller may relay a file of this conversation to `to`, else the refusal.
QString mayRelay(ServerState& state, const QString& uid, const QString& to, bool group, const QString& scope, qint64 epoch)
{
    // In a group both ends must be members and the epoch must be the current one, so a sender
    // working from an older membership is turned away before any chunk moves.
    if (group) {
        const QJsonObject g = GroupState::group(state, scope);
        if (GroupState::roleOf(g, uid).isEmpty() || GroupState::roleOf(g, to).isEmpty())
            return kNotMember;
        if (epoch != g.value(QStringLiteral("epoch")).toInteger())
            return kStaleEpoch;
        if (!GroupState::mayPutFiles(g, uid))
            return QStringLiteral("relay_unavailable");
        return {};
    }
    // Conversations between two accounts have no epoch, and 0 is the only value accepted for them.
    if (epoch != 0)
        return kInvalidInput;
    // Relaying to another device of the same account needs no friendship; open still refuses the
    // very same device.
    if (to == uid)
        return {};
    if (!AccountRecords::exists(state, to) || Contacts::blockedBetween(state, uid, to) || !Contacts::areFriends(state, uid, to))
        return kForbidden;
    return {};
}

// "buffered" tells the sender to wait: only a full buffer does, so it keeps putting meanwhile.
QJsonObject openReply(ServerState& state, const Session& s)
{
    // Ready means the target acked this session within readyMs, which is stricter than having
    // polled lately: it shows the target is working on this file.
    const bool ready = s.ackMs >= 0 && s.ackMs + Relay::limits(state).readyMs > state.nowMs();
    return Reply::ok({{QStringLiteral("next"), s.complete ? s.chunks : s.next()},
                      {QStringLiteral("complete"), s.complete},
                      {QStringLiteral("ready"), ready || s.complete},
                      {QStringLiteral("buffered"), s.buffer.size() >= Relay::limits(state).depth}});
}

QJsonObject open(ServerState& state, Caller& caller, const QJsonObject& request)
{
    sweep(state);
    const QJsonValue rid = request.value(QStringLiteral("rid"));
    const QJsonValue group = request.value(QStringLiteral("group"));
    const QString scope = text(request, "scope");
    const QString to = text(request, "to");
    const QString targetKey = text(request, "targetKey");
    const QJsonValue box = request.value(QStringLiteral("box"));
    // wholeIn gives a negative number for a value that is missing, not whole or out of range; the
    // checks below rely on that.
    const qint64 epoch = wholeIn(request.value(QStringLiteral("epoch")), 0, qint64(1) << 52);
    const qint64 chunkBytes = wholeIn(request.value(QStringLiteral("chunkBytes")), 0, ChunkLayout::kLargeChunk);
    const qint64 size = wholeIn(request.value(QStringLiteral("size")), 0, ChunkLayout::kLargestFile);
    if (!isRid(rid) || !group.isBool() || scope.isEmpty() || !isUid(to) || decodeKey(targetKey).isEmpty()
        || !box.isString() || box.toString().isEmpty() || box.toString().size() > MaxBoxChars || epoch < 0
        || !ChunkLayout::validChunkBytes(chunkBytes) || size < 0)
        return Reply::error(kInvalidInput);
    // Rounds up, and counts an empty file as one chunk. As plain arithmetic, size 2500 with
    // chunkBytes 1000 gives 3499 / 1000 = 3, and size 0 gives 0, raised to 1. The client must send
    // the same count.
    const qint64 chunks = std::max<qint64>(1, (size + chunkBytes - 1) / chunkBytes);
    if (wholeIn(request.value(QStringLiteral("chunks")), 0, chunks) != chunks)
        return Reply::error(kInvalidInput);
    const QString refusal = mayRelay(state, caller.uid(), to, group.toBool(), scope, epoch);
    if (!refusal.isEmpty())
        return Reply::error(refusal);
    // Only another active device of the target account; a device never relays to itself.
    const QJsonArray targets = DeviceRows::activeKeys(AccountRecords::find(state, to).value(QStringLiteral("devices")).toArray());
    if (!targets.contains(QJsonValue(targetKey)) || (to == caller.uid() && targetKey == caller.deviceKey()))
        return Reply::error(kInvalidInput);

    // Built from the checked values, not copied from the request, so extra request members cannot
    // make a reopen differ. The box is part of the terms: a sender that seals it anew needs a new
    // rid.
    const QJsonObject terms{{QStringLiteral("to"), to},           {QStringLiteral("targetKey"), targetKey},
                            {QStringLiteral("group"), group},     {QStringLiteral("scope"), scope},
                            {QStringLiteral("epoch"), epoch},     {QStringLiteral("size"), size},
                            {QStringLiteral("chunks"), chunks},   {QStringLiteral("chunkBytes"), chunkBytes},
                            {QStringLiteral("box"), box}};
    Table& t = table(state);
    auto found = t.sessions.find(rid.toString());
    if (found != t.sessions.end()) {
        // The same device with the same terms resumes, also once idle; nobody takes over a rid.
        if (found->senderUid != caller.uid() || found->senderKey != caller.deviceKey() || found->terms != terms)
            return Reply::error(kInvalidInput);
    } else {
        // Only a new rid needs room; resuming a session, even an idle one, skips the limits on
        // open sessions.
        const QJsonObject refused = makeRoom(state, t, caller.uid(), to, targetKey);
        if (!refused.isEmpty())
            return refused;
        Session s;
        s.senderUid = caller.uid();
        s.senderKey = caller.deviceKey();
        s.terms = terms;
        s.chunks = chunks;
        s.chunkBytes = chunkBytes;
        s.size = size;
        s.openedOrder = ++t.opened;
        found = t.sessions.insert(rid.toString(), s);
    }
    // Touched before the online check on purpose: when the answer is "relay_offline" the session
    // still exists and is live, so the target's next poll is offered it and the sender can open
    // the same rid again.
    found->touchedMs = state.nowMs();
    if (found->complete)
        return openReply(state, *found);
    // The default -1 stands for a device that has not polled since this table was created.
    const qint64 polled = t.lastPollMs.value(deviceName(to, targetKey), -1);
    if (polled < 0 || polled + Relay::limits(state).onlineMs <= state.nowMs())
        return Reply::error(QStringLiteral("relay_offline"));
    return openReply(state, *found);
}

// The session of rid when the caller is its sender device (or target device), else the refusal.
Session* own(ServerState& state, const Caller& caller, const QJsonObject& request, bool sender, QJsonObject* refusal)
{
    // Sweeping before the lookup means the returned pointer is not to a session about to be
    // forgotten. The pointer leads into the hash, so callers must not use it after inserting or
    // removing sessions.
    sweep(state);
    const QJsonValue rid = request.value(QStringLiteral("rid"));
    if (!isRid(rid)) {
        *refusal = Reply::error(kInvalidInput);
        return nullptr;
    }
    Table& t = table(state);
    auto found = t.sessions.find(rid.toString());
    if (found == t.sessions.end()) {
        *refusal = Reply::error(kNotFound);
        return nullptr;
    }
    // Both the account and the device key must match; another device of the same account is
    // refused too.
    const bool mine = sender ? found->senderUid == caller.uid() && found->senderKey == caller.deviceKey()
                             : found->to() == caller.uid() && found->targetKey() == caller.deviceKey();
    if (!mine) {
        *refusal = Reply::error(kForbidden);
        return nullptr;
    }
    return &*found;
}

QJsonObject put(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject refusal;
    Session* s = own(state, caller, request, true, &refusal);
    if (!s)
        return refusal;
    // A late or repeated put after completion is told that the file is done, rather than failing
    // on its index.
    if (s->complete)
        return Reply::ok({{QStringLiteral("next"), s->chunks}, {QStringLiteral("complete"), true}});
    const qint64 index = wholeIn(request.value(QStringLiteral("index")), 0, s->chunks - 1);
    if (index < 0)
        return Reply::error(kInvalidInput);
    const Relay::Limits& limit = Relay::limits(state);
    // Tested before the index, so a sender with a full buffer hears "relay_busy" whichever chunk
    // it sends.
    if (s->buffer.size() >= limit.depth)
        return Reply::error(QStringLiteral("relay_busy"));
    // Accepting only the next index keeps the buffer free of gaps, which next() and ack depend on.
    // A repeat of a chunk already buffered is refused as well.
    if (index != s->next())
        return Reply::error(QStringLiteral("chunk_order"));
    const QString text = request.value(QStringLiteral("data")).toString();
    bool ok = false;
    const QByteArray chunk = ChunkWire::decode(text.toLatin1(), ok);
    const QJsonValue sum = request.value(QStringLiteral("sha256"));
    // The decoded length must be exactly the sealed size for this index, so the last chunk may be
    // shorter but no chunk can be padded or cut. The sum catches damage on the way from the
    // sender.
    if (!ok || chunk.size() != s->boxBytes(index) || !isLowerHex(sum, 64)
        || ChunkWire::sha256Hex(chunk) != sum.toString().toLatin1())
        return Reply::error(kInvalidInput);
    Table& t = table(state);
    const qint64 bytes = chunk.size();
    if (t.bufferedBytes + bytes > limit.bufferBytes) {
        AddressShares::reached("relay buffer", QStringLiteral("all"));
        return Reply::error(QStringLiteral("server_busy"));
    }
    // Past its share the sender waits for its own targets to fetch, like with a full session; so
    // does every account of an address past the address's share.
    if (t.senderBytes.value(s->senderUid) + bytes > limit.senderBufferBytes) {
        AddressShares::reached("relay buffer per account", s->senderUid);
        return Reply::error(QStringLiteral("relay_busy"));
    }
    // The address is stored with the chunk because the sender may change address between puts:
    // dropBuffer must give the bytes back to the address that was charged, not to the current one.
    const QString holder = AddressShares::owner(caller.session.address);
    if (t.addressBytes.value(holder) + bytes > limit.addressBufferBytes) {
        AddressShares::reached("relay buffer per address", holder);
        return Reply::error(QStringLiteral("relay_busy"));
    }
    // Nothing has changed up to here, so a refused put leaves the session and the tallies as they
    // were and can simply be repeated.
    t.bufferedBytes += bytes;
    t.senderBytes[s->senderUid] += bytes;
    t.addressBytes[holder] += bytes;
    s->buffer.insert(index, Chunk{chunk, sum.toString(), holder});
    s->touchedMs = state.nowMs();
    return Reply::ok({{QStringLiteral("next"), index + 1}, {QStringLiteral("complete"), false}});
}

QJsonObject cancel(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject refusal;
    Session* s = own(state, caller, request, true, &refusal);
    // An unknown rid counts as cancelled, so a repeated cancel succeeds; a malformed rid or
    // someone else's session is still refused.
    if (!s)
        return refusal.value(QStringLiteral("error")) == QJsonValue(kNotFound) ? Reply::ok() : refusal;
    Table& t = table(state);
    // Must come before the remove, which would destroy the chunks without giving back their bytes.
    dropBuffer(t, *s);
    t.sessions.remove(request.value(QStringLiteral("rid")).toString());
    return Reply::ok();
}

QJsonObject poll(ServerState& state, Caller& caller, const QJsonObject&)
{
    sweep(state);
    Table& t = table(state);
    // This time is what open reads to decide whether the target is online, so it is recorded even
    // when there is nothing to offer.
    t.lastPollMs.insert(deviceName(caller.uid(), caller.deviceKey()), state.nowMs());
    QList<std::pair<qint64, QString>> mine;
    for (auto it = t.sessions.begin(); it != t.sessions.end(); ++it)
        if (!it->complete && live(state, *it) && it->to() == caller.uid() && it->targetKey() == caller.deviceKey())
            mine.append({it->openedOrder, it.key()});
    // The hash has no useful order; sorting by openedOrder offers the oldest sessions first.
    std::sort(mine.begin(), mine.end());
    QJsonArray offers;
    qsizetype chars = 0;
    for (const auto& [order, rid] : mine) {
        const Session& s = t.sessions[rid];
        const QJsonObject& terms = s.terms;
        const qsizetype boxChars = terms.value(QStringLiteral("box")).toString().size();
        // The first offer always goes in, whatever its size. Boxes of the full 65536 characters
        // fit 24 times into the budget of 1572864, so the 25th ends the reply before the count of
        // 32 does. Stopping instead of skipping keeps the order; later sessions wait for a poll
        // when earlier ones have finished.
        if (offers.size() == OffersPerPoll || (!offers.isEmpty() && chars + boxChars > PollBudgetChars))
            break;
        chars += boxChars;
        offers.append(QJsonObject{{QStringLiteral("rid"), rid},
                                  {QStringLiteral("from"), s.senderUid},
                                  {QStringLiteral("senderKey"), s.senderKey},
                                  {QStringLiteral("group"), terms.value(QStringLiteral("group"))},
                                  {QStringLiteral("scope"), terms.value(QStringLiteral("scope"))},
                                  {QStringLiteral("epoch"), terms.value(QStringLiteral("epoch"))},
                                  {QStringLiteral("size"), terms.value(QStringLiteral("size"))},
                                  {QStringLiteral("chunks"), terms.value(QStringLiteral("chunks"))},
                                  {QStringLiteral("chunkBytes"), terms.value(QStringLiteral("chunkBytes"))},
                                  {QStringLiteral("box"), terms.value(QStringLiteral("box"))}});
    }
    return Reply::ok({{QStringLiteral("offers"), offers}});
}

QJsonObject ack(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject refusal;
    Session* s = own(state, caller, request, false, &refusal);
    if (!s)
        return refusal;
    // The range includes the chunk count itself, which means that the target has everything.
    const qint64 next = wholeIn(request.value(QStringLiteral("next")), 0, s->chunks);
    if (next < 0)
        return Reply::error(kInvalidInput);
    // It may go down: the target lost part of its spool and wants those chunks again. What is
    // buffered must go on from the position, else it goes and the sender puts from there.
    s->ackNext = next;
    s->ackMs = s->touchedMs = state.nowMs();
    Table& t = table(state);
    // Say chunks 3 to 6 are buffered. An ack of 5 drops 3 and 4, and the rest goes on from 5. An
    // ack of 2 drops nothing here, but the first key 3 is not 2, so the next step empties the
    // buffer and the sender puts from 2.
    dropBuffer(t, *s, next);
    if (!s->buffer.isEmpty() && s->buffer.firstKey() != next)
        dropBuffer(t, *s);
    if (next == s->chunks) {
        // The session stays in the table after completion, so a reopen or a late put can still
        // learn that the file arrived, until it is forgotten.
        s->complete = true;
        dropBuffer(t, *s);
    }
    return Reply::ok();
}

QJsonObject get(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject refusal;
    Session* s = own(state, caller, request, false, &refusal);
    if (!s)
        return refusal;
    const qint64 index = wholeIn(request.value(QStringLiteral("index")), 0, s->chunks - 1);
    if (index < 0)
        return Reply::error(kInvalidInput);
    s->touchedMs = state.nowMs();
    // Acknowledged chunks are no longer buffered; the reply carries the position instead of data,
    // so the target can move on to it.
    if (index < s->ackNext)
        return Reply::ok({{QStringLiteral("next"), s->ackNext}});
    // A get leaves the chunk in the buffer, so the target can fetch it again if the reply was
    // lost. Space is freed by ack alone.
    const auto chunk = s->buffer.constFind(index);
    if (chunk == s->buffer.constEnd())
        return Waiting::reply(Reply::error(QStringLiteral("relay_wait")), Relay::limits(state).getWaitMs);
    state.setReplyText(QStringLiteral("data"), chunk->bytes.toBase64());
    return Reply::ok({{QStringLiteral("index"), index}, {QStringLiteral("sha256"), chunk->sha256}});
}

} // namespace

namespace Relay {

// Returns the stored object itself, so a change made through the reference applies from the next
// check on, also to sessions already open.
Limits& limits(ServerState& state)
{
    return state.derived<Limits>(QStringLiteral("relay.limits"));
}

bool editBuffered(ServerState& state, const QString& rid, int index, int flipByte, bool recomputeSum)
{
    Table& t = table(state);
    auto found = t.sessions.find(rid);
    if (found == t.sessions.end() || !found->buffer.contains(index))
        return false;
    Chunk& chunk = found->buffer[index];
    if (flipByte < 0 || flipByte >= chunk.bytes.size())
        return false;
    // Flips the lowest bit in place; the length stays the same, so the byte tallies remain right.
    // Without recomputeSum the old sum stays and no longer matches the bytes.
    chunk.bytes[flipByte] = char(chunk.bytes[flipByte] ^ 0x01);
    if (recomputeSum)
        chunk.sha256 = sha256Hex(chunk.bytes);
    return true;
}

bool exists(ServerState& state, const QString& rid)
{
    sweep(state);
    return table(state).sessions.contains(rid);
}

// Does not sweep: chunks of a session that has just gone idle still count until another call
// sweeps.
qint64 bufferedBytes(ServerState& state)
{
    return table(state).bufferedBytes;
}

} // namespace Relay

void registerRelayOps(OpTable& table)
{
    table.add(QStringLiteral("relay_open"), open);
    table.add(QStringLiteral("relay_put"), put);
    table.add(QStringLiteral("relay_cancel"), cancel);
    table.add(QStringLiteral("relay_poll"), poll);
    table.add(QStringLiteral("relay_ack"), ack);
    table.add(QStringLiteral("relay_get"), get);
}
