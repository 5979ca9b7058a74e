/*
 * Holds two short-lived lists per device: requests it should answer and deliveries it should
 * receive. Each change reads the unexpired entries through live, edits that array and writes it
 * back through put, so expired entries are dropped along the way and no separate cleanup runs
 * here. Taking deliveries empties the device's list, while taking requests only marks them as
 * handed, because answer must still find them later.
 */
#include "server/avatarqueue.h"

namespace {

const QString kSection = QStringLiteral("avatars");
const QString kRequests = QStringLiteral("requests");
const QString kDeliveries = QStringLiteral("deliveries");
const QString kExpires = QStringLiteral("expires");
const QString kHanded = QStringLiteral("handed");

QString slot(const QString& uid, const QString& deviceKey)
{
    return uid + QLatin1Char('/') + deviceKey;
}

// A member absent from both objects counts as equal, since two undefined QJsonValues compare
// equal.
bool sameMembers(const QJsonObject& a, const QJsonObject& b, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (a.value(QLatin1String(name)) != b.value(QLatin1String(name)))
            return false;
    return true;
}

// Leaves out "expires" and "handed", so a stored entry matches a fresh request that carries
// neither.
bool sameRequest(const QJsonObject& a, const QJsonObject& b)
{
    return sameMembers(a, b, {"kind", "scope", "hash", "to", "targetKey"});
}

// The device's unexpired entries of one part.
QJsonArray live(ServerState& state, const QString& part, const QString& key)
{
    // An entry whose expiry equals the current second is already gone. Nothing is written here;
    // the stored list shrinks when the caller puts the result back.
    const qint64 now = state.nowSeconds();
    QJsonArray kept;
    for (const QJsonValue& v : state.section(kSection).value(part).toObject().value(key).toArray())
        if (v.toObject().value(kExpires).toInteger() > now)
            kept.append(v);
    return kept;
}

void put(ServerState& state, const QString& part, const QString& key, QJsonArray entries)
{
    // Callers append new entries at the end, so trimming from the front keeps the newest: with 65
    // entries the first one goes.
    while (entries.size() > AvatarQueue::kMaxPerDevice)
        entries.removeFirst();
    QJsonObject lists = state.section(kSection).value(part).toObject();
    // An empty list removes the device's key, which keeps devices with nothing waiting from piling
    // up in the section.
    if (entries.isEmpty())
        lists.remove(key);
    else
        lists.insert(key, entries);
    state.put(kSection, part, lists);
}

// Works on its own copy. It strips the bookkeeping members both from incoming objects, before want
// and deliver set their own, and from entries on their way out to a device.
QJsonObject withoutMarks(QJsonObject entry)
{
    entry.remove(kExpires);
    entry.remove(kHanded);
    return entry;
}

}

namespace AvatarQueue {

void want(ServerState& state, const QString& uid, const QString& deviceKey, const QJsonObject& request)
{
    const QString key = slot(uid, deviceKey);
    QJsonArray entries = live(state, kRequests, key);
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (sameRequest(entries.at(i).toObject(), request))
            entries.removeAt(i--);
    QJsonObject entry = withoutMarks(request);
    // The repeated request goes to the end with a full new lifetime and a cleared mark, so
    // takeRequests returns it again and it is the last to be trimmed by the cap.
    entry.insert(kExpires, state.nowSeconds() + kRequestSeconds);
    entry.insert(kHanded, false);
    entries.append(entry);
    put(state, kRequests, key, entries);
}

bool answer(ServerState& state, const QString& uid, const QString& deviceKey, const QJsonObject& request)
{
    const QString key = slot(uid, deviceKey);
    QJsonArray entries = live(state, kRequests, key);
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (sameRequest(entries.at(i).toObject(), request)) {
            // Removing one entry is enough, because want never leaves two equal requests in a
            // list. The handed mark is not consulted.
            entries.removeAt(i);
            put(state, kRequests, key, entries);
            return true;
        }
    return false;
}

void deliver(ServerState& state, const QString& uid, const QString& deviceKey, const QJsonObject& delivery)
{
    const QString key = slot(uid, deviceKey);
    QJsonArray entries = live(state, kDeliveries, key);
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (sameMembers(entries.at(i).toObject(), delivery, {"kind", "scope", "hash", "fromKey"}))
            entries.removeAt(i--);
    QJsonObject entry = withoutMarks(delivery);
    entry.insert(kExpires, state.nowSeconds() + kDeliverySeconds);
    entries.append(entry);
    put(state, kDeliveries, key, entries);
}

QJsonArray takeDeliveries(ServerState& state, const QString& uid, const QString& deviceKey)
{
    const QString key = slot(uid, deviceKey);
    // Returns early so that a poll of a device with no list does not write to the state.
    if (!state.section(kSection).value(kDeliveries).toObject().contains(key))
        return {};
    QJsonArray out;
    for (const QJsonValue& v : live(state, kDeliveries, key))
        out.append(withoutMarks(v.toObject()));
    put(state, kDeliveries, key, {});
    return out;
}

QJsonArray takeRequests(ServerState& state, const QString& uid, const QString& deviceKey)
{
    const QString key = slot(uid, deviceKey);
    if (!state.section(kSection).value(kRequests).toObject().contains(key))
        return {};
    QJsonArray entries = live(state, kRequests, key);
    QJsonArray out;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QJsonObject entry = entries.at(i).toObject();
        if (entry.value(kHanded).toBool())
            continue;
        out.append(withoutMarks(entry));
        // The mark is set on a copy of the entry, so the entry has to be put back into the array
        // for it to last. Entries marked earlier are skipped but stay in the list.
        entry.insert(kHanded, true);
        entries.replace(i, entry);
    }
    put(state, kRequests, key, entries);
    return out;
}

} // namespace AvatarQueue
