/*
 * Serves the current time from a replaceable source and runs callbacks once it reaches a set
 * moment. Alarms join a shared list when built; moved() rechecks those still alive, and each
 * alarm's own timer leads to the same recheck().
 */
#include "core/clock.h"

#include <QList>
#include <QPointer>

#include <algorithm>

namespace {
std::function<qint64()>& source()
{
    static std::function<qint64()> s;
    return s;
}

QList<QPointer<Clock::Alarm>>& alarms()
{
    static QList<QPointer<Clock::Alarm>> a;
    return a;
}
}

namespace Clock {
qint64 nowMs()
{
    const auto& s = source();
    return s ? s() : QDateTime::currentMSecsSinceEpoch();
}

QDateTime nowUtc()
{
    return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC);
}

void setSource(std::function<qint64()> msSinceEpoch)
{
    source() = std::move(msSinceEpoch);
}

void moved()
{
    alarms().removeAll(nullptr);
    // Walks a copy, since a callback may create alarms and so change the list.
    for (const QPointer<Alarm>& alarm : QList(alarms()))
        if (alarm)
            alarm->recheck();
}

Alarm::Alarm(QObject* parent, std::function<void()> f)
    : QObject(parent)
    , m_timer(new QTimer(this))
    , m_f(std::move(f))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &Alarm::recheck);
    alarms().append(this);
}

void Alarm::setAt(qint64 whenMs)
{
    m_when = whenMs;
    m_timer->stop();
    if (whenMs < 0)
        return;
    constexpr qint64 kLongestWait = 60 * 60 * 1000; // then looks again
    // With three hours left this waits one hour and recheck() sets the rest; a past moment gives
    // 0.
    m_timer->start(int(std::clamp<qint64>(whenMs - nowMs(), 0, kLongestWait)));
}

// A real timer may wake early on its own clock, or far later than a settable one says.
void Alarm::recheck()
{
    if (m_when < 0)
        return;
    if (nowMs() < m_when)
        return setAt(m_when);
    // Cleared before the call, so the callback can set the alarm anew.
    m_when = -1;
    m_f();
}
}
