/*
 * Keeps avatar images in the local store and exchanges them with other devices through polling.
 * avatarVersion names the hash currently known for a user or group, and cachedAvatar gives bytes
 * for exactly that hash. When avatarPng finds none, requestAvatar asks for them; the image comes
 * in a later poll reply, not in the answer to the request. takeAvatarPoll checks each item of that
 * reply against the contacts and groups in the store, then either stores a delivered image or
 * seals a cached one for the device that asked.
 */
#include "core/chatclient_p.h"

#include "core/base64.h"
#include "core/clock.h"
#include "core/messagebox.h"
#include "social/avatarimage.h"

#include <QJsonArray>

// Avatars travel from device to device, sealed for one device key at a time; the server only
// relays and knows hashes. A device sends or accepts only the version it knows as current, and
// only between devices it trusts: a user's avatar from that user's own devices, a group's from
// its owner's or admins'.

using AvatarImage::avatarDigest;
using AvatarImage::validPng;

namespace {

const QString kCache = QStringLiteral("localAvatars");
// Part of the sealed metadata, which the receiver compares whole: devices with different values
// here drop each other's avatars.
const QString kPurpose = QStringLiteral("zendra.avatar.v1");
constexpr qint64 kRequestSeconds = 10;
constexpr int kHashChars = 64;

// The prefix keeps a user and a group with the same id apart. The hash is not in the key, so a new
// version replaces the old one.
QString cacheKey(bool group, const QString& id)
{
    return (group ? QStringLiteral("g:") : QStringLiteral("u:")) + id;
}

// Gives an empty object when nothing matches. Members read from that are empty in turn, so callers
// can chain lookups without testing each step.
QJsonObject matching(const QJsonArray& array, const char* key, const QString& value)
{
    for (const QJsonValue& v : array) {
        const QJsonObject object = v.toObject();
        if (object.value(QLatin1String(key)) == QJsonValue(value))
            return object;
    }
    return {};
}

// The member record of uid in the first of `groups` that lists it.
QJsonObject memberRecord(const QJsonArray& groups, const QString& uid)
{
    for (const QJsonValue& g : groups) {
        const QJsonObject member = matching(g.toObject().value(QStringLiteral("members")).toArray(), "uid", uid);
        if (!member.isEmpty())
            return member;
    }
    return {};
}

QString firstGroupListing(const QJsonArray& groups, const QString& uid)
{
    for (const QJsonValue& g : groups)
        if (!matching(g.toObject().value(QStringLiteral("members")).toArray(), "uid", uid).isEmpty())
            return g.toObject().value(QStringLiteral("gid")).toString();
    return {};
}

}

// Empty means no version is known, as for any id before the contacts are loaded. The order decides
// for users: the own account, then blocked users, then friends, then group members. A friend's row
// without a hash ends the search, even if a group lists one.
QString ChatClient::avatarVersion(bool group, QString id) const
{
    if (id.isEmpty() || !d->m_contactsLoaded)
        return {};
    const QJsonArray groups = d->m_groupsLoaded ? d->m_store.value(QStringLiteral("groups")).toArray() : QJsonArray();
    if (group)
        return matching(groups, "gid", id).value(QStringLiteral("policy")).toObject().value(QStringLiteral("avatarHash")).toString();
    if (id == d->m_uid)
        return d->m_store.value(QStringLiteral("selfAvatar")).toString();
    if (!matching(blocked(), "uid", id).isEmpty())
        return {};
    const QJsonObject row = matching(friends(), "uid", id);
    if (!row.isEmpty())
        return row.value(QStringLiteral("avatarHash")).toString();
    return memberRecord(groups, id).value(QStringLiteral("avatarHash")).toString();
}

QByteArray ChatClient::cachedAvatar(bool group, QString id, QString hash) const
{
    if (hash.size() != kHashChars)
        return {};
    const QJsonObject entry = d->m_store.value(kCache).toObject().value(cacheKey(group, id)).toObject();
    // An older image still in the cache is not returned for a newer hash.
    if (entry.value(QStringLiteral("hash")).toString() != hash)
        return {};
    return Base64::decodeStrict(entry.value(QStringLiteral("png")).toString());
}

// An empty png removes the entry. The image itself is not checked here, so callers must do that
// first, as takeAvatarPoll does with validPng and the digest.
bool ChatClient::storeAvatar(bool group, QString id, QByteArray png)
{
    QJsonObject store = d->m_store;
    QJsonObject cache = store.value(kCache).toObject();
    if (png.isEmpty())
        cache.remove(cacheKey(group, id));
    else
        cache.insert(cacheKey(group, id), QJsonObject{{QStringLiteral("hash"), avatarDigest(png)},
                                                      {QStringLiteral("png"), QString::fromLatin1(png.toBase64())}});
    store.insert(kCache, cache);
    // An unchanged store counts as success without another commit.
    if (store == d->m_store)
        return true;
    return commit(store);
}

QByteArray ChatClient::avatarPng(QString uid)
{
    const QString version = avatarVersion(false, uid);
    const QByteArray png = cachedAvatar(false, uid, version);
    // The caller gets empty bytes at once and has to ask again after changed(). An empty version
    // is harmless here, as requestAvatar drops hashes of the wrong length.
    if (png.isEmpty())
        requestAvatar(false, uid, version);
    return png;
}

void ChatClient::requestAvatar(bool group, QString id, QString hash)
{
    if (hash.size() != kHashChars || id.isEmpty() || !cachedAvatar(group, id, hash).isEmpty())
        return;
    const QString key = (group ? QStringLiteral("g:") : QStringLiteral("u:")) + id + hash;
    const qint64 now = Clock::nowSeconds();
    // The table holds the end of the pause: a version asked for at 1000 is held until 1010,
    // refused at 1009 and asked for again at 1010. The hash is part of the key, so a new version
    // need not wait for the old one's pause.
    if (d->m_avatarRequestTimes.value(key, 0) > now)
        return;
    // Dropping the entries that ran out keeps the table from growing with every version ever asked
    // for.
    d->m_avatarRequestTimes.removeIf([now](const auto& entry) { return entry.value() <= now; });
    d->m_avatarRequestTimes.insert(key, now + kRequestSeconds);

    QJsonObject request{{QStringLiteral("op"), QStringLiteral("avatar_want")},
                        {QStringLiteral("kind"), group ? QStringLiteral("group") : QStringLiteral("user")},
                        {QStringLiteral("scope"), id},
                        {QStringLiteral("hash"), hash}};
    // A stranger's avatar is asked for through a group both belong to, which the server checks.
    if (!group && id != d->m_uid && matching(friends(), "uid", id).isEmpty()) {
        const QString gid = firstGroupListing(d->m_store.value(QStringLiteral("groups")).toArray(), id);
        if (!gid.isEmpty())
            request.insert(QStringLiteral("gid"), gid);
    }
    rpc(request, [](const QJsonObject&) {}, nullptr);
}

void ChatClient::pollAvatars()
{
    if (!d->m_contactsLoaded || d->m_avatarPollRun.inFlight() || d->m_uid.isEmpty())
        return;
    // Group avatars are asked for on each poll without waiting for a view to need them;
    // requestAvatar filters out those cached or asked for within the last seconds.
    if (d->m_groupsLoaded)
        for (const QJsonValue& v : d->m_store.value(QStringLiteral("groups")).toArray()) {
            const QJsonObject group = v.toObject();
            requestAvatar(true, group.value(QStringLiteral("gid")).toString(),
                          group.value(QStringLiteral("policy")).toObject().value(QStringLiteral("avatarHash")).toString());
        }
    // Both callbacks below must finish the run, or inFlight() would block later polls.
    d->m_avatarPollRun.begin();
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("avatar_poll")}},
        [this](const QJsonObject& reply) {
            d->m_avatarPollRun.finish();
            d->takeAvatarPoll(reply);
        },
        [this](QString) { d->m_avatarPollRun.finish(); });
}

void ChatClient::Private::takeAvatarPoll(const QJsonObject& reply)
{
    const QJsonArray groups = m_groupsLoaded ? m_store.value(QStringLiteral("groups")).toArray() : QJsonArray();
    const qint64 generation = m_sessionGeneration;
    const QString ownKey = q->publicKey();

    // Deliveries go first, so an avatar stored in the first pass can already answer a request in
    // the second.
    for (const bool delivery : {true, false}) {
        const QJsonArray items = reply.value(delivery ? QStringLiteral("avatars") : QStringLiteral("requests")).toArray();
        for (const QJsonValue& value : items) {
            // After a session change, groups and ownKey belong to the earlier session, so the
            // remaining items are dropped.
            if (generation != m_sessionGeneration)
                return;
            const QJsonObject item = value.toObject();
            const QString kind = item.value(QStringLiteral("kind")).toString();
            const QString scope = item.value(QStringLiteral("scope")).toString();
            const QString hash = item.value(QStringLiteral("hash")).toString();
            const bool group = kind == QLatin1String("group");
            // The length test also matters for the next check: an empty hash would equal the empty
            // version avatarVersion gives for an unknown scope.
            if ((!group && kind != QLatin1String("user")) || hash.size() != kHashChars)
                continue;
            if (q->avatarVersion(group, scope) != hash)
                continue;
            const QString peer = item.value(delivery ? QStringLiteral("from") : QStringLiteral("to")).toString();
            const QString peerKey = item.value(delivery ? QStringLiteral("fromKey") : QStringLiteral("targetKey")).toString();
            if (!matching(q->blocked(), "uid", peer).isEmpty())
                continue;
            // The sender is whoever supplies the image: the peer for a delivery, this account for
            // a request. The role and scope rules below thus cover both directions.
            const QString sender = delivery ? peer : m_uid;

            QJsonObject profile;
            if (group) {
                const QJsonArray members = matching(groups, "gid", scope).value(QStringLiteral("members")).toArray();
                const QString role = matching(members, "uid", sender).value(QStringLiteral("role")).toString();
                if (role != QLatin1String("owner") && role != QLatin1String("admin"))
                    continue;
                profile = matching(members, "uid", peer);
            } else {
                // A user's avatar comes only from that user: an item with scope B sent by A is
                // skipped.
                if (scope != sender)
                    continue;
                profile = matching(q->friends(), "uid", peer);
                if (profile.isEmpty())
                    profile = memberRecord(groups, peer);
            }
            // The peer may be another device of this account, which is then checked against the
            // own profile.
            if (peer == m_uid)
                profile = q->ownProfile();
            // The device key must be listed in the peer's profile and also pass trusts(); being
            // listed alone is not enough.
            if (profile.isEmpty() || !profile.value(QStringLiteral("devices")).toArray().contains(peerKey)
                || !q->trusts(peer, peerKey, profile.value(QStringLiteral("key")).toString()))
                continue;

            // Both ends build the same object, always seen from sender to receiver. If device X of
            // A sends to device Y of B, each has from A, to B, fromKey X and targetKey Y.
            QJsonObject metadata{{QStringLiteral("purpose"), kPurpose},
                                 {QStringLiteral("kind"), kind},
                                 {QStringLiteral("scope"), scope},
                                 {QStringLiteral("hash"), hash},
                                 {QStringLiteral("from"), sender},
                                 {QStringLiteral("to"), delivery ? m_uid : peer},
                                 {QStringLiteral("fromKey"), delivery ? peerKey : ownKey},
                                 {QStringLiteral("targetKey"), delivery ? ownKey : peerKey}};
            const QByteArray peerDevice = Base64::decodeStrict(peerKey);

            if (!delivery) {
                const QByteArray png = q->cachedAvatar(group, scope, hash);
                if (png.isEmpty())
                    continue;
                // The image goes inside the box with the metadata.
                metadata.insert(QStringLiteral("png"), QString::fromLatin1(png.toBase64()));
                const QString box = MessageBox::seal(metadata, peerDevice, m_deviceKey);
                if (box.isEmpty())
                    continue;
                q->rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("avatar_push")},
                                {QStringLiteral("kind"), kind},
                                {QStringLiteral("scope"), scope},
                                {QStringLiteral("hash"), hash},
                                {QStringLiteral("to"), item.value(QStringLiteral("to"))},
                                {QStringLiteral("targetKey"), item.value(QStringLiteral("targetKey"))},
                                {QStringLiteral("box"), box}},
                    [](const QJsonObject&) {}, nullptr);
                continue;
            }

            QJsonObject opened = MessageBox::openRelay(item.value(QStringLiteral("box")).toString(), peerDevice, m_deviceKey);
            // Taking the image out leaves just the metadata, so one missing, extra or different
            // member makes the comparison below fail.
            const QJsonValue pngText = opened.take(QStringLiteral("png"));
            const QByteArray png = pngText.isString() ? Base64::decodeStrict(pngText.toString()) : QByteArray();
            // The digest ties the bytes to the version asked for. An avatar already cached is
            // skipped, which saves a second write and signal when several devices answer.
            if (opened != metadata || !validPng(png) || avatarDigest(png) != hash
                || !q->cachedAvatar(group, scope, hash).isEmpty())
                continue;
            if (q->storeAvatar(group, scope, png))
                Q_EMIT q->changed();
        }
    }
}
