#include "server/handshakecaps.h"

#include <QMutexLocker>

#include <vector>

void HandshakeCaps::setLimits(int perAddress, int overall)
{
    const QMutexLocker lock(&m_mutex);
    m_perAddress = perAddress;
    m_overall = overall;
}

int HandshakeCaps::admit(quint64 id, const QHostAddress& from, int lanes, QList<Entry>* shed)
{
    const QMutexLocker lock(&m_mutex);
    int fromThere = 0;
    for (const Entry& other : std::as_const(m_entries))
        fromThere += other.from == from ? 1 : 0;
    if (fromThere >= m_perAddress) {
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (m_entries.at(i).from == from) {
                shed->append(m_entries.takeAt(i));
                break;
            }
        }
    }
    if (!m_entries.isEmpty() && m_entries.size() >= m_overall)
        shed->append(m_entries.takeFirst());

    std::vector<int> load(size_t(qMax(lanes, 1)), 0);
    for (const Entry& other : std::as_const(m_entries))
        if (other.lane < int(load.size()))
            ++load[size_t(other.lane)];
    int lane = m_nextLane % int(load.size());
    for (int i = 1; i < int(load.size()); ++i) {
        const int candidate = (m_nextLane + i) % int(load.size());
        if (load[size_t(candidate)] < load[size_t(lane)])
            lane = candidate;
    }
    m_nextLane = (lane + 1) % int(load.size());
    m_entries.append({id, from, lane});
    return lane;
}

bool HandshakeCaps::finish(quint64 id)
{
    const QMutexLocker lock(&m_mutex);
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).id == id) {
            m_entries.removeAt(i);
            return true;
        }
    }
    return false;
}

int HandshakeCaps::underWay() const
{
    const QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}
