/*
 * Picks the next turn of a sign-in from the proof reply, and translates login request states to
 * text and back through the single table in statusText.
 */
#include "account/signin.h"

namespace SignIn {

Outcome classify(const QJsonObject& proofReply, bool withRecoverySeed)
{
    // Only a JSON true counts as pending; a missing member, 1 or "true" leads to Session.
    if (proofReply.value(QStringLiteral("pending")) != QJsonValue(true))
        return Outcome::Session;
    // Tested before the version, so a pending reply with pairingVersion 2 still goes to
    // RecoveryProof when a seed is at hand.
    if (withRecoverySeed)
        return Outcome::RecoveryProof;
    if (proofReply.value(QStringLiteral("pairingVersion")) == QJsonValue(2))
        return Outcome::LoginRequest;
    return Outcome::PairingWait;
}

QString statusText(PendingStatus status)
{
    switch (status) {
    case PendingStatus::Pending:
        return QStringLiteral("pending");
    case PendingStatus::Approved:
        return QStringLiteral("approved");
    case PendingStatus::Rejected:
        return QStringLiteral("rejected");
    case PendingStatus::Expired:
        return QStringLiteral("expired");
    case PendingStatus::Cancelled:
        return QStringLiteral("cancelled");
    case PendingStatus::Revoked:
        return QStringLiteral("revoked");
    case PendingStatus::None:
        break;
    }
    return QString();
}

PendingStatus pendingStatus(const QString& text)
{
    // A new state must join this list as well as the switch, or its text reads back as None.
    for (const PendingStatus s : {PendingStatus::Pending, PendingStatus::Approved, PendingStatus::Rejected,
                                  PendingStatus::Expired, PendingStatus::Cancelled, PendingStatus::Revoked})
        if (text == statusText(s))
            return s;
    return PendingStatus::None;
}

PendingStatus pendingStatus(const QJsonObject& pendingLogin)
{
    // A missing or non-string status becomes an empty text and so None.
    return pendingStatus(pendingLogin.value(QStringLiteral("status")).toString());
}

}
