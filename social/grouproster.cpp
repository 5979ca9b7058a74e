/*
 * Compares each accepted group list with the rows kept from earlier lists, records who came and
 * went in the account store, and answers membership questions from those rows. The fold works on
 * the store object its caller hands in, so nothing lasts until the caller commits it. Group sync
 * asks listedBy before it pins a sender or opens an envelope, so a list has to be folded before
 * messages from its new members can be filed. The screens read the same rows through the client
 * overloads.
 */
#include "social/grouproster.h"

#include "core/chatclient.h"
#include "core/jsonnumber.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace {

const QString kRoster = QStringLiteral("groupRoster");
const QString kChanges = QStringLiteral("groupChanges");
const QString kMembers = QStringLiteral("members");

// A group with steady churn must not grow the store without end; the oldest lines go first.
constexpr qsizetype MostChanges = 500;
// Departed members stay accepted for what they sent before they went, but a server that lists
// thousands of new members at every refresh must not grow the roster: the earliest departures go.
constexpr qsizetype MostDeparted = 500;

QString textOf(const QJsonObject& object, const char* name)
{
    return object.value(QLatin1String(name)).toString();
}

// A missing group or member ends in an empty object. Rows written by the fold hold at least "in",
// so an empty result means the uid has no row.
QJsonObject memberOf(const QJsonObject& store, const QString& gid, const QString& uid)
{
    return store.value(kRoster).toObject().value(gid).toObject().value(kMembers).toObject().value(uid).toObject();
}

}

void GroupRoster::fold(QJsonObject& store, const QJsonArray& groups, const QJsonObject& pinsBefore, qint64 nowSeconds)
{
    QJsonObject roster = store.value(kRoster).toObject();
    QJsonObject changes = store.value(kChanges).toObject();
    for (const QJsonValue& value : groups) {
        const QJsonObject group = value.toObject();
        const QString gid = textOf(group, "gid");
        const qint64 epoch = JsonNumber::whole(group.value(QStringLiteral("epoch")), 0);
        // Has to be read before the entry is written back below: it tells a first listing, which
        // gives no lines, from a later one.
        const bool known = roster.contains(gid);
        QJsonObject entry = roster.value(gid).toObject();
        const qint64 lastEpoch = JsonNumber::whole(entry.value(QStringLiteral("epoch")), 0);
        QJsonObject members = entry.value(kMembers).toObject();
        QJsonArray lines = changes.value(gid).toArray();
        // "at" and "epoch" belong to the list that revealed the change, so someone who joined
        // between two refreshes is dated by the later one.
        const auto line = [&](const QString& uid, const QString& username, const char* change) {
            lines.append(QJsonObject{{QStringLiteral("uid"), uid},
                                     {QStringLiteral("username"), username},
                                     {QStringLiteral("change"), QLatin1String(change)},
                                     {QStringLiteral("at"), nowSeconds},
                                     {QStringLiteral("epoch"), epoch}});
        };

        QSet<QString> listed;
        for (const QJsonValue& m : group.value(kMembers).toArray()) {
            const QJsonObject member = m.toObject();
            const QString uid = textOf(member, "uid");
            listed.insert(uid);
            QJsonObject row = members.value(uid).toObject();
            const bool wasIn = row.value(QStringLiteral("in")).toBool();
            // A returning member still has its row and keeps the old "since" and "here"; one whose
            // row was trimmed starts afresh. With a last list at epoch 4 and this one at 7, a new
            // uid gets "since" 5, so its messages from epochs 5 and 6 pass listedBy as well.
            if (row.isEmpty()) {
                // Not on the last list: it joined after that epoch, at the earliest the next one.
                row.insert(QStringLiteral("since"), known ? lastEpoch + 1 : 0);
                // Needs the pins from before this list. Checking the list pins its members, so
                // against the newer pins this would be false for all of them.
                row.insert(QStringLiteral("here"), !pinsBefore.contains(uid));
            }
            row.insert(QStringLiteral("in"), true);
            members.insert(uid, row);
            if (known && !wasIn)
                line(uid, textOf(member, "username"), "joined");
        }
        for (auto it = members.begin(); it != members.end(); ++it) {
            QJsonObject row = it.value().toObject();
            // Rows already marked out are passed over, so one departure gives one line and "left"
            // stays at the epoch where the absence was first seen.
            if (listed.contains(it.key()) || !row.value(QStringLiteral("in")).toBool())
                continue;
            row.insert(QStringLiteral("in"), false);
            row.insert(QStringLiteral("left"), epoch);
            it.value() = row;
            line(it.key(), row.value(QStringLiteral("username")).toString(), "left");
        }
        QList<std::pair<qint64, QString>> departed;
        for (auto it = members.constBegin(); it != members.constEnd(); ++it)
            if (!it.value().toObject().value(QStringLiteral("in")).toBool())
                departed.append(std::make_pair(JsonNumber::whole(it.value().toObject().value(QStringLiteral("left")), 0), it.key()));
        if (departed.size() > MostDeparted) {
            // Pairs sort by "left" epoch, then by uid. With 503 departed the first 3 are removed,
            // and listedBy then refuses their older messages too. Present members are not in this
            // list, so they cannot be trimmed.
            std::sort(departed.begin(), departed.end());
            for (qsizetype i = 0; i < departed.size() - MostDeparted; ++i)
                members.remove(departed.at(i).second);
        }
        // The name a departed member goes by in its line is the one it was last listed with.
        for (const QJsonValue& m : group.value(kMembers).toArray()) {
            const QJsonObject member = m.toObject();
            QJsonObject row = members.value(textOf(member, "uid")).toObject();
            row.insert(QStringLiteral("username"), textOf(member, "username"));
            members.insert(textOf(member, "uid"), row);
        }

        entry.insert(QStringLiteral("epoch"), epoch);
        entry.insert(kMembers, members);
        roster.insert(gid, entry);
        while (lines.size() > MostChanges)
            lines.removeFirst();
        // A group without any lines gets no key, which lets the whole "groupChanges" object
        // disappear below when there is nothing to tell.
        if (!lines.isEmpty())
            changes.insert(gid, lines);
    }
    // A group no longer listed keeps no roster: nothing of it is synced or shown any more.
    QSet<QString> listedGroups;
    for (const QJsonValue& value : groups)
        listedGroups.insert(textOf(value.toObject(), "gid"));
    // keys() returns a list of its own, so removing from the object inside the loop is fine. An
    // empty group list clears the roster and the lines.
    for (const QString& gid : roster.keys())
        if (!listedGroups.contains(gid))
            roster.remove(gid);
    for (const QString& gid : changes.keys())
        if (!listedGroups.contains(gid))
            changes.remove(gid);
    store.insert(kRoster, roster);
    if (changes.isEmpty())
        store.remove(kChanges);
    else
        store.insert(kChanges, changes);
}

// Compares "since" alone; "in" and "left" play no part, so a departed member still passes until
// its row is trimmed or its group goes.
bool GroupRoster::listedBy(const QJsonObject& store, const QString& gid, const QString& uid, qint64 epoch)
{
    const QJsonObject row = memberOf(store, gid, uid);
    return !row.isEmpty() && JsonNumber::whole(row.value(QStringLiteral("since")), 0) <= epoch;
}

bool GroupRoster::firstSeenHere(const QJsonObject& store, const QString& gid, const QString& uid)
{
    return memberOf(store, gid, uid).value(QStringLiteral("here")).toBool();
}

QJsonArray GroupRoster::changes(const QJsonObject& store, const QString& gid)
{
    return store.value(kChanges).toObject().value(gid).toArray();
}

// groups() is empty until both contacts and groups are loaded, so lines already in the store stay
// hidden until then.
QJsonArray GroupRoster::changes(const ChatClient& client, const QString& gid)
{
    // Only for a group of this session's accepted list, as with every group accessor.
    for (const QJsonValue& v : client.groups())
        if (v.toObject().value(QStringLiteral("gid")).toString() == gid)
            return changes(client.accountStore(), gid);
    return {};
}

bool GroupRoster::unverified(const ChatClient& client, const QString& gid, const QString& uid)
{
    const QJsonObject& store = client.accountStore();
    if (uid == client.uid() || !firstSeenHere(store, gid, uid))
        return false;
    // The confirmation is looked up by the pinned key itself, so having confirmed some other key
    // of the same uid does not count.
    const QString key = store.value(QStringLiteral("pins")).toObject().value(uid).toString();
    return !store.value(QStringLiteral("verifiedDevices")).toObject().value(uid).toArray().contains(QJsonValue(key));
}
