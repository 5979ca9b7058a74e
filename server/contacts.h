#pragma once

#include "server/boxes.h"
#include "server/state.h"

#include <QJsonObject>
#include <QString>

// Who is friends with whom, who asked whom, who blocked whom. Kept in the state section
// "contacts": uid -> {"friends": {peer: {since, remark}}, "requests": {sender: request},
// "blocked": {peer: {since}}}. A request is {requestId, created, source, context?, noteId?,
// senderKey, box? | boxes?}; its sealed note stays as the sender sent it.
namespace Contacts {

// True when `uid` has blocked `peer`. Ops that deliver from `peer` to `uid` refuse with "blocked".
bool blocks(ServerState& state, const QString& uid, const QString& peer);
// True when either of the two has blocked the other.
bool blockedBetween(ServerState& state, const QString& a, const QString& b);
bool areFriends(ServerState& state, const QString& a, const QString& b);
// Makes the two friends (a's remark for b as given) and answers any request between them. A
// friendship that exists keeps its date and remarks.
void befriend(ServerState& state, const QString& a, const QString& b, const QString& remark = QString());
// uid's remark for its friend peer; false when they are not friends.
bool setRemark(ServerState& state, const QString& uid, const QString& peer, const QString& remark);
// uid blocks peer; pending requests between the two go.
void block(ServerState& state, const QString& uid, const QString& peer);
// True when the section holds a record for uid.
bool knows(ServerState& state, const QString& uid);
// The uid an identity names for another account: a uid (bare or "uid:") always, a user name
// (bare or "username:") only for an account that is discoverable (its "discoverable" is not
// false); empty otherwise.
QString find(ServerState& state, const QString& identity);
// An account as "lookup" shows it: uid, username, nickname, publicUid, avatarHash, key,
// devices (the active keys) and recoveryKey, each always present.
QJsonObject profile(const QJsonObject& account);
// True while `from` has a pending request to `to`.
bool requested(ServerState& state, const QString& from, const QString& to);
// uid's remark for its friend peer; empty when there is none.
QString remark(ServerState& state, const QString& uid, const QString& peer);
// Ends the friendship both ways, remarks included.
void unfriend(ServerState& state, const QString& a, const QString& b);
// The sealed note of a request from `from` to `to` as the calling device reads it: the envelope
// {from, to, id, key, created, box, multi?, senderKey?}; {} without a note or a box for it.
QJsonObject noteWire(ServerState& state, const QJsonObject& note, const QString& from, const QString& to,
                     const Boxes::Reader& reader);
// Removes uid's own record and every mention of uid in the others' (account deletion).
void forget(ServerState& state, const QString& uid);

} // namespace Contacts
