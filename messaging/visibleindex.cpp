/*
 * Follows one stored message list and makes the rows screens show from it on demand. update()
 * takes in blocks, favorites and clock first, then finds the stretch of records that changed,
 * drops their entries, moves the positions behind it and enters the new records. Row lookups go
 * from a conversation or a hash of sender and id to stored positions, leave out what is hidden,
 * and build each row from its record. One running counter stamps the changes, and kept rows are
 * used only while their stamp is current.
 */
#include "messaging/visibleindex.h"

#include "attachments/attachments.h"
#include "core/jsonnumber.h"
#include "core/storejson.h"
#include "messaging/records.h"

#include <QMap>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

QString text(const QJsonObject& row, const char* key)
{
    return row.value(QLatin1String(key)).toString();
}

bool isReaction(const QJsonObject& row)
{
    return text(row, "kind") == QLatin1String("reaction");
}

// Records an edited copy did not touch are still the very same objects.
bool sameRecord(const QJsonValue& a, const QJsonValue& b)
{
    if (a.isObject() && b.isObject()) {
        // The byte comparison below works only while the object is a single pointer to shared
        // data. It is a shortcut: records stored apart but equal in content still count as the
        // same.
        static_assert(sizeof(QJsonObject) == sizeof(void*));
        const QJsonObject x = a.toObject();
        const QJsonObject y = b.toObject();
        if (std::memcmp(static_cast<const void*>(&x), static_cast<const void*>(&y), sizeof x) == 0)
            return true;
    }
    return a == b;
}

// Values below 1 count as unset: 500 and 300 give 300, 0 and 300 give 300 as well, and two unset
// ones give 0.
qint64 earliestExpiry(const QJsonObject& row)
{
    qint64 earliest = 0;
    for (const char* key : {"blobExpires", "disappears"}) {
        const qint64 at = JsonNumber::whole(row.value(QLatin1String(key)), 0);
        if (at >= 1 && (earliest == 0 || at < earliest))
            earliest = at;
    }
    return earliest;
}

// At most 100 UTF-16 units, never half of a surrogate pair: a cut emoji would show as a
// replacement glyph.
QString quoteText(const QString& full)
{
    constexpr qsizetype limit = 100;
    if (full.size() <= limit)
        return full;
    qsizetype end = limit;
    // A pair at indices 99 and 100 would be split by the cut, so the text then ends after 99
    // units.
    if (full.at(end - 1).isHighSurrogate() && full.at(end).isLowSurrogate())
        --end;
    return full.left(end);
}

// The conversation is part of a reaction's key: the same sender and id in another conversation
// is another message.
QString targetKey(const QString& conversation, const QString& from, const QString& id)
{
    return conversation + u':' + from + u':' + id;
}

size_t identityHash(const QString& from, const QString& id)
{
    return qHash(Records::identity(from, id));
}

void insertSorted(QList<qsizetype>& positions, qsizetype position)
{
    if (positions.isEmpty() || positions.constLast() < position)
        positions.append(position);
    else
        positions.insert(std::lower_bound(positions.begin(), positions.end(), position) - positions.begin(), position);
}

void removeSorted(QList<qsizetype>& positions, qsizetype position)
{
    const auto it = std::lower_bound(positions.begin(), positions.end(), position);
    if (it != positions.end() && *it == position)
        positions.erase(it);
}

// Positions from `from` on move together: {1, 4, 7} from 4 by 2 gives {1, 6, 9}. For a negative
// delta the positions in between must be gone already, or the order breaks.
void shiftSorted(QList<qsizetype>& positions, qsizetype from, qsizetype delta)
{
    for (auto it = std::lower_bound(positions.begin(), positions.end(), from); it != positions.end(); ++it)
        *it += delta;
}

}

// A key's second position moves it from m_one to a list in m_many, and remove() moves it back when
// one is left. It must never be in both, since forEach() stops at m_one and would miss the list.
void VisibleIndex::Positions::insert(size_t key, qsizetype position)
{
    const auto one = m_one.find(key);
    if (one != m_one.end()) {
        QList<qsizetype>& many = m_many[key];
        many = {one.value()};
        m_one.erase(one);
        insertSorted(many, position);
        return;
    }
    const auto many = m_many.find(key);
    if (many != m_many.end())
        insertSorted(*many, position);
    else
        m_one.insert(key, position);
}

void VisibleIndex::Positions::remove(size_t key, qsizetype position)
{
    const auto one = m_one.find(key);
    if (one != m_one.end()) {
        if (one.value() == position)
            m_one.erase(one);
        return;
    }
    const auto many = m_many.find(key);
    if (many == m_many.end())
        return;
    removeSorted(*many, position);
    if (many->size() == 1) {
        m_one.insert(key, many->constFirst());
        m_many.erase(many);
    }
}

void VisibleIndex::Positions::shift(qsizetype from, qsizetype delta)
{
    for (qsizetype& position : m_one)
        if (position >= from)
            position += delta;
    for (QList<qsizetype>& many : m_many)
        shiftSorted(many, from, delta);
}

void VisibleIndex::Positions::clear()
{
    m_one.clear();
    m_many.clear();
}

void VisibleIndex::update(const QJsonArray& stored, const Context& context, const Edit* edit)
{
    // Another list or own uid changes what names a conversation, so nothing can be carried over.
    // The context is stored before rebuild() because add() and intern() read it.
    if (!m_built || context.group != m_group || context.ownUid != m_ownUid) {
        m_group = context.group;
        m_ownUid = context.ownUid;
        m_now = context.now;
        m_blockedRows = context.blocked;
        m_blockedUids = Records::blockedUids(context.blocked);
        m_favorites = context.favorites;
        rebuild(stored);
        return;
    }
    // Comes before the list is compared: a block or an expiry changes the rows of an unchanged
    // list too, and add() below needs the new values.
    takeContext(context);
    if (StoreJson::identical(stored, m_stored))
        return;

    const qsizetype before = m_stored.size();
    const qsizetype after = stored.size();
    const qsizetype common = std::min(before, after);
    qsizetype head = 0;
    qsizetype tail = 0;
    if (edit && edit->before == StoreJson::identityOf(m_stored) && edit->head <= common
        && edit->tail <= common - edit->head) {
        head = edit->head;
        tail = edit->tail;
    } else {
        while (head < common && sameRecord(m_stored.at(head), stored.at(head)))
            ++head;
        // The limit keeps a record from counting in both head and tail: from [a] to [a, a] head is
        // 1, tail 0, and one record is added at position 1.
        while (tail < common - head && sameRecord(m_stored.at(before - 1 - tail), stored.at(after - 1 - tail)))
            ++tail;
    }
    if (head == 0 && tail == 0 && before > 0) {
        rebuild(stored);
        return;
    }

    // remove() reads the old list and slots, so it goes first; shift() must come before add(), or
    // new positions would move too. Going from 5 records to 6 with head 3 and tail 2, nothing is
    // removed, positions 3 and 4 become 4 and 5, and add(3) enters the new record.
    for (qsizetype p = before - tail - 1; p >= head; --p)
        remove(p);
    m_slots.remove(head, before - tail - head);
    shift(before - tail, after - before);
    m_stored = stored;
    m_slots.insert(head, after - tail - head, Slot{});
    for (qsizetype p = head; p < after - tail; ++p)
        add(p);
}

void VisibleIndex::takeContext(const Context& context)
{
    if (!StoreJson::identical(context.blocked, m_blockedRows)) {
        m_blockedRows = context.blocked;
        QSet<QString> uids = Records::blockedUids(context.blocked);
        // A rewritten list with the same uids leaves the versions and kept rows alone. Blocked
        // uids without an id yet are picked up by intern() when a record first names them.
        if (uids != m_blockedUids) {
            m_blockedUids = std::move(uids);
            m_blocked.clear();
            for (const QString& uid : std::as_const(m_blockedUids)) {
                const int id = nameId(uid);
                if (id >= 0)
                    m_blocked.insert(id);
            }
            m_everything = ++m_clock;
        }
    }
    if (!StoreJson::sameValue(context.favorites, m_favorites)) {
        m_favorites = context.favorites;
        m_everything = ++m_clock;
    }
    if (context.now < m_now) {
        // A clock set back shows again what had expired.
        m_now = context.now;
        m_expiring.clear();
        for (const Slot& slot : std::as_const(m_slots))
            if (slot.expires > m_now)
                m_expiring.insert(slot.expires, slot.scope);
        m_everything = ++m_clock;
        return;
    }
    m_now = context.now;
    // Due at the same moment visible() hides the record: with m_now 300, an entry for 300 is taken
    // and one for 301 stays.
    while (!m_expiring.isEmpty() && m_expiring.firstKey() <= m_now) {
        touch(m_expiring.first());
        m_expiring.erase(m_expiring.begin());
    }
}

// Ids start again at 0, so everything that holds one is emptied, kept rows included, or an old id
// could stand for another conversation. m_clock runs on, so earlier versions do not come back.
void VisibleIndex::rebuild(const QJsonArray& stored)
{
    m_built = true;
    m_stored = stored;
    m_slots = QList<Slot>(stored.size());
    m_names.clear();
    m_nameIds.clear();
    m_blocked.clear();
    m_conversations.clear();
    m_identities.clear();
    m_reactions.clear();
    m_expiring.clear();
    for (Kept& kept : m_kept)
        kept = {};
    m_everything = ++m_clock;
    for (qsizetype p = 0; p < stored.size(); ++p)
        add(p);
}

// An id is the name's index in m_names and stays valid until the next rebuild(), even when no
// record uses the name any more.
int VisibleIndex::intern(const QString& name)
{
    const auto found = m_nameIds.constFind(name);
    if (found != m_nameIds.constEnd())
        return found.value();
    const int id = int(m_names.size());
    m_names.append(name);
    m_nameIds.insert(name, id);
    if (m_blockedUids.contains(name))
        m_blocked.insert(id);
    return id;
}

void VisibleIndex::touch(int scope)
{
    const auto it = m_conversations.find(scope);
    if (it != m_conversations.end())
        it->version = ++m_clock;
}

void VisibleIndex::add(qsizetype position)
{
    const QJsonObject record = m_stored.at(position).toObject();
    Slot& slot = m_slots[position];
    const QString from = text(record, "from");
    slot.from = intern(from);
    if (m_group) {
        slot.scope = intern(text(record, "gid"));
    } else {
        const QString to = text(record, "to");
        slot.to = intern(to);
        // The peer names a private conversation: with own uid A, both A to B and B to A belong to
        // B.
        slot.scope = from == m_ownUid ? slot.to : slot.from;
    }
    slot.reaction = isReaction(record);
    slot.expires = earliestExpiry(record);

    Conversation& conversation = m_conversations[slot.scope];
    insertSorted(conversation.positions, position);
    conversation.version = ++m_clock;
    m_identities.insert(identityHash(from, text(record, "id")), position);
    if (slot.reaction)
        m_reactions.insert(
            qHash(targetKey(m_names.at(slot.scope), text(record, "targetFrom"), text(record, "targetId"))), position);
    if (slot.expires > m_now)
        m_expiring.insert(slot.expires, slot.scope);
}

// Needs the slot as add() left it, because it says which entries to take out. The entry in
// m_expiring stays; when due, it only raises the version of the conversation.
void VisibleIndex::remove(qsizetype position)
{
    const QJsonObject record = m_stored.at(position).toObject();
    const Slot& slot = m_slots.at(position);
    const auto conversation = m_conversations.find(slot.scope);
    if (conversation != m_conversations.end()) {
        removeSorted(conversation->positions, position);
        conversation->version = ++m_clock;
    }
    m_identities.remove(identityHash(text(record, "from"), text(record, "id")), position);
    if (slot.reaction)
        m_reactions.remove(
            qHash(targetKey(m_names.at(slot.scope), text(record, "targetFrom"), text(record, "targetId"))), position);
}

// Runs while m_stored is still the old list, so the early return means that no record follows the
// change. Slots move with their own list, and m_expiring holds no positions.
void VisibleIndex::shift(qsizetype from, qsizetype delta)
{
    if (delta == 0 || from >= m_stored.size())
        return;
    for (Conversation& conversation : m_conversations)
        shiftSorted(conversation.positions, from, delta);
    m_identities.shift(from, delta);
    m_reactions.shift(from, delta);
}

bool VisibleIndex::visible(qsizetype position) const
{
    const Slot& slot = m_slots.at(position);
    // In the private list the receiver counts too, so the user's own messages to a blocked peer
    // are hidden along with the peer's.
    if (m_blocked.contains(slot.from) || (!m_group && m_blocked.contains(slot.to)))
        return false;
    return slot.expires == 0 || slot.expires > m_now;
}

// Both numbers come from m_clock, so the larger one marks the latest change: 7 for the
// conversation and 9 for everything give 9. An unknown conversation has only the second.
quint64 VisibleIndex::version(const QString& scope) const
{
    const auto conversation = m_conversations.constFind(nameId(scope));
    if (conversation == m_conversations.constEnd())
        return m_everything;
    return std::max(conversation->version, m_everything);
}

QString VisibleIndex::quoteFor(int scope, const QString& from, const QString& id) const
{
    // The last visible, not withdrawn message with that sender and id in the conversation.
    qsizetype last = -1;
    // Positions come in ascending order and each match replaces the one before, so the last one
    // stays.
    m_identities.forEach(identityHash(from, id), [&](qsizetype position) {
        if (m_slots.at(position).scope != scope || !isRow(position))
            return;
        const QJsonObject quoted = m_stored.at(position).toObject();
        if (text(quoted, "from") == from && text(quoted, "id") == id && !Records::withdrawn(quoted))
            last = position;
    });
    return last >= 0 ? quoteText(text(m_stored.at(last).toObject(), "text")) : QString();
}

QJsonObject VisibleIndex::summarizeReactions(int scope, const QString& from, const QString& id) const
{
    // Later records of the same sender and emoji override earlier ones; a failed reaction never
    // reached anyone, so it holds nothing.
    const QString key = targetKey(m_names.at(scope), from, id);
    // Filled in stored order: add, remove, add by one sender leaves that sender in the set, while
    // add, remove leaves the set empty and the emoji is skipped below.
    QMap<QString, QSet<QString>> held;
    m_reactions.forEach(qHash(key), [&](qsizetype position) {
        if (!visible(position))
            return;
        const QJsonObject reaction = m_stored.at(position).toObject();
        if (text(reaction, "status") == QLatin1String("failed")
            || targetKey(m_names.at(m_slots.at(position).scope), text(reaction, "targetFrom"), text(reaction, "targetId"))
                   != key)
            return;
        QSet<QString>& senders = held[text(reaction, "text")];
        if (reaction.value(QStringLiteral("add")).toBool())
            senders.insert(text(reaction, "from"));
        else
            senders.remove(text(reaction, "from"));
    });
    QJsonObject summary;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        if (it.value().isEmpty())
            continue;
        QStringList uids(it.value().cbegin(), it.value().cend());
        uids.sort(Qt::CaseSensitive);
        summary.insert(it.key(), QJsonArray::fromStringList(uids));
    }
    return summary;
}

QJsonObject VisibleIndex::row(qsizetype position) const
{
    const int scope = m_slots.at(position).scope;
    QJsonObject row = m_stored.at(position).toObject();
    // A stored quote text never shows: it is dropped here, and a row with a quoteId gets the
    // current one, empty when the quoted message is hidden or withdrawn.
    row.remove(QStringLiteral("quoteText"));
    row.remove(QStringLiteral("authorRecovery"));
    const auto attachment = row.constFind(QStringLiteral("attachment"));
    if (attachment != row.constEnd())
        row.insert(QStringLiteral("attachment"), Attachments::display(attachment.value().toObject()));
    const QString quoteId = text(row, "quoteId");
    if (!quoteId.isEmpty())
        row.insert(QStringLiteral("quoteText"), quoteFor(scope, text(row, "quoteFrom"), quoteId));
    // A withdrawn message gets neither reactions nor a favorite flag.
    if (Records::withdrawn(row))
        return row;
    const QString from = text(row, "from");
    const QString id = text(row, "id");
    const QJsonObject reactions = summarizeReactions(scope, from, id);
    if (!reactions.isEmpty())
        row.insert(QStringLiteral("reactions"), reactions);
    row.insert(QStringLiteral("favorite"), m_favorites.contains(Records::favoriteKey(m_group, from, id)));
    return row;
}

QJsonArray VisibleIndex::rows() const
{
    QJsonArray out;
    for (qsizetype p = 0; p < m_slots.size(); ++p)
        if (isRow(p))
            out.append(row(p));
    return out;
}

QJsonArray VisibleIndex::conversation(const QString& scope) const
{
    const int id = nameId(scope);
    const auto conversation = m_conversations.constFind(id);
    if (conversation == m_conversations.constEnd())
        return {};
    const quint64 current = version(scope);
    // An equal stamp means that no record, block, favorite or expiry affecting this conversation
    // has changed since the rows were made.
    for (const Kept& kept : m_kept)
        if (kept.scope == id && kept.version == current)
            return kept.rows;
    QJsonArray out;
    for (const qsizetype position : conversation->positions)
        if (isRow(position))
            out.append(row(position));
    Kept& kept = m_kept[m_keptNext];
    m_keptNext = 1 - m_keptNext;
    kept = {id, current, out};
    return out;
}

QJsonObject VisibleIndex::find(const QString& from, const QString& id, const QString& scope) const
{
    // -1 searches all conversations. An unknown scope has the id -1 too, so it must end here or it
    // would match everywhere.
    const int wanted = scope.isEmpty() ? -1 : nameId(scope);
    if (!scope.isEmpty() && wanted < 0)
        return {};
    qsizetype first = -1;
    m_identities.forEach(identityHash(from, id), [&](qsizetype position) {
        if (first >= 0 || (wanted >= 0 && m_slots.at(position).scope != wanted) || !isRow(position))
            return;
        const QJsonObject record = m_stored.at(position).toObject();
        if (text(record, "from") == from && text(record, "id") == id)
            first = position;
    });
    return first >= 0 ? row(first) : QJsonObject();
}

QJsonArray VisibleIndex::rowsWith(const QString& from, const QString& id) const
{
    QJsonArray out;
    m_identities.forEach(identityHash(from, id), [&](qsizetype position) {
        if (!isRow(position))
            return;
        const QJsonObject record = m_stored.at(position).toObject();
        if (text(record, "from") == from && text(record, "id") == id)
            out.append(row(position));
    });
    return out;
}

// Hidden records and reactions count here. The position holds only until the next update() with a
// changed list.
qsizetype VisibleIndex::storedPosition(const QString& from, const QString& id) const
{
    qsizetype first = -1;
    m_identities.forEach(identityHash(from, id), [&](qsizetype position) {
        if (first < 0 && text(m_stored.at(position).toObject(), "from") == from
            && text(m_stored.at(position).toObject(), "id") == id)
            first = position;
    });
    return first;
}
