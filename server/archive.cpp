/*
 * Keeps per-owner copies of message texts in one state section and serves them page by page. A
 * send's copies are checked by validCopies and then filed by fileCopies, which builds one item per
 * owner and passes it to add for numbering. The readers scan the whole section and pick out items
 * by owner, by group or private, and by seq. Redacting rewrites items in place under their old
 * keys, so filing order and seq stay as they were.
 */
#include "server/archive.h"

namespace Archive {
namespace {
const QString kSection = QStringLiteral("archive");
const QString kCounter = QStringLiteral("archiveItem");
constexpr qint64 kArchiveSeconds = 315360000; // ten years, for copies of messages that do not disappear
}

bool validCopies(const QJsonValue& value, const QStringList& owners)
{
    // An empty object passes, so an owner may be left without a copy. JSON keys are unique, which
    // is what limits each owner to one.
    if (!value.isObject())
        return false;
    const QJsonObject copies = value.toObject();
    for (auto it = copies.begin(); it != copies.end(); ++it) {
        const QJsonObject copy = it.value().toObject();
        const QJsonValue key = copy.value(QStringLiteral("key"));
        const QJsonValue box = copy.value(QStringLiteral("box"));
        // A box of exactly kMaxCopyBoxChars characters is still accepted. One bad entry refuses
        // the whole set, so nothing is filed from a half-valid send.
        if (!owners.contains(it.key()) || !it.value().isObject() || !key.isString() || key.toString().isEmpty()
            || !box.isString() || box.toString().isEmpty() || box.toString().size() > kMaxCopyBoxChars)
            return false;
    }
    return true;
}

void fileCopies(ServerState& state, const QJsonObject& copies, const QJsonObject& row)
{
    const bool group = row.contains(QStringLiteral("gid"));
    const QString from = row.value(QStringLiteral("from")).toString();
    const QString to = row.value(QStringLiteral("to")).toString();
    const qint64 created = row.value(QStringLiteral("created")).toInteger();
    const QJsonValue disappears = row.value(QStringLiteral("disappears"));
    for (auto it = copies.begin(); it != copies.end(); ++it) {
        const QJsonObject copy = it.value().toObject();
        // Each end of a private conversation sees the other as its scope. For a message from A to
        // B, A's copy gets scope B and B's copy gets scope A; in a group both get the gid.
        const QString scope = group ? row.value(QStringLiteral("gid")).toString() : it.key() == from ? to : from;
        // A numeric "disappears" is taken as the expiry itself, not as a duration. Without one, a
        // message created at 1700000000 expires at 2015360000.
        add(state, QJsonObject{
                       {QStringLiteral("owner"), it.key()},
                       {QStringLiteral("group"), group},
                       {QStringLiteral("kind"), QStringLiteral("archive")},
                       {QStringLiteral("key"), copy.value(QStringLiteral("key"))},
                       {QStringLiteral("box"), copy.value(QStringLiteral("box"))},
                       {QStringLiteral("from"), from},
                       {QStringLiteral("id"), row.value(QStringLiteral("id"))},
                       {QStringLiteral("scope"), scope},
                       {QStringLiteral("seq"), row.value(QStringLiteral("seq"))},
                       {QStringLiteral("created"), created},
                       {QStringLiteral("expires"), disappears.isDouble() ? disappears.toInteger() : created + kArchiveSeconds},
                       {QStringLiteral("senderKey"), row.value(QStringLiteral("senderKey"))},
                   });
    }
}

void add(ServerState& state, const QJsonObject& item)
{
    // QJsonObject sorts its keys as text, where a plain "10" would come before "9"; orderedKey is
    // what makes the scans in this section follow filing order.
    state.put(kSection, ServerState::orderedKey(state.next(kCounter)), item);
}

void redact(ServerState& state, bool group, const QString& from, const QString& id)
{
    // Iterates over its own copy of the section, because the put below changes the stored one
    // during the loop.
    const QJsonObject all = state.section(kSection);
    for (auto it = all.begin(); it != all.end(); ++it) {
        QJsonObject item = it.value().toObject();
        // The owner is not compared and the loop does not stop at a match, since one message has
        // an item for each owner and all of them have to lose their box.
        if (item.value(QStringLiteral("group")).toBool() != group
            || item.value(QStringLiteral("from")).toString() != from
            || item.value(QStringLiteral("id")).toString() != id)
            continue;
        item.insert(QStringLiteral("kind"), QStringLiteral("redacted"));
        item.remove(QStringLiteral("box"));
        state.put(kSection, it.key(), item);
    }
}

qint64 page(ServerState& state, const QString& owner, bool group, qint64 after, Wire::Page& page)
{
    qint64 next = after;
    for (const QJsonValue& value : state.section(kSection)) {
        QJsonObject item = value.toObject();
        const qint64 seq = item.value(QStringLiteral("seq")).toInteger();
        if (seq <= after || item.value(QStringLiteral("owner")).toString() != owner
            || item.value(QStringLiteral("group")).toBool() != group)
            continue;
        item.remove(QStringLiteral("owner"));
        item.remove(QStringLiteral("group"));
        // A refused item ends the page without moving `next`, so the following call starts with it
        // again. With after 10 and items 11, 12 and 13, a page that refuses 13 returns 12.
        if (!page.add(item))
            break;
        next = qMax(next, seq);
    }
    return next;
}

bool expiresOf(ServerState& state, const QString& owner, bool group, qint64 seq, qint64* expires)
{
    for (const QJsonValue& value : state.section(kSection)) {
        const QJsonObject item = value.toObject();
        // `*expires` is written only on a match; on false the caller's variable keeps its earlier
        // value.
        if (item.value(QStringLiteral("seq")).toInteger() == seq && item.value(QStringLiteral("owner")).toString() == owner
            && item.value(QStringLiteral("group")).toBool() == group && item.contains(QStringLiteral("expires"))) {
            *expires = item.value(QStringLiteral("expires")).toInteger();
            return true;
        }
    }
    return false;
}

QJsonArray items(ServerState& state)
{
    QJsonArray out;
    for (const QJsonValue& item : state.section(kSection))
        out.append(item);
    return out;
}

void adoptLegacy(ServerState& state, const QJsonObject& legacy)
{
    // Old items get fresh numbers from the counter in the order of the array, so they line up with
    // items filed later.
    for (const QJsonValue& item : legacy.value(QStringLiteral("items")).toArray())
        add(state, item.toObject());
}

} // namespace Archive
