/*
 * Keeps group records and pending invitations in two sections of the server state and provides the
 * edits that the group ops are built from. A group is one JSON object stored under its gid.
 * Functions taking a QJsonObject& change just that copy, and the caller has to store it with
 * putGroup(); raising the epoch after a change of members is a separate step before that.
 * Invitation edits take the state itself and write at once.
 */
#include "server/groupstate.h"

#include "server/accountrecords.h"
#include "server/devicerows.h"
#include "server/wire.h"

#include <QRegularExpression>

namespace GroupState {

namespace {

const QString kSection = QStringLiteral("groups");
// Keyed by the invited uid, with a value that maps each gid to the inviter and the time. Finding
// all invitations to one group therefore means walking the whole section.
const QString kInvites = QStringLiteral("groupInvites");

// Hands on a reference to the state's own section, so use it only while nothing is written. A loop
// that stores records works on a copy, as in forget().
const QJsonObject& rows(ServerState& state)
{
    return state.section(kSection);
}

// A missing field or one that is not a string reads as empty text.
QString textOf(const QJsonObject& object, const char* name)
{
    return object.value(QLatin1String(name)).toString();
}

// What an application keeps of the link it came through: the secret's digest, so the stored
// row never holds a secret that still opens the group.
QString linkTag(const QString& secret)
{
    return Wire::sha256Hex(secret.toUtf8());
}

}

// Uppercase hex digits do not match. The pattern is static, so it is built once, on first use.
bool isGid(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^g[0-9a-f]{32}$"));
    return pattern.match(text).hasMatch();
}

// Plain members start without the right to invite or to put files, and slowSeconds at 0 keeps slow
// mode off. An absent key reads the same way, because toBool() and toInteger() fall back to false
// and 0.
QJsonObject defaultPolicy()
{
    return {{QStringLiteral("avatarHash"), QString()},   {QStringLiteral("announcement"), QString()},
            {QStringLiteral("joinQuestion"), QString()}, {QStringLiteral("pinId"), QString()},
            {QStringLiteral("pinFrom"), QString()},      {QStringLiteral("slowSeconds"), 0},
            {QStringLiteral("adminOnly"), false},        {QStringLiteral("memberInvite"), false},
            {QStringLiteral("memberFiles"), false},      {QStringLiteral("memberAll"), false}};
}

// An unknown gid gives an empty object, which is how callers tell that there is no such group. The
// result is a copy, so edits to it need putGroup().
QJsonObject group(ServerState& state, const QString& gid)
{
    return rows(state).value(gid).toObject();
}

// Replaces the whole record under the gid found inside it. A copy loaded before some other edit of
// the same group would overwrite that edit, so load, change and store belong together.
void putGroup(ServerState& state, const QJsonObject& group)
{
    state.put(kSection, textOf(group, "gid"), group);
}

void removeGroup(ServerState& state, const QString& gid)
{
    state.drop(kSection, gid);
    const QJsonObject& invites = state.section(kInvites);
    // The uids are collected first because dropInvite() writes to the section being walked, which
    // would upset the iteration.
    QStringList invited;
    for (auto it = invites.begin(); it != invites.end(); ++it)
        if (it.value().toObject().contains(gid))
            invited.append(it.key());
    for (const QString& uid : invited)
        dropInvite(state, gid, uid);
}

QJsonObject create(ServerState& state, const QString& owner, const QString& name)
{
    QString gid;
    // Draws again while the id is taken, since putGroup() would otherwise replace the existing
    // group.
    do
        gid = u'g' + Wire::randomHex(16);
    while (!group(state, gid).isEmpty());
    const QJsonObject made{{QStringLiteral("gid"), gid},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("epoch"), 1},
                           {QStringLiteral("created"), state.nowSeconds()},
                           {QStringLiteral("members"), QJsonArray{QJsonObject{{QStringLiteral("uid"), owner},
                                                                              {QStringLiteral("role"), kOwner}}}},
                           {QStringLiteral("policy"), defaultPolicy()},
                           {QStringLiteral("mutes"), QJsonObject()},
                           {QStringLiteral("applications"), QJsonArray()}};
    putGroup(state, made);
    return made;
}

// Goes through the members of all stored groups, so the cost grows with the whole server and not
// with the account's own groups. The ids are returned as a separate list, so callers may store or
// remove groups while looping over it.
QStringList groupsOf(ServerState& state, const QString& uid)
{
    QStringList out;
    const QJsonObject& all = rows(state);
    for (auto it = all.begin(); it != all.end(); ++it)
        if (!roleOf(it.value().toObject(), uid).isEmpty())
            out.append(it.key());
    return out;
}

// An empty result means not a member, and an empty group gives the same.
QString roleOf(const QJsonObject& group, const QString& uid)
{
    for (const QJsonValue& v : group.value(QStringLiteral("members")).toArray())
        if (textOf(v.toObject(), "uid") == uid)
            return textOf(v.toObject(), "role");
    return QString();
}

bool manages(const QString& role)
{
    return role == kOwner || role == kAdmin;
}

bool manages(const QJsonObject& group, const QString& uid)
{
    return manages(roleOf(group, uid));
}

// Owner and admins pass whatever the policy says. An outsider's empty role fails even when
// memberFiles is on.
bool mayPutFiles(const QJsonObject& group, const QString& uid)
{
    const QString role = roleOf(group, uid);
    return manages(role)
        || (role == kMember && group.value(QStringLiteral("policy")).toObject().value(QStringLiteral("memberFiles")).toBool());
}

QStringList memberUids(const QJsonObject& group)
{
    QStringList out;
    for (const QJsonValue& v : group.value(QStringLiteral("members")).toArray())
        out.append(textOf(v.toObject(), "uid"));
    return out;
}

// Serves both for changing a role and for joining: a uid not found in the list is appended. An
// existing entry is replaced whole and keeps its place.
void setRole(QJsonObject& group, const QString& uid, const QString& role)
{
    QJsonArray members = group.value(QStringLiteral("members")).toArray();
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (textOf(members.at(i).toObject(), "uid") == uid) {
            members.replace(i, QJsonObject{{QStringLiteral("uid"), uid}, {QStringLiteral("role"), role}});
            // The array is a copy, so without this insert the change would be lost.
            group.insert(QStringLiteral("members"), members);
            return;
        }
    }
    members.append(QJsonObject{{QStringLiteral("uid"), uid}, {QStringLiteral("role"), role}});
    group.insert(QStringLiteral("members"), members);
}

void removeMember(QJsonObject& group, const QString& uid)
{
    QJsonArray members = group.value(QStringLiteral("members")).toArray();
    // Walking backwards keeps the indexes still to be visited valid after a removal.
    for (qsizetype i = members.size() - 1; i >= 0; --i)
        if (textOf(members.at(i).toObject(), "uid") == uid)
            members.removeAt(i);
    group.insert(QStringLiteral("members"), members);
    // The mute goes with the membership, so an account that leaves and joins again starts unmuted.
    QJsonObject mutes = group.value(QStringLiteral("mutes")).toObject();
    mutes.remove(uid);
    group.insert(QStringLiteral("mutes"), mutes);
}

// A record without an epoch counts as 0 and becomes 1.
void raiseEpoch(QJsonObject& group)
{
    group.insert(QStringLiteral("epoch"), group.value(QStringLiteral("epoch")).toInteger() + 1);
}

// Builds the view of a group for one reader. Names, keys and devices are looked up in the accounts
// on each call and are not part of the stored group, so a changed device list shows without the
// group being saved.
QJsonObject listed(ServerState& state, const QJsonObject& group, const QString& reader)
{
    QJsonArray members;
    QString owner;
    for (const QJsonValue& v : group.value(QStringLiteral("members")).toArray()) {
        const QString uid = textOf(v.toObject(), "uid");
        const QString role = textOf(v.toObject(), "role");
        const QJsonObject account = AccountRecords::find(state, uid);
        // The owner is derived from the roles and not stored on its own, so it follows a transfer;
        // without an owner entry it stays empty.
        if (role == kOwner)
            owner = uid;
        members.append(QJsonObject{
            {QStringLiteral("uid"), uid},
            {QStringLiteral("key"), account.value(QStringLiteral("key")).toString()},
            {QStringLiteral("role"), role},
            {QStringLiteral("username"), account.value(QStringLiteral("username")).toString()},
            {QStringLiteral("devices"), DeviceRows::activeKeys(DeviceRows::of(account))},
            {QStringLiteral("recoveryKey"), account.value(QStringLiteral("recoveryKey")).toString()},
            {QStringLiteral("avatarHash"), account.value(QStringLiteral("avatarHash")).toString()}});
    }
    // Fields are picked one by one, so the group's link and its secret are not passed on to
    // readers.
    QJsonObject out{{QStringLiteral("gid"), group.value(QStringLiteral("gid"))},
                    {QStringLiteral("name"), group.value(QStringLiteral("name"))},
                    {QStringLiteral("epoch"), group.value(QStringLiteral("epoch"))},
                    {QStringLiteral("owner"), owner},
                    {QStringLiteral("members"), members},
                    {QStringLiteral("policy"), group.value(QStringLiteral("policy"))},
                    {QStringLiteral("mutes"), group.value(QStringLiteral("mutes")).toObject()}};
    const QString role = roleOf(group, reader);
    if (role == kOwner || role == kAdmin) {
        QJsonArray applications;
        for (const QJsonValue& v : group.value(QStringLiteral("applications")).toArray()) {
            QJsonObject application = v.toObject();
            // The digest of the link secret serves the matching in setLink() and is left out of
            // the reply.
            application.remove(QStringLiteral("via"));
            applications.append(application);
        }
        out.insert(QStringLiteral("applications"), applications);
    }
    return out;
}

void setMute(QJsonObject& group, const QString& uid, qint64 until)
{
    QJsonObject mutes = group.value(QStringLiteral("mutes")).toObject();
    // Zero lifts the mute. Any other time is stored as it is, even one already past, which
    // group_send treats as ended.
    if (until == 0)
        mutes.remove(uid);
    else
        mutes.insert(uid, until);
    group.insert(QStringLiteral("mutes"), mutes);
}

bool applied(const QJsonObject& group, const QString& uid)
{
    for (const QJsonValue& v : group.value(QStringLiteral("applications")).toArray())
        if (textOf(v.toObject(), "uid") == uid)
            return true;
    return false;
}

// Appends without looking for an earlier application by the same uid; applied() is the test for
// that.
void addApplication(QJsonObject& group, const QString& uid, const QString& username, const QString& answer,
                    const QString& linkSecret)
{
    QJsonArray applications = group.value(QStringLiteral("applications")).toArray();
    applications.append(QJsonObject{{QStringLiteral("uid"), uid},
                                    {QStringLiteral("username"), username},
                                    {QStringLiteral("answer"), answer},
                                    {QStringLiteral("via"), linkTag(linkSecret)}});
    group.insert(QStringLiteral("applications"), applications);
}

void dropApplication(QJsonObject& group, const QString& uid)
{
    QJsonArray applications = group.value(QStringLiteral("applications")).toArray();
    for (qsizetype i = applications.size() - 1; i >= 0; --i)
        if (textOf(applications.at(i).toObject(), "uid") == uid)
            applications.removeAt(i);
    // A record that had no applications gains an empty array here, so it no longer equals its
    // earlier state.
    group.insert(QStringLiteral("applications"), applications);
}

QString linkSecret(const QJsonObject& group, qint64 now)
{
    const QJsonObject link = group.value(QStringLiteral("link")).toObject();
    // A link that expires at 1000 still works at 999 but not at 1000. A missing link has an expiry
    // of 0 and so also gives an empty secret.
    if (link.value(QStringLiteral("expires")).toInteger() <= now)
        return QString();
    return textOf(link, "secret");
}

void setLink(QJsonObject& group, const QString& secret, qint64 expires)
{
    // Whoever applied through the link being replaced (expired or not) applies again through the
    // new one; applications without a recorded link stay.
    const QString replaced = textOf(group.value(QStringLiteral("link")).toObject(), "secret");
    if (!replaced.isEmpty()) {
        // Applications hold the digest and not the secret, so the old secret is hashed before
        // comparing. Setting the same secret again with a new expiry also counts as a replacement.
        const QString tag = linkTag(replaced);
        QJsonArray applications = group.value(QStringLiteral("applications")).toArray();
        for (qsizetype i = applications.size() - 1; i >= 0; --i)
            if (textOf(applications.at(i).toObject(), "via") == tag)
                applications.removeAt(i);
        // The guard avoids adding the key to a record that did not have it.
        if (group.contains(QStringLiteral("applications")))
            group.insert(QStringLiteral("applications"), applications);
    }
    // An empty secret withdraws the link, and expires is then ignored.
    if (secret.isEmpty())
        group.remove(QStringLiteral("link"));
    else
        group.insert(QStringLiteral("link"),
                     QJsonObject{{QStringLiteral("secret"), secret}, {QStringLiteral("expires"), expires}});
}

bool invited(ServerState& state, const QString& gid, const QString& uid)
{
    return state.section(kInvites).value(uid).toObject().contains(gid);
}

// A second call for the same group and uid overwrites the inviter and the time; inviteMember()
// asks invited() first, so there the earlier invitation stands.
void invite(ServerState& state, const QString& gid, const QString& uid, const QString& from)
{
    QJsonObject mine = state.section(kInvites).value(uid).toObject();
    mine.insert(gid, QJsonObject{{QStringLiteral("from"), from}, {QStringLiteral("created"), state.nowSeconds()}});
    state.put(kInvites, uid, mine);
}

void dropInvite(ServerState& state, const QString& gid, const QString& uid)
{
    QJsonObject mine = state.section(kInvites).value(uid).toObject();
    if (!mine.contains(gid))
        return;
    mine.remove(gid);
    // The row goes with its last invitation, so no empty rows are left in the section.
    if (mine.isEmpty())
        state.drop(kInvites, uid);
    else
        state.put(kInvites, uid, mine);
}

QJsonArray invitesOf(ServerState& state, const QString& uid)
{
    QJsonArray out;
    const QJsonObject mine = state.section(kInvites).value(uid).toObject();
    for (auto it = mine.begin(); it != mine.end(); ++it) {
        const QJsonObject g = group(state, it.key());
        // removeGroup() clears the invitations to a group, but rows taken over by adoptLegacy()
        // are not checked against the groups and may name one that does not exist.
        if (g.isEmpty())
            continue;
        out.append(QJsonObject{{QStringLiteral("gid"), it.key()},
                               {QStringLiteral("name"), g.value(QStringLiteral("name"))},
                               {QStringLiteral("policy"), g.value(QStringLiteral("policy"))}});
    }
    return out;
}

// True when removing the account would leave other members without an owner, as forget() names no
// successor. A group the owner has alone does not count, because forget() removes it.
bool ownsSharedGroup(ServerState& state, const QString& uid)
{
    for (const QString& gid : groupsOf(state, uid)) {
        const QJsonObject g = group(state, gid);
        if (roleOf(g, uid) == kOwner && memberUids(g).size() > 1)
            return true;
    }
    return false;
}

// Takes an account out of memberships, invitations and applications, in that order. Groups that
// keep other members get a new epoch, since their member list has changed.
void forget(ServerState& state, const QString& uid)
{
    for (const QString& gid : groupsOf(state, uid)) {
        QJsonObject g = group(state, gid);
        removeMember(g, uid);
        // The last member has gone, so the group is removed along with its pending invitations and
        // must not be stored again below.
        if (memberUids(g).isEmpty()) {
            removeGroup(state, gid);
            continue;
        }
        raiseEpoch(g);
        putGroup(state, g);
    }
    state.drop(kInvites, uid);
    // A copy, because the loop stores groups while walking. It has to be taken after the first
    // loop: an earlier one would still list the account as a member, and putGroup() could bring it
    // back.
    const QJsonObject all = rows(state);
    for (auto it = all.begin(); it != all.end(); ++it) {
        QJsonObject g = it.value().toObject();
        const QJsonObject before = g;
        dropApplication(g, uid);
        // Groups left as they were are not written. The epoch stays, as an applicant is not yet a
        // member.
        if (g != before)
            putGroup(state, g);
    }
}

void adoptLegacy(ServerState& state, const QJsonObject& legacy)
{
    // Pairs the names used in the legacy object with the sections here; an absent part reads as an
    // empty object.
    const std::pair<const char*, const QString*> parts[] = {{"rows", &kSection}, {"invites", &kInvites}};
    for (const auto& [name, section] : parts)
        state.putAll(*section, legacy.value(QLatin1String(name)).toObject());
}

} // namespace GroupState
