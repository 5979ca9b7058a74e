#include "core/pins.h"

#include <QJsonArray>
#include <QSet>

namespace {

void note(QSet<QString>& uids, const QJsonObject& object, const char* member)
{
    const QJsonValue value = object.value(QLatin1String(member));
    if (value.isString())
        uids.insert(value.toString());
}

// The accounts one stored element names: as sender, recipient or row, as the peer of a friend
// activity row, and as the members of a group.
void noteElement(QSet<QString>& uids, const QJsonObject& element)
{
    note(uids, element, "uid");
    note(uids, element, "from");
    note(uids, element, "to");
    note(uids, element, "owner");
    note(uids, element.value(QStringLiteral("peer")).toObject(), "uid");
    const QJsonValue members = element.value(QStringLiteral("members"));
    if (members.isArray())
        for (const QJsonValue& m : members.toArray())
            note(uids, m.toObject(), "uid");
}

}

QJsonObject Pins::referenced(const QJsonObject& store, const QString& ownUid)
{
    // Lists of elements, each naming its accounts by the members above.
    static const char* const lists[] = {"friends",  "requests",      "blocked",       "groups",        "invites",
                                        "messages", "groupMessages", "outbox",        "groupOutbox",   "deferred",
                                        "strangerInbox", "strangerOutbox", "friendActivity", "formerFriends"};
    // Objects keyed by uid, or whose values are elements as above.
    static const char* const maps[] = {"verifiedDevices", "pendingPrivateArchiveKeys", "pendingGroupArchiveKeys"};

    const QJsonObject pins = store.value(QStringLiteral("pins")).toObject();
    QSet<QString> uids{ownUid};
    for (const char* list : lists)
        for (const QJsonValue& v : store.value(QLatin1String(list)).toArray())
            noteElement(uids, v.toObject());
    for (const char* map : maps) {
        const QJsonObject object = store.value(QLatin1String(map)).toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            uids.insert(it.key());
            noteElement(uids, it.value().toObject());
        }
    }

    QJsonObject kept;
    for (auto it = pins.begin(); it != pins.end(); ++it)
        if (uids.contains(it.key()))
            kept.insert(it.key(), it.value());
    return kept;
}
