/*
 * Keeps a sliding one-hour list of registration times per owner in an object that lives in the
 * state's derived slots. retryAfter() asks and records nothing; registered() counts, so a caller
 * needs both, in that order.
 */
#include "server/signuplimits.h"

#include "server/state.h"

SignupLimits& SignupLimits::of(ServerState& state)
{
    return state.derived<SignupLimits>(QStringLiteral("signupLimits"));
}

void SignupLimits::prune(const QString& owner, qint64 nowSeconds)
{
    // At 10000 a time of 6400 has aged out and 6401 still counts.
    const auto it = m_times.find(owner);
    if (it == m_times.end())
        return;
    while (!it->isEmpty() && it->first() <= nowSeconds - kWindowSeconds)
        it->removeFirst();
    if (it->isEmpty())
        m_times.erase(it);
}

qint64 SignupLimits::retryAfter(const QString& owner, qint64 nowSeconds)
{
    prune(owner, nowSeconds);
    // With 20 allowed and 20 held, the oldest from 5000, a call at 8000 gives 600.
    const QList<qint64> times = m_times.value(owner);
    if (times.size() < m_perHour)
        return 0;
    // One more fits once the registration that made the count reach the limit ages out.
    return qMax<qint64>(1, times.at(times.size() - m_perHour) + kWindowSeconds - nowSeconds);
}

void SignupLimits::registered(const QString& owner, qint64 nowSeconds)
{
    if (m_times.size() > kPruneAbove)
        m_times.removeIf([nowSeconds](const auto& entry) { return entry.value().last() <= nowSeconds - kWindowSeconds; });
    prune(owner, nowSeconds);
    QList<qint64>& times = m_times[owner];
    times.append(nowSeconds);
    while (times.size() > m_perHour)
        times.removeFirst();
}
