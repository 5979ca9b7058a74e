#pragma once

#include "server/state.h"

#include <QString>

// The media relay: a sending device pushes the encrypted chunks of one file to one target device,
// one chunk at a time, while both are online. A session per rid lives in memory only (a relay is
// live by nature, and its chunks are never stored): sender uid and device from the opening
// session, the target account and device, the conversation, the sizes, the sealed media envelope
// ("box", never opened here), the target's acknowledged position and the buffered chunks.
namespace Relay {

// The operator's limits, on the server's clock; not saved (the command line sets them).
struct Limits {
    qint64 idleMs = 10LL * 60 * 1000;         // a session nobody touched is no longer offered
    qint64 forgetMs = 24LL * 3600 * 1000;     // then forgotten, completed ones included
    qint64 onlineMs = 60LL * 1000;            // a target that polled this recently is online
    qint64 readyMs = 30LL * 1000;             // a target that acked the rid this recently is ready
    qint64 bufferBytes = 64LL * 1024 * 1024;  // chunks buffered across all sessions
    // A get of a chunk not put yet waits this long for it before it answers "relay_wait": the
    // target would otherwise ask again and again, each time with a connection of its own.
    int getWaitMs = 500;
    // Chunks buffered per session from the target's acknowledged position: the sender puts ahead
    // while the target fetches, instead of the two taking turns.
    int depth = 8;
    // Shares, so that one account cannot take the relay from everyone else. Open sessions (live and
    // not complete) per sending account and per target device; sessions held in memory per sending
    // account, its oldest idle or complete ones forgotten first; buffered bytes per sending account,
    // and per source address (AddressShares::owner) for an address with many accounts: a quarter.
    int openPerSender = 16;
    int openPerTarget = 32;
    int heldPerSender = 256;
    qint64 senderBufferBytes = 8LL * 1024 * 1024;
    qint64 addressBufferBytes = bufferBytes / 4;
};
Limits& limits(ServerState& state);

// ---- test hooks
// Damages the buffered chunk `index` of rid the way a faulty or hostile relay would: XOR 0x01
// into byte `flipByte`, optionally keeping the answered SHA-256 matching. False when not buffered.
bool editBuffered(ServerState& state, const QString& rid, int index, int flipByte, bool recomputeSum);
// Whether the server holds a session for rid (expired ones included until forgotten).
bool exists(ServerState& state, const QString& rid);
// Chunk bytes held across all sessions.
qint64 bufferedBytes(ServerState& state);

} // namespace Relay
