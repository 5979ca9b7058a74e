#pragma once

#include "server/state.h"

#include <QJsonObject>
#include <QString>

// What a report may claim. Its texts stay the reporter's word (the server cannot read a box), but
// every item must point at a message the server delivered in the reported conversation, to or
// from the reporter, and a file at the blob stored for that very message.
namespace ReportEvidence {

inline constexpr int kMaxItems = 8;
inline constexpr int kMaxReasonChars = 512;
inline constexpr qint64 kMaxTextBytes = 65536; // all items' texts together, in UTF-8

// New reports per account: at most kRateLimit in any kRateWindowSeconds.
inline constexpr int kRateLimit = 20;
inline constexpr qint64 kRateWindowSeconds = 3600;

// The refusal's code for reporter's submission ("invalid_input", "invalid_evidence"); empty
// when it may be stored. The target's existence and membership are the caller's to check.
QString check(ServerState& state, const QString& reporter, const QJsonObject& submission);

// Seconds until reporter may file another report (at least 1), 0 when now; noteFiled counts one.
qint64 retryAfter(ServerState& state, const QString& reporter);
void noteFiled(ServerState& state, const QString& reporter);

}
