#pragma once

#include <QJsonObject>
#include <QString>

// The sign-in road. Every sign-in runs login -> device_challenge -> device_prove (account/auth.cpp);
// the proof reply then takes one of four turns (account/finishauth.cpp):
//
//   proof reply ─┬─ pending, pairing v2, no seed ──> LoginRequest: wait for a trusted device
//                │                                   (pair_status polls; approved signs in again)
//                ├─ pending, no seed ──────────────> PairingWait: a pairing link for a trusted device
//                ├─ pending, recovery seed ────────> RecoveryProof: recovery_prove, then sign in again
//                │                                   as a new device holding the seed
//                └─ not pending ───────────────────> Session: checked, unlocked, recovery key set up
namespace SignIn {

enum class Outcome { LoginRequest, PairingWait, RecoveryProof, Session };

// What every outcome works from: the replies and who they are about.
struct Proof {
    QJsonObject loginReply;
    QJsonObject proofReply;
    QString ticket;
    QString uid;
    QString devicePublicKey;
    QString serverInstance; // the proof reply's "serverId", else the login reply's
};

Outcome classify(const QJsonObject& proofReply, bool withRecoverySeed);

// Where a login request waiting for a trusted device stands. The screens read it as text in
// pendingLogin()'s "status".
enum class PendingStatus { None, Pending, Approved, Rejected, Expired, Cancelled, Revoked };

QString statusText(PendingStatus status);
// None for a text that is no status.
PendingStatus pendingStatus(const QString& text);
PendingStatus pendingStatus(const QJsonObject& pendingLogin);

}
