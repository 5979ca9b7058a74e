/*
 * Answers the requests that list, create and dissolve groups and that bring accounts in or out of
 * them. Most handlers begin with target(), which loads a copy of the group along with the caller's
 * role, and they pass on its refusal if there is one. They then check rights, edit the copy
 * through GroupState and store it with saveChanged(). Until that call the edit lives in the copy
 * alone, so an early return leaves the stored group as it was.
 */
#include "server/accountrecords.h"
#include "server/contacts.h"
#include "server/groupops.h"
#include "server/groupstate.h"
#include "server/ops.h"
#include "server/wire.h"

using namespace Wire;
using namespace GroupOps;

// The group list and the membership operations. Who may do what is decided here from the
// caller's session and the stored roles, never from anything the request says about the caller.
// A missing right is "forbidden", never "unauthorized": the session itself is fine.

namespace GroupOps {

// Membership is not required here: a caller or peer outside the group gets an empty role, and the
// op decides what that means. After a refusal *out may be half filled, so read it only when the
// reply is empty.
QJsonObject target(ServerState& state, Caller& caller, const QJsonObject& request, bool withPeer, Target* out)
{
    const QJsonValue gid = request.value(QStringLiteral("gid"));
    const QJsonValue peer = request.value(QStringLiteral("peer"));
    if (!gid.isString() || (withPeer && !peer.isString()))
        return Reply::error(kInvalidInput);
    out->group = GroupState::group(state, gid.toString());
    if (out->group.isEmpty())
        return Reply::error(kNotFound);
    out->role = GroupState::roleOf(out->group, caller.uid());
    if (withPeer) {
        out->peer = peer.toString();
        // The format is tested first, so text that is not a uid does not reach the account lookup.
        if (!isUid(out->peer) || !AccountRecords::exists(state, out->peer))
            return Reply::error(kNotFound);
        out->peerRole = GroupState::roleOf(out->group, out->peer);
    }
    return {};
}

// Reads the id from the loaded record, so it is of use only after target() has succeeded.
QString gidOf(const Target& t)
{
    return t.group.value(QStringLiteral("gid")).toString();
}

// The epoch goes up in the caller's copy first, so one put stores both changes. If the stored
// epoch is 4, this writes 5, and group_send then refuses a message still naming 4.
void saveChanged(ServerState& state, QJsonObject& group)
{
    GroupState::raiseEpoch(group);
    GroupState::putGroup(state, group);
}

}

namespace {

QJsonObject listGroups(ServerState& state, Caller& caller, const QJsonObject&)
{
    QJsonArray groups;
    for (const QString& gid : GroupState::groupsOf(state, caller.uid()))
        groups.append(GroupState::listed(state, GroupState::group(state, gid), caller.uid()));
    return Reply::ok({{QStringLiteral("groups"), groups},
                      {QStringLiteral("invites"), GroupState::invitesOf(state, caller.uid())}});
}

QJsonObject createGroup(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QJsonValue name = request.value(QStringLiteral("name"));
    const QString trimmed = name.toString().trimmed();
    // Length is counted after trimming and in UTF-16 units, so an emoji outside the basic plane
    // uses two of the allowed characters.
    if (!name.isString() || trimmed.isEmpty() || trimmed.size() > GroupState::kMaxNameChars)
        return Reply::error(kInvalidInput);
    const QJsonObject group = GroupState::create(state, caller.uid(), trimmed);
    return Reply::ok({{QStringLiteral("gid"), group.value(QStringLiteral("gid"))}});
}

// The right to invite is settled before membership, blocks and friendship are looked at, so a
// caller without it gets the same "forbidden" in all those cases. The group is not changed and its
// epoch stays; the peer becomes a member when answerInvite() accepts.
QJsonObject inviteMember(ServerState& state, Caller& caller, const QJsonObject& request)
{
    Target t;
    if (QJsonObject refusal = target(state, caller, request, true, &t); !refusal.isEmpty())
        return refusal;
    // An outsider's empty role fails both branches, so memberInvite opens nothing to non-members.
    const bool mayInvite = GroupState::manages(t.role)
        || (t.role == GroupState::kMember
            && t.group.value(QStringLiteral("policy")).toObject().value(QStringLiteral("memberInvite")).toBool());
    if (!mayInvite)
        return Reply::error(kForbidden);
    if (!t.peerRole.isEmpty())
        return Reply::error(kAlreadyMember);
    if (Contacts::blockedBetween(state, caller.uid(), t.peer))
        return Reply::error(kBlocked);
    if (!Contacts::areFriends(state, caller.uid(), t.peer))
        return Reply::error(kNotFriends);
    // One pending invitation per group and peer: asking again changes nothing.
    if (!GroupState::invited(state, gidOf(t), t.peer))
        GroupState::invite(state, gidOf(t), t.peer, caller.uid());
    return Reply::ok();
}

QJsonObject removeMember(ServerState& state, Caller& caller, const QJsonObject& request)
{
    Target t;
    if (QJsonObject refusal = target(state, caller, request, true, &t); !refusal.isEmpty())
        return refusal;
    if (t.role.isEmpty())
        return Reply::error(kForbidden);
    if (t.peerRole.isEmpty())
        return Reply::error(kNotFound);
    // An admin can remove plain members but not the owner, another admin or themselves; leaving
    // goes through leaveGroup().
    const bool may = (t.role == GroupState::kOwner && t.peer != caller.uid())
        || (t.role == GroupState::kAdmin && t.peerRole == GroupState::kMember);
    if (!may)
        return Reply::error(kForbidden);
    GroupState::removeMember(t.group, t.peer);
    saveChanged(state, t.group);
    return Reply::ok();
}

QJsonObject transferGroup(ServerState& state, Caller& caller, const QJsonObject& request)
{
    Target t;
    if (QJsonObject refusal = target(state, caller, request, true, &t); !refusal.isEmpty())
        return refusal;
    if (t.role != GroupState::kOwner)
        return Reply::error(kForbidden);
    if (t.peerRole.isEmpty())
        return Reply::error(kNotFound);
    // With the same uid twice, the second setRole() below would undo the first and leave the group
    // with an admin but no owner.
    if (t.peer == caller.uid())
        return Reply::error(kInvalidInput);
    // Both roles change in the copy before the single save, so no record with two owners or none
    // is stored in between.
    GroupState::setRole(t.group, t.peer, GroupState::kOwner);
    GroupState::setRole(t.group, caller.uid(), GroupState::kAdmin);
    saveChanged(state, t.group);
    return Reply::ok();
}

QJsonObject setRole(ServerState& state, Caller& caller, const QJsonObject& request)
{
    Target t;
    if (QJsonObject refusal = target(state, caller, request, true, &t); !refusal.isEmpty())
        return refusal;
    const QString role = request.value(QStringLiteral("role")).toString();
    if (role != GroupState::kAdmin && role != GroupState::kMember)
        return Reply::error(kInvalidInput);
    // The owner's own role is off limits as well, since changing it here would leave the group
    // without an owner; transferGroup() is the way to hand it over.
    if (t.role != GroupState::kOwner || t.peer == caller.uid())
        return Reply::error(kForbidden);
    if (t.peerRole.isEmpty())
        return Reply::error(kNotFound);
    // Nothing changes, so the epoch stays and messages already sealed for it remain valid.
    if (t.peerRole == role)
        return Reply::ok();
    GroupState::setRole(t.group, t.peer, role);
    saveChanged(state, t.group);
    return Reply::ok();
}

QJsonObject leaveGroup(ServerState& state, Caller& caller, const QJsonObject& request)
{
    Target t;
    if (QJsonObject refusal = target(state, caller, request, false, &t); !refusal.isEmpty())
        return refusal;
    if (t.role.isEmpty())
        return Reply::error(kNotFound);
    // This holds even for an owner who is the sole member; dissolveGroup() ends such a group.
    if (t.role == GroupState::kOwner)
        return Reply::error(QStringLiteral("owner_must_transfer"));
    GroupState::removeMember(t.group, caller.uid());
    saveChanged(state, t.group);
    return Reply::ok();
}

QJsonObject answerInvite(ServerState& state, Caller& caller, const QJsonObject& request, bool accept)
{
    Target t;
    if (QJsonObject refusal = target(state, caller, request, false, &t); !refusal.isEmpty())
        return refusal;
    if (!GroupState::invited(state, gidOf(t), caller.uid()))
        return Reply::error(kNotFound);
    // The invitation is used up by either answer, so answering a second time gives "not found".
    GroupState::dropInvite(state, gidOf(t), caller.uid());
    // The caller may have become a member while the invitation was waiting. Writing kMember then
    // could demote an admin, so the role and the epoch are left alone.
    if (accept && t.role.isEmpty()) {
        GroupState::setRole(t.group, caller.uid(), GroupState::kMember);
        saveChanged(state, t.group);
    }
    return Reply::ok();
}

QJsonObject acceptInvite(ServerState& state, Caller& caller, const QJsonObject& request)
{
    return answerInvite(state, caller, request, true);
}

QJsonObject rejectInvite(ServerState& state, Caller& caller, const QJsonObject& request)
{
    return answerInvite(state, caller, request, false);
}

QJsonObject dissolveGroup(ServerState& state, Caller& caller, const QJsonObject& request)
{
    Target t;
    if (QJsonObject refusal = target(state, caller, request, false, &t); !refusal.isEmpty())
        return refusal;
    if (t.role != GroupState::kOwner)
        return Reply::error(kForbidden);
    GroupState::removeGroup(state, gidOf(t));
    return Reply::ok();
}

}

void registerGroupOps(OpTable& table)
{
    table.add(QStringLiteral("groups"), listGroups);
    table.add(QStringLiteral("group_create"), createGroup);
    table.add(QStringLiteral("group_invite"), inviteMember);
    table.add(QStringLiteral("group_remove"), removeMember);
    table.add(QStringLiteral("group_transfer"), transferGroup);
    table.add(QStringLiteral("group_role"), setRole);
    table.add(QStringLiteral("group_leave"), leaveGroup);
    table.add(QStringLiteral("group_accept"), acceptInvite);
    table.add(QStringLiteral("group_reject"), rejectInvite);
    table.add(QStringLiteral("group_dissolve"), dissolveGroup);
}
