#pragma once

#include <QtGlobal>

#include <utility>

// One run of a background refresh at a time. A start while one is under way is turned away but
// remembered: the run's reply may predate what that caller wanted to see, so a run that ends
// well begins once more. Starts turned away during one run make one more run, not a queue. A
// change that a reply under way may predate moves the generation; the run that finds it moved
// lets go and begins again.
class RefreshGuard {
public:
    bool inFlight() const { return m_inFlight; }
    // False while a run is under way.
    bool begin()
    {
        if (m_inFlight) {
            m_again = true;
            return false;
        }
        m_inFlight = true;
        return true;
    }
    // Every failure path and the session reset end a run, whether or not one is under way; they
    // forget a start turned away meanwhile. True when one was: a run that ended well begins again.
    bool finish()
    {
        m_inFlight = false;
        return std::exchange(m_again, false);
    }

    // Read when a run asks the server, and handed back with its reply.
    qint64 generation() const { return m_generation; }
    void invalidate() { ++m_generation; }
    // True when the generation moved since `read`: the run is over and the caller begins again.
    bool restartDue(qint64 read)
    {
        if (read == m_generation)
            return false;
        m_inFlight = false;
        m_again = false;
        return true;
    }

private:
    bool m_inFlight = false;
    bool m_again = false;
    qint64 m_generation = 0;
};
