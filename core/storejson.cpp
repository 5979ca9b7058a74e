/*
 * Writes the account store as compact JSON, copying from the previous JSON the bytes of whatever
 * has not changed. next() compares the new store with the remembered members, plans each one, adds
 * up the exact size and then fills one buffer, noting where each member and array element lands so
 * that the following next() can copy in turn. The bytes and those offsets describe each other and
 * are replaced or dropped together. A caller runs next() first and recycle() after it, since
 * recycle() zeroes the bytes next() reads.
 */
#include "core/storejson.h"

#include "core/secrets.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstring>
#include <vector>

namespace {

// Arrays element by element: an element object shared with the other side compares by pointer,
// where Qt's array comparison walks every shared record in depth.
bool equalValues(const QJsonValue& a, const QJsonValue& b)
{
    if (a.isArray() && b.isArray()) {
        const QJsonArray x = a.toArray();
        const QJsonArray y = b.toArray();
        // Otherwise walked element by element.
        if (StoreJson::identical(x, y))
            return true;
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (x.at(i) != y.at(i))
                return false;
        }
        return true;
    }
    return a == b;
}

QByteArray json(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // A deep copy, so wiping `wrapped` in place cannot reach the bytes returned.
    QByteArray inner(wrapped.constData() + 1, wrapped.size() - 2);
    wipe(wrapped);
    return inner;
}

// `"key":`, escaped as the writer escapes it.
QByteArray keyPrefix(const QString& key)
{
    // `{"a":0}` loses its first byte and its last two, which leaves `"a":`.
    const QByteArray wrapped = QJsonDocument(QJsonObject{{key, 0}}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 3);
}

}

StoreJson::StoreJson(StoreJson&& other) noexcept
    : m_bytes(std::move(other.m_bytes))
    , m_members(std::move(other.m_members))
{
    other.m_bytes = {};
    other.m_members = {};
}

StoreJson& StoreJson::operator=(StoreJson&& other) noexcept
{
    // Without this test a self-assignment would wipe its own bytes in clear().
    if (this != &other) {
        clear();
        m_bytes = std::move(other.m_bytes);
        m_members = std::move(other.m_members);
        other.m_bytes = {};
        other.m_members = {};
    }
    return *this;
}

StoreJson::~StoreJson()
{
    clear();
}

void StoreJson::clear()
{
    wipe(m_bytes);
    m_members.clear();
}

bool StoreJson::identical(const QJsonArray& a, const QJsonArray& b)
{
    // Qt has no identity test for arrays, and a QJsonArray is only its shared data pointer.
    static_assert(sizeof(QJsonArray) == sizeof(void*));
    // True means one shared block, hence equal content. False proves nothing: two arrays parsed
    // apart from the same text differ here, so callers still have to compare the elements.
    return std::memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof a) == 0;
}

bool StoreJson::identical(const QJsonObject& a, const QJsonObject& b)
{
    static_assert(sizeof(QJsonObject) == sizeof(void*));
    return std::memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof a) == 0;
}

// The number holds no reference and does not keep the array alive.
quintptr StoreJson::identityOf(const QJsonArray& array)
{
    quintptr id = 0;
    std::memcpy(&id, static_cast<const void*>(&array), sizeof id);
    return id;
}

// Tells how the last next() changed the array under `key`; false, with `edit` untouched, when the
// key is absent or had no earlier array to compare with. An unchanged array also answers true,
// with `head` equal to its length and `tail` 0.
bool StoreJson::arrayEdit(const QString& key, ArrayEdit& edit) const
{
    const auto found = m_members.constFind(key);
    if (found == m_members.constEnd() || !found->edited)
        return false;
    edit.after = found->value.toArray();
    edit.before = found->before;
    edit.head = found->head;
    edit.tail = found->tail;
    return true;
}

bool StoreJson::sameValue(const QJsonValue& a, const QJsonValue& b)
{
    return equalValues(a, b);
}

bool StoreJson::same(const QJsonObject& a, const QJsonObject& b)
{
    if (a.size() != b.size())
        return false;
    // Both objects iterate in key order, so equal objects meet the same key at each step and no
    // lookup is needed.
    for (auto i = a.constBegin(), j = b.constBegin(); i != a.constEnd(); ++i, ++j) {
        if (i.key() != j.key() || !equalValues(i.value(), j.value()))
            return false;
    }
    return true;
}

QByteArray StoreJson::recycle()
{
    QByteArray buffer = std::move(m_bytes);
    m_bytes = {};
    // The offsets point into bytes about to be zeroed. With no members left, a later next() on
    // this object writes everything anew.
    m_members.clear();
    if (!buffer.data_ptr().isMutable()) // shared: not ours to write into
        return {};
    sodium_memzero(buffer.data(), size_t(buffer.size()));
    return buffer;
}

StoreJson StoreJson::next(const QJsonObject& store, QByteArray buffer) const
{
    // One element written anew, or a run [from, to) of the last bytes' elements of `old`.
    struct Segment {
        const Member* old = nullptr;
        qsizetype from = 0;
        qsizetype to = 0;
        QByteArray fresh;

        // starts.at(k) is where element k begins, with one more entry just past the `]`, so taking
        // off 1 drops the comma or bracket after the run. In `{"a":[10,20]}` the starts are 6, 9
        // and 12: [0, 1) is 9 - 1 - 6 = 2 bytes and [0, 2) is 5, inner comma included.
        qsizetype size() const { return old ? old->starts.at(to) - 1 - old->starts.at(from) : fresh.size(); }
    };
    // A member is reused whole, written anew whole, or (an array) laid out from segments.
    struct Plan {
        QString key;
        QJsonValue value;
        const Member* reused = nullptr;
        QByteArray fresh;
        bool array = false;
        bool edited = false; // an array with an old one: before, head and tail hold
        quintptr before = 0;
        qsizetype head = 0;
        qsizetype tail = 0;
        QByteArray prefix;
        std::vector<Segment> segments;

        void addOld(const Member* old, qsizetype index)
        {
            // Neighbouring elements join into one run, copied at once with the commas between
            // them.
            if (!segments.empty() && segments.back().old == old && segments.back().to == index)
                ++segments.back().to;
            else
                segments.push_back({old, index, index + 1, {}});
        }
    };

    std::vector<Plan> plans;
    plans.reserve(size_t(store.size()));
    for (auto it = store.constBegin(); it != store.constEnd(); ++it) {
        Plan plan;
        plan.key = it.key();
        plan.value = it.value();
        const auto found = m_members.constFind(plan.key);
        const Member* old = found == m_members.constEnd() ? nullptr : &found.value();
        if (!plan.value.isArray()) {
            if (old && equalValues(old->value, plan.value))
                plan.reused = old;
            else
                plan.fresh = keyPrefix(plan.key) + json(plan.value);
            plans.push_back(std::move(plan));
            continue;
        }

        // Edits touch the ends (appended, inserted at one place) or replace records in place: the
        // common head and tail are copied, and so is each element in between that is unchanged
        // at its place when the length is the same.
        if (old && !old->value.isArray())
            old = nullptr;
        // With no earlier array `before` is empty, so head and tail stay 0 and no segment refers
        // to `old`.
        const QJsonArray now = plan.value.toArray();
        const QJsonArray before = old ? old->value.toArray() : QJsonArray();
        const qsizetype n = now.size();
        const qsizetype m = before.size();
        qsizetype head = 0;
        while (head < n && head < m && now.at(head) == before.at(head))
            ++head;
        plan.edited = old != nullptr;
        plan.before = identityOf(before);
        plan.head = head;
        if (old && head == n && n == m) {
            plan.reused = old;
            plans.push_back(std::move(plan));
            continue;
        }
        qsizetype tail = 0;
        // The limits keep an element from counting in both head and tail: from [a] to [a, a] the
        // head is 1, the tail 0, and the second a is written anew.
        while (tail < n - head && tail < m - head && now.at(n - 1 - tail) == before.at(m - 1 - tail))
            ++tail;
        plan.tail = tail;

        plan.array = true;
        plan.prefix = keyPrefix(plan.key);
        plan.segments.reserve(size_t(n - head - tail) + 2);
        if (head > 0)
            plan.segments.push_back({old, 0, head, {}});
        // From [a, b, c] to [a, x, b, c] the head is 1 and the tail 2, so only x is new. From [a,
        // b, c] to [x, b, y] the lengths match and b is copied from between two new elements.
        for (qsizetype i = head; i < n - tail; ++i) {
            const QJsonValue element = now.at(i);
            if (n == m && element == before.at(i))
                plan.addOld(old, i);
            else
                plan.segments.push_back({nullptr, 0, 0, json(element)});
        }
        for (qsizetype j = m - tail; j < m; ++j)
            plan.addOld(old, j);
        plans.push_back(std::move(plan));
    }

    // Sized once, then filled.
    qsizetype total = 2 + (plans.empty() ? 0 : qsizetype(plans.size()) - 1);
    for (const Plan& plan : plans) {
        if (plan.reused)
            total += plan.reused->end - plan.reused->begin;
        else if (!plan.array)
            total += plan.fresh.size();
        else {
            // The two brackets and the commas between segments; commas inside a run are already in
            // its size. Appending 30 to `{"a":[10,20]}` gives 2 + 4 + 2 + 1 + 5 + 2 = 16 bytes.
            total += plan.prefix.size() + 2 + (plan.segments.empty() ? 0 : qsizetype(plan.segments.size()) - 1);
            for (const Segment& segment : plan.segments)
                total += segment.size();
        }
    }

    StoreJson out;
    if (buffer.data_ptr().isMutable() && buffer.capacity() >= total) {
        buffer.resize(total);
        out.m_bytes = std::move(buffer);
    } else {
        // Room to grow, so the next commits of a growing store still fit.
        out.m_bytes.reserve(total + total / 8);
        out.m_bytes.resize(total);
    }
    out.m_members.reserve(qsizetype(plans.size()));
    // Stays valid because the buffer is not resized again; put() and putChar() check no bounds and
    // rely on `total` being exact.
    char* const base = out.m_bytes.data();
    qsizetype pos = 0;
    const auto put = [&](const char* data, qsizetype size) {
        std::memcpy(base + pos, data, size_t(size));
        pos += size;
    };
    const auto putChar = [&](char c) { base[pos++] = c; };

    putChar('{');
    for (size_t p = 0; p < plans.size(); ++p) {
        Plan& plan = plans[p];
        if (p > 0)
            putChar(',');
        Member member;
        member.value = plan.value;
        member.begin = pos;
        member.edited = plan.edited;
        member.before = plan.before;
        member.head = plan.head;
        member.tail = plan.tail;
        if (plan.reused) {
            const Member& old = *plan.reused;
            put(m_bytes.constData() + old.begin, old.end - old.begin);
            // Offsets count from the start of the whole buffer, so a member moves by as much as
            // those before it grew or shrank.
            const qsizetype shift = member.begin - old.begin;
            member.starts = old.starts;
            for (qsizetype& s : member.starts)
                s += shift;
        } else if (!plan.array) {
            put(plan.fresh.constData(), plan.fresh.size());
            wipe(plan.fresh);
        } else {
            put(plan.prefix.constData(), plan.prefix.size());
            putChar('[');
            member.starts.reserve(plan.value.toArray().size() + 1);
            for (size_t s = 0; s < plan.segments.size(); ++s) {
                Segment& segment = plan.segments[s];
                if (s > 0)
                    putChar(',');
                if (segment.old) {
                    const qsizetype from = segment.old->starts.at(segment.from);
                    // Taken before put() moves `pos`, as it maps the run's old place to its new
                    // one.
                    const qsizetype shift = pos - from;
                    for (qsizetype k = segment.from; k < segment.to; ++k)
                        member.starts.append(segment.old->starts.at(k) + shift);
                    put(m_bytes.constData() + from, segment.size());
                } else {
                    member.starts.append(pos);
                    put(segment.fresh.constData(), segment.fresh.size());
                    wipe(segment.fresh);
                }
            }
            putChar(']');
            // The closing entry lets Segment::size() treat the last element like the others; an
            // empty array has this entry alone.
            member.starts.append(pos);
        }
        member.end = pos;
        out.m_members.insert(plan.key, std::move(member));
    }
    putChar('}');
    Q_ASSERT(pos == total);
    return out;
}
