#pragma once

#include <QtGlobal>

// One run of a background refresh at a time. A start while one is under way is dropped: that
// run's end brings the state up to date. A change that a reply under way may predate moves the
// generation; the run that finds it moved lets go and begins again.
class RefreshGuard {
public:
    bool inFlight() const { return m_inFlight; }
    // False while a run is under way.
    bool begin()
    {
        if (m_inFlight)
            return false;
        m_inFlight = true;
        return true;
    }
    // Every failure path and the session reset end a run, whether or not one is under way.
    void finish() { m_inFlight = false; }

    // Read when a run asks the server, and handed back with its reply.
    qint64 generation() const { return m_generation; }
    void invalidate() { ++m_generation; }
    // True when the generation moved since `read`: the run is over and the caller begins again.
    bool restartDue(qint64 read)
    {
        if (read == m_generation)
            return false;
        m_inFlight = false;
        return true;
    }

private:
    bool m_inFlight = false;
    qint64 m_generation = 0;
};
