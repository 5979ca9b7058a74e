/*
 * Runs the administration of a group and the way in through its link. The managing handlers let
 * target() fill a Target with the group and the roles, check input and rights, change t.group and
 * store it at the end, so an early return leaves the stored group as it was. Looking at a group
 * and applying go through linkedGroup instead, where the link secret takes the place of a role. An
 * application filed by applyToGroup waits in the group until decideApplication removes it.
 */
#include "server/accountrecords.h"
#include "server/groupmessages.h"
#include "server/groupops.h"
#include "server/groupstate.h"
#include "server/ops.h"
#include "server/wire.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>

using namespace Wire;
using namespace GroupOps;

// Group profile, policy, mutes, join applications and invite links. The owner and the admins
// administer; anyone signed in may look at a group through its current link and apply. Rights
// come from the stored roles, never from the request.

namespace {

constexpr int kMaxAnnouncementChars = 4000;
constexpr int kMaxQuestionChars = 200;
constexpr int kMaxAnswerChars = 500;
// One day; the limits for mutes and links below are seven days, and the shortest link lasts one
// minute.
constexpr qint64 kMaxSlowSeconds = 86400;
constexpr qint64 kMaxMuteSeconds = 604800;
constexpr qint64 kMinLinkSeconds = 60;
constexpr qint64 kMaxLinkSeconds = 604800;
constexpr int kSecretBytes = 16; // 32 hex digits

bool wholeIn(const QJsonValue& v, qint64 low, qint64 high)
{
    if (!v.isDouble())
        return false;
    // JSON numbers are doubles, so 30.0 counts as whole and 30.5 does not. Callers rely on this
    // check before they use toInteger, which falls back to its default for a fraction.
    const double d = v.toDouble();
    return std::floor(d) == d && d >= double(low) && d <= double(high);
}

bool textUpTo(const QJsonValue& v, int chars)
{
    // The length is in UTF-16 units, and an empty string passes, which lets an edit clear a text.
    return v.isString() && v.toString().size() <= chars;
}

bool isAvatarHash(const QJsonValue& v)
{
    // The group is optional, so an empty string is accepted as no avatar; upper-case hex digits
    // are not.
    static const QRegularExpression pattern(QStringLiteral("^([0-9a-f]{64})?$"));
    return v.isString() && pattern.match(v.toString()).hasMatch();
}

// Every member "fields" may hold, with its check; anything else is refused.
const QHash<QString, bool (*)(const QJsonValue&)>& fieldChecks()
{
    static const QHash<QString, bool (*)(const QJsonValue&)> checks{
        {QStringLiteral("name"),
         [](const QJsonValue& v) {
             // Measured after trimming, as editGroup stores the trimmed name: a name of spaces
             // alone is refused, and spaces around a name do not count towards its length.
             const QString trimmed = v.toString().trimmed();
             return v.isString() && !trimmed.isEmpty() && trimmed.size() <= GroupState::kMaxNameChars;
         }},
        {QStringLiteral("announcement"), [](const QJsonValue& v) { return textUpTo(v, kMaxAnnouncementChars); }},
        {QStringLiteral("joinQuestion"), [](const QJsonValue& v) { return textUpTo(v, kMaxQuestionChars); }},
        {QStringLiteral("slowSeconds"), [](const QJsonValue& v) { return wholeIn(v, 0, kMaxSlowSeconds); }},
        {QStringLiteral("adminOnly"), [](const QJsonValue& v) { return v.isBool(); }},
        {QStringLiteral("memberInvite"), [](const QJsonValue& v) { return v.isBool(); }},
        {QStringLiteral("memberFiles"), [](const QJsonValue& v) { return v.isBool(); }},
        {QStringLiteral("memberAll"), [](const QJsonValue& v) { return v.isBool(); }},
        {QStringLiteral("pinId"), [](const QJsonValue& v) { return textUpTo(v, kMaxIdChars); }},
        {QStringLiteral("pinFrom"),
         [](const QJsonValue& v) { return v.isString() && (v.toString().isEmpty() || isUid(v.toString())); }},
        {QStringLiteral("avatarHash"), isAvatarHash},
    };
    return checks;
}

// A pin names one message of this very group, so members never see another conversation's
// message pinned: both keys or neither, both empty to unpin.
bool pinAllowed(ServerState& state, const QString& gid, const QJsonObject& changes)
{
    const bool hasId = changes.contains(QStringLiteral("pinId"));
    // One key without the other is refused, because an id identifies a message only together with
    // its sender.
    if (hasId != changes.contains(QStringLiteral("pinFrom")))
        return false;
    if (!hasId)
        return true;
    const QString id = changes.value(QStringLiteral("pinId")).toString();
    const QString from = changes.value(QStringLiteral("pinFrom")).toString();
    // Two empty strings unpin; a single empty one falls through to the refusal below.
    if (id.isEmpty() && from.isEmpty())
        return true;
    if (id.isEmpty() || from.isEmpty())
        return false;
    const QJsonObject row = GroupMessages::find(state, from, id);
    // The lookup is by sender and id across all groups, so the gid has to be compared here.
    return !row.isEmpty() && row.value(QStringLiteral("gid")).toString() == gid;
}

QJsonObject editGroup(ServerState& state, Caller& caller, const QJsonObject& request)
{
    Target t;
    // The flag is false where only the caller and the group matter; the handlers that use t.peer
    // and t.peerRole pass true.
    if (QJsonObject refusal = target(state, caller, request, false, &t); !refusal.isEmpty())
        return refusal;
    if (!GroupState::manages(t.role))
        return Reply::error(kForbidden);
    const QJsonValue fields = request.value(QStringLiteral("fields"));
    if (!fields.isObject())
        return Reply::error(kInvalidInput);
    const QJsonObject changes = fields.toObject();
    // All checked before anything changes: a refused edit leaves the group as it was.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // For an unknown name value() returns a null function pointer, so it must be tested before
        // the call.
        const auto check = fieldChecks().value(it.key());
        if (!check || !check(it.value()))
            return Reply::error(kInvalidInput);
    }
    // Follows the loop because pinAllowed reads both pin members with toString and relies on their
    // being checked strings.
    if (!pinAllowed(state, gidOf(t), changes))
        return Reply::error(kInvalidInput);
    // Starts from the stored policy, so settings the request does not name keep their values. The
    // name alone sits on the group itself.
    QJsonObject policy = t.group.value(QStringLiteral("policy")).toObject();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.key() == QLatin1String("name"))
            t.group.insert(QStringLiteral("name"), it.value().toString().trimmed());
        else
            policy.insert(it.key(), it.value());
    }
    t.group.insert(QStringLiteral("policy"), policy);
    GroupState::putGroup(state, t.group);
    return Reply::ok();
}

QJsonObject muteMember(ServerState& state, Caller& caller, const QJsonObject& request)
{
    Target t;
    if (QJsonObject refusal = target(state, caller, request, true, &t); !refusal.isEmpty())
        return refusal;
    const QJsonValue seconds = request.value(QStringLiteral("seconds"));
    if (!wholeIn(seconds, 0, kMaxMuteSeconds))
        return Reply::error(kInvalidInput);
    if (!GroupState::manages(t.role))
        return Reply::error(kForbidden);
    // An empty role means the peer is not in the group.
    if (t.peerRole.isEmpty())
        return Reply::error(kNotFound);
    // Nobody mutes the owner. The owner may mute admins and members, an admin only members: an
    // admin naming another admin fails both halves of the inner test.
    const bool may = t.peerRole != GroupState::kOwner
        && (t.role == GroupState::kOwner || t.peerRole == GroupState::kMember);
    if (!may)
        return Reply::error(kForbidden);
    const qint64 length = seconds.toInteger();
    // A mute is kept as the second it ends, and 0 lifts it: at time 1000, 600 seconds are stored
    // as 1600.
    GroupState::setMute(t.group, t.peer, length == 0 ? 0 : state.nowSeconds() + length);
    GroupState::putGroup(state, t.group);
    return Reply::ok();
}

QJsonObject decideApplication(ServerState& state, Caller& caller, const QJsonObject& request)
{
    Target t;
    if (QJsonObject refusal = target(state, caller, request, true, &t); !refusal.isEmpty())
        return refusal;
    const QJsonValue approve = request.value(QStringLiteral("approve"));
    if (!approve.isBool())
        return Reply::error(kInvalidInput);
    if (!GroupState::manages(t.role))
        return Reply::error(kForbidden);
    if (!GroupState::applied(t.group, t.peer))
        return Reply::error(kNotFound);
    // The application goes whether it is approved or refused, so someone refused can apply again.
    GroupState::dropApplication(t.group, t.peer);
    // An applicant who has become a member in the meantime keeps the present role; setRole here
    // would turn an admin back into a plain member.
    if (approve.toBool() && t.peerRole.isEmpty()) {
        GroupState::setRole(t.group, t.peer, GroupState::kMember);
        // A new member is saved through saveChanged, while a change that leaves the membership
        // alone needs only putGroup.
        saveChanged(state, t.group);
    } else {
        GroupState::putGroup(state, t.group);
    }
    return Reply::ok();
}

QJsonObject rotateLink(ServerState& state, Caller& caller, const QJsonObject& request)
{
    Target t;
    if (QJsonObject refusal = target(state, caller, request, false, &t); !refusal.isEmpty())
        return refusal;
    if (!GroupState::manages(t.role))
        return Reply::error(kForbidden);
    const QJsonValue seconds = request.value(QStringLiteral("seconds"));
    // 0 switches the link off, 1 to 59 is refused as too short, and 60 up to the maximum sets a
    // new link.
    if (!wholeIn(seconds, 0, kMaxLinkSeconds) || (seconds.toInteger() != 0 && seconds.toInteger() < kMinLinkSeconds))
        return Reply::error(kInvalidInput);
    if (seconds.toInteger() == 0) {
        // With an empty secret linkedGroup finds no group, so the link is closed.
        GroupState::setLink(t.group, QString(), 0);
        GroupState::putGroup(state, t.group);
        return Reply::ok();
    }
    const QString secret = randomHex(kSecretBytes);
    // The end is stored as an absolute time, which linkSecret is later given the current time to
    // judge.
    GroupState::setLink(t.group, secret, state.nowSeconds() + seconds.toInteger());
    GroupState::putGroup(state, t.group);
    return Reply::ok({{QStringLiteral("secret"), secret}});
}

// The group that "gid" and "secret" name together, while that secret is in force; else empty.
QJsonObject linkedGroup(ServerState& state, const QJsonObject& request)
{
    const QJsonValue gid = request.value(QStringLiteral("gid"));
    const QJsonValue secret = request.value(QStringLiteral("secret"));
    // An empty secret is refused at once, since a group without a link has an empty one too.
    if (!gid.isString() || !secret.isString() || secret.toString().isEmpty())
        return {};
    const QJsonObject group = GroupState::group(state, gid.toString());
    const QString current = GroupState::linkSecret(group, state.nowSeconds());
    // An unknown group, a link no longer in force and a wrong secret all give the same empty
    // result, so the not_found reply does not tell which it was.
    if (current.isEmpty() || !sameDigest(current, secret.toString()))
        return {};
    return group;
}

QJsonObject inspectGroup(ServerState& state, Caller&, const QJsonObject& request)
{
    const QJsonObject group = linkedGroup(state, request);
    if (group.isEmpty())
        return Reply::error(kNotFound);
    // Someone outside the group learns only its gid, name and join question; a question never set
    // is sent as an empty string.
    return Reply::ok({{QStringLiteral("gid"), group.value(QStringLiteral("gid"))},
                      {QStringLiteral("name"), group.value(QStringLiteral("name"))},
                      {QStringLiteral("joinQuestion"),
                       group.value(QStringLiteral("policy")).toObject().value(QStringLiteral("joinQuestion")).toString()}});
}

QJsonObject applyToGroup(ServerState& state, Caller& caller, const QJsonObject& request)
{
    // A copy that addApplication changes below; it takes effect with putGroup.
    QJsonObject group = linkedGroup(state, request);
    if (group.isEmpty())
        return Reply::error(kNotFound);
    const QJsonValue answer = request.value(QStringLiteral("answer"));
    if (!textUpTo(answer, kMaxAnswerChars))
        return Reply::error(kInvalidInput);
    // Membership and earlier applications are reported only after the secret has matched, so
    // without the link the answer stays not found.
    if (!GroupState::roleOf(group, caller.uid()).isEmpty())
        return Reply::error(kAlreadyMember);
    if (GroupState::applied(group, caller.uid()))
        return Reply::error(QStringLiteral("already_applied"));
    // The username and the link secret are handed over as they are at the time of applying.
    GroupState::addApplication(group, caller.uid(), caller.account.value(QStringLiteral("username")).toString(),
                               answer.toString(), request.value(QStringLiteral("secret")).toString());
    GroupState::putGroup(state, group);
    return Reply::ok();
}

}

void registerGroupAdminOps(OpTable& table)
{
    table.add(QStringLiteral("group_edit"), editGroup);
    table.add(QStringLiteral("group_mute"), muteMember);
    table.add(QStringLiteral("group_decide"), decideApplication);
    table.add(QStringLiteral("group_link"), rotateLink);
    table.add(QStringLiteral("group_inspect"), inspectGroup);
    table.add(QStringLiteral("group_apply"), applyToGroup);
}
