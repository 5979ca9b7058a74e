/*
 * Holds back the first lines of connections so that those from one address run in accept order. A
 * connection enters with accepted(), and ready() either runs its line at once or stores it until
 * drain() finds it at the front. Departures and the timer remove silent connections ahead of held
 * lines and then drain again. The queues, the id index and the held counts describe the same
 * entries, so they have to change together, and before a callback runs, since callbacks may call
 * back in.
 */
#include "server/acceptorder.h"

#include <limits>

AcceptOrder::AcceptOrder(QObject* parent)
    : QObject(parent)
{
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AcceptOrder::onTimeout);
}

void AcceptOrder::accepted(quint64 id, const QString& address)
{
    m_lines[address].push_back({id, {}, 0});
    m_addressOf.insert(id, address);
}

void AcceptOrder::ready(quint64 id, std::function<void()> run)
{
    const auto at = m_addressOf.constFind(id);
    if (at == m_addressOf.cend())
        return run(); // passed over, or never in the order
    // A copy, because removing the id from the index below would end the life of the string the
    // iterator points to.
    const QString address = *at;
    Line& line = m_lines[address];
    if (line.front().id == id) {
        line.pop_front();
        m_addressOf.remove(id);
        if (line.empty())
            m_lines.remove(address);
        run();
        return drain(address);
    }
    // Someone accepted earlier is still silent, so the line is kept in its place with its arrival
    // time, from which the wait is counted.
    for (Entry& entry : line) {
        if (entry.id == id) {
            entry.run = std::move(run);
            entry.arrived = m_clock.elapsed();
            ++m_held[address];
            break;
        }
    }
    // A running timer was set for a line that arrived earlier and so fires first; onTimeout() then
    // arms it for the rest.
    if (!m_timer.isActive())
        arm();
}

void AcceptOrder::leave(quint64 id)
{
    const auto at = m_addressOf.constFind(id);
    if (at == m_addressOf.cend())
        return;
    const QString address = *at;
    m_addressOf.erase(at);
    Line& line = m_lines[address];
    for (auto it = line.begin(); it != line.end(); ++it) {
        if (it->id == id) {
            if (it->run && --m_held[address] == 0)
                m_held.remove(address);
            // Only a departure from the front can free the lines behind it; elsewhere an earlier
            // silent connection still blocks them.
            const bool first = it == line.begin();
            line.erase(it);
            if (line.empty())
                m_lines.remove(address);
            else if (first)
                drain(address);
            return;
        }
    }
}

int AcceptOrder::held() const
{
    int n = 0;
    for (const int count : m_held)
        n += count;
    return n;
}

void AcceptOrder::clear()
{
    m_lines.clear();
    m_addressOf.clear();
    m_held.clear();
    m_timer.stop();
}

// Runs the held lines at the front, in order. A line run may make or end connections: nothing is
// kept across a run.
void AcceptOrder::drain(const QString& address)
{
    for (;;) {
        const auto it = m_lines.find(address);
        if (it == m_lines.end() || !it->front().run)
            return;
        // The entry is moved out and all the bookkeeping finished before its callback runs, and
        // the address is looked up afresh on the next round.
        Entry entry = std::move(it->front());
        it->pop_front();
        if (it->empty())
            m_lines.erase(it);
        m_addressOf.remove(entry.id);
        if (--m_held[address] == 0)
            m_held.remove(address);
        entry.run();
    }
}

void AcceptOrder::arm()
{
    qint64 oldest = std::numeric_limits<qint64>::max();
    for (auto held = m_held.cbegin(); held != m_held.cend(); ++held)
        for (const Entry& entry : m_lines.value(held.key()))
            if (entry.run)
                oldest = std::min(oldest, entry.arrived);
    if (oldest == std::numeric_limits<qint64>::max())
        return m_timer.stop();
    // A line that arrived at 1000 and is seen at 1100 leaves 150 ms to wait; an overdue one gives
    // 0.
    m_timer.start(int(std::max<qint64>(0, oldest + kWaitMs - m_clock.elapsed())));
}

// Of each address whose longest-held line has waited enough, the silent connections ahead of it
// are passed over.
void AcceptOrder::onTimeout()
{
    const qint64 now = m_clock.elapsed();
    const QStringList addresses = m_held.keys();
    for (const QString& address : addresses) {
        for (;;) {
            const auto it = m_lines.find(address);
            if (it == m_lines.end())
                break;
            Line& line = *it;
            auto longest = line.end();
            for (auto e = line.begin(); e != line.end(); ++e)
                if (e->run && (longest == line.end() || e->arrived < longest->arrived))
                    longest = e;
            if (longest == line.end() || longest->arrived + kWaitMs > now)
                break;
            // Held lines ahead of the longest-held one stay. With A silent, B held since 100, C
            // silent and D held since 50, A and C are dropped and B still runs before D.
            Line kept;
            bool reached = false;
            for (Entry& entry : line) {
                reached = reached || &entry == &*longest;
                if (!reached && !entry.run) {
                    m_addressOf.remove(entry.id);
                    ++m_passedOver;
                    continue;
                }
                kept.push_back(std::move(entry));
            }
            line.swap(kept);
            drain(address);
        }
    }
    arm();
}
