#pragma once

#include "core/clock.h"

// Freezes the client's clock for the fixture's life; advance() moves it by hand.
class TestClock {
public:
    explicit TestClock(qint64 startMs = 1760000000000)
        : m_now(startMs)
    {
        Clock::setSource([this] { return m_now; });
    }
    ~TestClock() { Clock::setSource({}); }
    void advanceSeconds(qint64 s)
    {
        m_now += s * 1000;
        Clock::moved();
    }
    void setMs(qint64 ms)
    {
        m_now = ms;
        Clock::moved();
    }
    qint64 seconds() const { return m_now / 1000; }
    qint64 ms() const { return m_now; }

private:
    qint64 m_now;
};
