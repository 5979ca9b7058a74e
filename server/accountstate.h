#pragma once

#include "server/session.h"
#include "server/state.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The account and device model that the account, device, recovery and pairing ops share. It lives
// in four state sections:
//   "accounts"  uid -> account {uid, username, password (Argon2id string), key, recoveryKey,
//               created, devices: [device rows in the order they joined]}
//   "usernames" user name -> uid
//   "tickets"   hex SHA-256 of a login ticket -> {uid, stage, expires, challenge?, key?,
//               requestId?, pairStatus?}
//   "server"    {instanceId}
// Device rows: {key, status ("active", "pending", "revoked"), created, platform, deviceName}, and
// while pending {pairingVersion, requestId, pairingDigest, expires, confirmed, offerDigest?,
// ticket}. Pairing nonces, offers and proofs are kept only as SHA-256 digests.
namespace AccountState {

inline constexpr int kMaxActiveDevices = 8;
inline constexpr int kMaxPendingDevices = 8;
inline constexpr qint64 kTicketSeconds = 300;  // a sign-in's ticket before any device is pending
inline constexpr qint64 kRequestSeconds = 600; // a pending device's request, and its ticket

// ---- values
// The server instance id: 32 lower-case hex digits, made once and kept with the state.
QString serverId(ServerState& state);
// The bytes of a key in the one text the standard Base64 encoder writes for them (padded), and
// exactly `size` bytes long; empty otherwise.
QByteArray decodeKey(const QJsonValue& text, int size = 32);
// Exactly 12 decimal digits, the first not 0.
bool isUid(const QString& text);
QString randomHex(int bytes);
QString sha256Hex(const QByteArray& bytes);
// Equal texts, compared in time that does not depend on where they differ.
bool sameDigest(const QString& a, const QString& b);

// ---- passwords (only Argon2id strings are ever stored)
// Tests only: new hashes with libsodium's minimum Argon2id cost instead of its interactive cost
// (about half a second here), process-wide. The server binary never calls it; checking a stored
// hash reads its cost from the hash itself.
void setLightPasswordHashing(bool on);
QString hashPassword(const QString& password); // empty when hashing failed
bool checkPassword(const QString& stored, const QString& password);
// 12 to 128 characters, not only white space, no control characters.
bool acceptablePassword(const QString& password);

// ---- accounts
// The account with this uid, with its expired requests dropped; empty when there is none.
QJsonObject account(ServerState& state, const QString& uid);
void putAccount(ServerState& state, const QJsonObject& account);
void removeAccount(ServerState& state, const QString& uid);
// The uid a login identity names ("username:NAME", "uid:UID", or a bare uid or user name);
// empty when it names no account.
QString lookup(ServerState& state, const QString& identity);
QString newUid(ServerState& state);
// The error code that refuses this user name for a new account; empty when it may be used.
QString usernameProblem(ServerState& state, const QString& username);

// ---- device rows of an account object
int findDevice(const QJsonArray& devices, const QString& key);
int activeCount(const QJsonArray& devices);
QJsonArray activeKeys(const QJsonArray& devices);
// The pending row of a version 2 request with this id and key, or -1.
int findRequest(const QJsonArray& devices, const QString& requestId, const QString& key);
// Makes a pending row active; an error code ("device_limit") when it may not be. Tells the
// request's ticket "approved" and saves the account.
QString activate(ServerState& state, QJsonObject& account, int index);
// Takes a pending row out of the list and tells its ticket `status` (also "revoked", which keeps
// the row as revoked). Saves the account.
void endRequest(ServerState& state, QJsonObject& account, int index, const QString& status);
// What device_list shows of a row: no ticket or offer digest, the request id only for version 2.
QJsonObject listed(const QJsonObject& account, const QJsonObject& row);

// ---- the caller of a signed-in op
// True with the caller's account when the session's device is active in it; otherwise *refusal
// holds the reply: "unauthorized" (no such account or device), "device_revoked".
bool callerAccount(ServerState& state, const Session& session, QJsonObject* account, QJsonObject* refusal);

// ---- sessions
// Marks the sessions of uid (of its device `key` only, when key is not empty), but the one with
// exceptTokenHash, as ended with `code`: their next signed-in request gets that code and ends
// them (ops.cpp).
void endSessions(ServerState& state, const QString& uid, const QString& key, const QString& code,
                 const QString& exceptTokenHash = QString());
// Removes every session of uid at once.
void dropSessions(ServerState& state, const QString& uid);

// ---- login tickets
// A new ticket for uid in stage "login"; returns the ticket text (64 hex digits), kept only as
// its digest.
QString issueTicket(ServerState& state, const QString& uid);
// The live ticket that a request member names, and its digest in *hash; empty when unknown or
// expired.
QJsonObject ticket(ServerState& state, const QJsonValue& text, QString* hash);
void putTicket(ServerState& state, const QString& hash, const QJsonObject& ticket);
void dropTicket(ServerState& state, const QString& hash);
// Drops every ticket of uid, or only those in `stage` when it is not empty.
void dropTickets(ServerState& state, const QString& uid, const QString& stage = QString());

// ---- device proof
// Starts a challenge for the device key on the ticket: returns {ephemeral, challenge} and keeps
// only the digest of the expected proof; empty when the key is unusable.
QJsonObject challenge(ServerState& state, const QString& ticketHash, QJsonObject& ticket, const QByteArray& deviceKey);
// Checks a proof of the ticket's outstanding challenge, which it uses up either way. True with
// the device key the challenge was made for.
bool checkProof(ServerState& state, const QString& ticketHash, QJsonObject& ticket, const QJsonValue& challenge,
                const QJsonValue& proof, QString* deviceKey);

// Text request members, empty when absent or not text.
inline QString text(const QJsonObject& request, const char* name)
{
    return request.value(QLatin1String(name)).toString();
}

// A paging cursor member: absent is 0; otherwise a whole number from 0 to 2^53 - 1, what a JSON
// number holds exactly. False for anything else.
bool readCursor(const QJsonObject& request, const char* name, qint64* out);

// ---- sealed boxes as clients send them (messages, friend-request notes)
inline constexpr int kMaxBoxChars = 65536; // one sealed box, as the client limits it
bool isBox(const QJsonValue& v);
// "boxes" by recipient uid (only the two parties), each a box or boxes by device key.
bool validBoxes(const QJsonValue& value, const QString& caller, const QString& peer);

} // namespace AccountState
