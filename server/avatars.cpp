/*
 * Relays avatars from the devices that have them to the devices that ask. avatarWant checks the
 * asker's rights and queues a request for every active device of the accounts that may answer;
 * those devices collect it with avatarPoll and reply with avatarPush. A push is accepted only
 * against a request still waiting for the pushing device, and its box then waits in AvatarQueue
 * until the asker polls. The version (kind, scope and hash) ties the steps together and has to be
 * the same in each of them.
 */
#include "server/accountrecords.h"
#include "server/avatarqueue.h"
#include "server/contacts.h"
#include "server/devicerows.h"
#include "server/groupstate.h"
#include "server/ops.h"
#include "server/wire.h"

#include <QJsonArray>

using namespace Wire;

// The avatar exchange: the server passes sealed images between devices and checks who may ask
// whom, but never holds an image itself.

namespace {

constexpr int kMaxAvatarBoxChars = 32768; // a sealed 12288-byte image and its metadata

// Accepts lowercase hex only. Versions are later compared as plain JSON values, so an uppercase
// spelling of the same hash would never match its request.
bool isHash(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

// kind, scope and hash of a request, checked; false leaves *refusal set.
bool readVersion(const QJsonObject& request, QJsonObject* version, QJsonObject* refusal)
{
    const QJsonValue kind = request.value(QStringLiteral("kind"));
    const QJsonValue scope = request.value(QStringLiteral("scope"));
    const QJsonValue hash = request.value(QStringLiteral("hash"));
    // A hash that is not a string turns into an empty one in toString and fails the length check
    // in isHash, so it needs no type check of its own.
    if ((kind != QJsonValue(QStringLiteral("user")) && kind != QJsonValue(QStringLiteral("group"))) || !scope.isString()
        || scope.toString().isEmpty() || !isHash(hash.toString())) {
        *refusal = Reply::error(kInvalidInput);
        return false;
    }
    *version = {{QStringLiteral("kind"), kind}, {QStringLiteral("scope"), scope}, {QStringLiteral("hash"), hash}};
    return true;
}

QJsonArray activeDevices(ServerState& state, const QString& uid)
{
    return DeviceRows::activeKeys(DeviceRows::of(AccountRecords::find(state, uid)));
}

QJsonObject avatarWant(ServerState& state, Caller& me, const QJsonObject& request)
{
    const Session& session = me.session;
    QJsonObject refusal, version;
    if (!readVersion(request, &version, &refusal))
        return refusal;
    const QString scope = version.value(QStringLiteral("scope")).toString();
    const QString caller = session.uid;

    // The accounts whose active devices may answer.
    QStringList answerers;
    if (version.value(QStringLiteral("kind")).toString() == QLatin1String("group")) {
        const QJsonObject group = GroupState::group(state, scope);
        // An unknown group and a group the caller is not in give the same refusal, so the reply
        // does not tell them apart.
        if (group.isEmpty() || GroupState::roleOf(group, caller).isEmpty())
            return Reply::error(kForbidden);
        for (const QString& uid : GroupState::memberUids(group))
            if (GroupState::manages(group, uid))
                answerers.append(uid);
    } else {
        // Asking for one's own avatar is allowed, which lets a device fetch it from the account's
        // other devices.
        bool allowed = scope == caller || Contacts::areFriends(state, caller, scope);
        const QJsonValue gid = request.value(QStringLiteral("gid"));
        // Two people who are not friends may still see each other's avatar through a shared group:
        // both have to hold a role in the group named by "gid".
        if (!allowed && gid.isString()) {
            const QJsonObject group = GroupState::group(state, gid.toString());
            allowed = !group.isEmpty() && !GroupState::roleOf(group, caller).isEmpty()
                      && !GroupState::roleOf(group, scope).isEmpty();
        }
        if (!allowed || !AccountRecords::exists(state, scope))
            return Reply::error(kForbidden);
        answerers.append(scope);
    }

    QJsonObject queued = version;
    // "to" and "targetKey" name the asking device. avatarPush has to rebuild exactly these five
    // members, or AvatarQueue::answer finds no match.
    queued.insert(QStringLiteral("to"), caller);
    queued.insert(QStringLiteral("targetKey"), session.deviceKey);
    for (const QString& uid : answerers) {
        // The asking device is left out, as it would otherwise be asked for the avatar it lacks.
        // The caller's other devices stay in.
        for (const QJsonValue& key : activeDevices(state, uid))
            if (!(uid == caller && key.toString() == session.deviceKey))
                AvatarQueue::want(state, uid, key.toString(), queued);
    }
    // The ok reply says that the request was allowed, not that a device got it: an account without
    // active devices queues nothing.
    return Reply::ok();
}

QJsonObject avatarPoll(ServerState& state, Caller& me, const QJsonObject&)
{
    const Session& session = me.session;
    // Deliveries leave the queue as this reply is built, so a delivery is returned once. Requests
    // stay queued until answered or expired.
    return Reply::ok({{QStringLiteral("avatars"), AvatarQueue::takeDeliveries(state, session.uid, session.deviceKey)},
                      {QStringLiteral("requests"), AvatarQueue::takeRequests(state, session.uid, session.deviceKey)}});
}

QJsonObject avatarPush(ServerState& state, Caller& me, const QJsonObject& request)
{
    const Session& session = me.session;
    QJsonObject refusal, version;
    if (!readVersion(request, &version, &refusal))
        return refusal;
    const QJsonValue to = request.value(QStringLiteral("to"));
    const QJsonValue targetKey = request.value(QStringLiteral("targetKey"));
    const QJsonValue box = request.value(QStringLiteral("box"));
    if (!to.isString() || !targetKey.isString() || !box.isString() || box.toString().isEmpty()
        || box.toString().size() > kMaxAvatarBoxChars)
        return Reply::error(kInvalidInput);

    const QString scope = version.value(QStringLiteral("scope")).toString();
    const bool group = version.value(QStringLiteral("kind")).toString() == QLatin1String("group");
    // A group avatar may come from an account that manages the group, a user avatar only from that
    // user.
    if (group ? !GroupState::manages(GroupState::group(state, scope), session.uid) : scope != session.uid)
        return Reply::error(kForbidden);
    // The asking device may have been deactivated since it sent its request, so it is looked up
    // again before anything is queued for it.
    if (!activeDevices(state, to.toString()).contains(targetKey))
        return Reply::error(kNotFound);

    QJsonObject answered = version;
    answered.insert(QStringLiteral("to"), to);
    answered.insert(QStringLiteral("targetKey"), targetKey);
    // This uses the request up, so it comes after every other check: a push refused earlier leaves
    // the request in place for a corrected one. A second push for the same request ends here.
    if (!AvatarQueue::answer(state, session.uid, session.deviceKey, answered))
        return Reply::error(kNotFound);

    // The delivery names the sending device, as AvatarQueue::deliver uses "fromKey" to replace an
    // earlier box of the same version from that device.
    QJsonObject delivery = version;
    delivery.insert(QStringLiteral("from"), session.uid);
    delivery.insert(QStringLiteral("fromKey"), session.deviceKey);
    delivery.insert(QStringLiteral("box"), box);
    AvatarQueue::deliver(state, to.toString(), targetKey.toString(), delivery);
    return Reply::ok();
}

}

void registerAvatarOps(OpTable& table)
{
    table.add(QStringLiteral("avatar_want"), avatarWant);
    table.add(QStringLiteral("avatar_poll"), avatarPoll);
    table.add(QStringLiteral("avatar_push"), avatarPush);
}
