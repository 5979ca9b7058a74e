#pragma once

#include "server/state.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Abuse reports and the moderation cases made of them. Sections:
//   "reports"   receipt -> case {receipt, reporter, id, kind, target, submission? (the report
//               record as submitted, file keys included; removed once the evidence period is
//               over), created, decision?, decidedBy?, statement?, expired? (undecided past the
//               case period)}
//   "reportIds" reporter uid + ":" + report id -> receipt, so a repeated report gets its receipt
// Only accounts with a role read cases; the roles come from the command line, never the state.
namespace Moderation {

inline const QString kOperator = QStringLiteral("operator");
inline const QString kReviewer = QStringLiteral("reviewer");

// Login identities ("username:NAME", "uid:UID", a bare uid or user name) per role, resolved on
// each request, so a role may name an account that registers later.
struct Roles {
    QStringList operators;
    QStringList reviewers;
};
Roles& roles(ServerState& state);
bool hasRole(ServerState& state, const QString& uid, const QString& role);

// The stored case, or {}.
QJsonObject find(ServerState& state, const QString& receipt);

// How long a case's record waits for a decision: this many days from its filing, or the
// evidence period when that is longer.
inline constexpr qint64 kCaseDays = 730;
qint64 caseSeconds(ServerState& state);
// Removes the evidence of cases past the evidence period and closes undecided cases past the
// case period, on the server's clock; cheap while nothing is due.
void sweep(ServerState& state);

}
