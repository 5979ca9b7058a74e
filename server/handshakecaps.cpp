/*
 * Keeps one mutex-guarded list of handshakes in order of arrival and does its counting by scanning
 * it. admit makes room first, then picks a lane and appends; finish takes an entry out by id. Shed
 * entries go back to the caller, which has to act on them, since nothing here touches a socket.
 */
#include "server/handshakecaps.h"

#include "server/addressshares.h"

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
    // At most one entry goes per cap and call: with a cap of 32 and 32 from this address, the
    // oldest leaves and the newcomer makes 32 again.
    if (fromThere >= m_perAddress) {
        AddressShares::reached("handshakes per address", from.toString());
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (m_entries.at(i).from == from) {
                shed->append(m_entries.takeAt(i));
                break;
            }
        }
    }
    if (!m_entries.isEmpty() && m_entries.size() >= m_overall) {
        AddressShares::reached("handshakes", QStringLiteral("all"));
        shed->append(m_entries.takeFirst());
    }

    // Counted after shedding, so a freed place already weighs in: loads 2, 1, 1 give lane 1.
    std::vector<int> load(size_t(qMax(lanes, 1)), 0);
    for (const Entry& other : std::as_const(m_entries))
        if (other.lane < int(load.size()))
            ++load[size_t(other.lane)];
    // Ties go to the lowest lane: a thread that has just worked is quicker to wake than one that
    // has slept.
    int lane = 0;
    for (int candidate = 1; candidate < int(load.size()); ++candidate)
        if (load[size_t(candidate)] < load[size_t(lane)])
            lane = candidate;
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
