#pragma once

#include <QJsonObject>
#include <QString>

// The status and phase of a transfer record. The store keeps them as texts ("status", "phase");
// they are read and written here only, and a text this build does not know reads as Unknown,
// which every caller treats as it always has: not pumped, not retried, shown as it stands.
//
// The pump's road through the phases:
//   upload, stored blob:   Stage -> Begin -> Put ... -> Finish -> QueueMessage -> AwaitMessage
//   upload, relay media:   Stage -> Relay
//   download, stored blob: Get ... -> Assemble
//   download, relay media: Assemble (the relay receiver wrote the spool)
// A status runs Queued -> Active, with Paused after a passing failure (the pump tries again) and
// Complete, Failed or Cancelled at the end; a retry starts again from Queued.
namespace Transfer {

enum class Status { Unknown, Queued, Active, Paused, Complete, Failed, Cancelled };

enum class Phase {
    Unknown,
    Stage,        // the source file is sealed into the upload spool
    Begin,        // blob_begin: the server says how many chunks it already holds
    Put,          // blob_put, one chunk a step
    Finish,       // blob_finish: the server checks the digest
    QueueMessage, // the blob is whole; the message naming it is still to be queued ("publish")
    AwaitMessage, // the message is queued; waiting for the send queue to deliver it ("publication")
    Relay,        // relay media goes to every target device
    Get,          // blob_get, one chunk a step
    Assemble,     // the spool is opened into the target file
};

Status status(const QJsonObject& record);
Status status(const QString& text);
Phase phase(const QJsonObject& record);
void set(QJsonObject& record, Status status);
void set(QJsonObject& record, Phase phase);

// The stored texts.
QString text(Status status);
QString text(Phase phase);

// Queued, active or paused: the pump has work, and the user may cancel it.
inline bool unfinished(Status s)
{
    return s == Status::Queued || s == Status::Active || s == Status::Paused;
}

// Failed, cancelled or paused: the user may start it again.
inline bool retryable(Status s)
{
    return s == Status::Failed || s == Status::Cancelled || s == Status::Paused;
}

} // namespace Transfer

// How long the relay sender leaves a target before it is asked again, in core-clock milliseconds:
// long after a refusal or a reply it cannot use, a little while a receiver is not ready, and only
// a breath while chunks are moving.
namespace RelayPace {
constexpr qint64 kLongestWaitMs = 2000; // the record waits at most this for its earliest target
constexpr qint64 kAfterPutMs = 4;       // a put was taken: the target's receiver has a turn at the relay first
constexpr qint64 kReofferMs = 10;       // a put refused for its order: a fresh open says where the relay stands
constexpr qint64 kBufferedMs = 12;      // the relay holds all it buffers for the target: about one fetch
constexpr qint64 kNotReadyMs = 150;     // "relay_wait": the target has not acked lately, or still owes its completion
constexpr qint64 kAfterFailureMs = 1500; // a failed step, transient or not
} // namespace RelayPace
