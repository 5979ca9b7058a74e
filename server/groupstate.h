#pragma once

#include "server/state.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Groups, their members and the pending invitations, in two sections:
//   "groups"       gid -> {gid, name, epoch, created, members: [{uid, role}] in joining order,
//             policy: {...}, mutes: {uid: until}, applications: [{uid, username, answer, via?}],
//             link?: {secret, expires}}; "via" is the SHA-256 (hex) of the link secret an
//             application came through, never listed
//   "groupInvites" invited uid -> {gid: {from, created}}
// A member row keeps only who and which role: key, devices, user name, recovery key and avatar
// are read from the account whenever a group is listed, so they never go stale.
namespace GroupState {

inline constexpr int kMaxNameChars = 64;
inline const QString kOwner = QStringLiteral("owner");
inline const QString kAdmin = QStringLiteral("admin");
inline const QString kMember = QStringLiteral("member");

// "g" and 32 lower-case hex digits: survives a URL path as it stands.
bool isGid(const QString& text);
QJsonObject defaultPolicy();

// ---- groups
// The group with this gid; empty when there is none.
QJsonObject group(ServerState& state, const QString& gid);
void putGroup(ServerState& state, const QJsonObject& group);
// Drops the group and every invitation to it.
void removeGroup(ServerState& state, const QString& gid);
// A new group owned by `owner`, epoch 1, the default policy; returns it.
QJsonObject create(ServerState& state, const QString& owner, const QString& name);
// The gids of the groups uid is a member of, in gid order.
QStringList groupsOf(ServerState& state, const QString& uid);

// ---- members of a group object
// The member's role, empty when uid is not a member.
QString roleOf(const QJsonObject& group, const QString& uid);
QStringList memberUids(const QJsonObject& group);
// The owner or an admin: who administers a group, deletes its files and answers for its avatar.
bool manages(const QString& role);
bool manages(const QJsonObject& group, const QString& uid);
// Whether uid may put files into the group: its owner and admins always, plain members when
// the policy's "memberFiles" allows (absent is no).
bool mayPutFiles(const QJsonObject& group, const QString& uid);
// Adds uid (or changes its role) in place; the caller raises the epoch.
void setRole(QJsonObject& group, const QString& uid, const QString& role);
void removeMember(QJsonObject& group, const QString& uid);
void raiseEpoch(QJsonObject& group);
// The group as a member reads it: members with their account keys, devices, user names,
// recovery keys and avatars; "applications" only for the owner and admins.
QJsonObject listed(ServerState& state, const QJsonObject& group, const QString& reader);

// ---- moderation and joining, on a group object (the caller saves it)
// A mute until the Unix second `until`; 0 lifts it.
void setMute(QJsonObject& group, const QString& uid, qint64 until);
bool applied(const QJsonObject& group, const QString& uid);
// Notes the link secret the application came through, so that replacing that link drops it.
void addApplication(QJsonObject& group, const QString& uid, const QString& username, const QString& answer,
                    const QString& linkSecret);
void dropApplication(QJsonObject& group, const QString& uid);
// The invite link secret in force at `now`; empty when there is none or it has expired.
QString linkSecret(const QJsonObject& group, qint64 now);
// An empty secret revokes the link. Either way the pending applications made through the link it
// replaces go.
void setLink(QJsonObject& group, const QString& secret, qint64 expires);

// ---- invitations
bool invited(ServerState& state, const QString& gid, const QString& uid);
void invite(ServerState& state, const QString& gid, const QString& uid, const QString& from);
void dropInvite(ServerState& state, const QString& gid, const QString& uid);
// uid's pending invitations as the "groups" reply lists them: [{gid, name, policy}].
QJsonArray invitesOf(ServerState& state, const QString& uid);

// ---- account deletion
// True while uid owns a group that has other members.
bool ownsSharedGroup(ServerState& state, const QString& uid);
// Takes uid out of every group (epoch raised), drops the groups it was alone in, its
// invitations and its applications.
void forget(ServerState& state, const QString& uid);
// Files the section of an older state file: {"rows": {gid: group}, "invites": {...}}.
void adoptLegacy(ServerState& state, const QJsonObject& legacy);

} // namespace GroupState
