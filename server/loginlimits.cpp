/*
 * Keeps times of failed sign-ins under three kinds of key in one table: account with address,
 * address alone and account alone. The public calls build the keys and the private ones count on a
 * single key. A caller asks retryAfter() before checking a password and then reports the outcome
 * with failed() or succeeded().
 */
#include "server/loginlimits.h"

void LoginLimits::prune(const QString& key, qint64 nowSeconds)
{
    const auto it = m_failures.find(key);
    if (it == m_failures.end())
        return;
    QList<qint64>& times = it.value();
    // Times are appended in order, so the aged ones are at the front. A failure at 1000 stops
    // counting at 1300. Emptied keys are removed, which the last() call in failed() depends on.
    while (!times.isEmpty() && times.first() <= nowSeconds - kWindowSeconds)
        times.removeFirst();
    if (times.isEmpty())
        m_failures.erase(it);
}

qint64 LoginLimits::retryAfter(const QString& key, int maxFailures, qint64 nowSeconds)
{
    prune(key, nowSeconds);
    const QList<qint64> times = m_failures.value(key);
    if (times.size() < maxFailures)
        return 0;
    // Once the failure that makes the count reach the limit ages out, one more try fits.
    return qMax<qint64>(1, times.at(times.size() - maxFailures) + kWindowSeconds - nowSeconds);
}

void LoginLimits::failed(const QString& key, qint64 nowSeconds)
{
    // Guessed names are keys too: keep the table from growing with them.
    if (m_failures.size() > kPruneAbove) {
        // The newest time is enough to judge a key: once it has aged out, so have the others.
        for (auto it = m_failures.begin(); it != m_failures.end();) {
            if (it.value().last() <= nowSeconds - kWindowSeconds)
                it = m_failures.erase(it);
            else
                ++it;
        }
    }
    prune(key, nowSeconds);
    QList<qint64>& times = m_failures[key];
    times.append(nowSeconds);
    // Only the newest failures decide; older ones need not be kept.
    while (times.size() > kMaxPerAccount)
        times.removeFirst();
}

namespace {
QString pairKey(const QString& account, const QString& address)
{
    return account + u'@' + address;
}
QString addressKey(const QString& address)
{
    return QStringLiteral("address:") + address;
}
}

// The longest wait wins. An address that signed in to this account before skips the account-wide
// count, but not the other two.
qint64 LoginLimits::retryAfter(const QString& account, const QString& address, qint64 nowSeconds)
{
    qint64 wait = retryAfter(pairKey(account, address), kMaxPerAccountAndAddress, nowSeconds);
    if (!address.isEmpty())
        wait = qMax(wait, retryAfter(addressKey(address), kMaxPerAddress, nowSeconds));
    if (address.isEmpty() || !m_known.value(account).contains(address))
        wait = qMax(wait, retryAfter(account, kMaxPerAccount, nowSeconds));
    return wait;
}

void LoginLimits::failed(const QString& account, const QString& address, qint64 nowSeconds)
{
    failed(pairKey(account, address), nowSeconds);
    failed(account, nowSeconds);
    if (!address.isEmpty())
        failed(addressKey(address), nowSeconds);
}

void LoginLimits::succeeded(const QString& account, const QString& address)
{
    // Only the count of this account and address is cleared. The address keeps its failures on
    // other names, so one good sign-in does not start its count afresh.
    m_failures.remove(pairKey(account, address));
    if (address.isEmpty())
        return;
    QStringList& known = m_known[account];
    // Removed and appended again, so the list has no duplicates and stays in order of last use; a
    // ninth address pushes out the one unused for longest.
    known.removeAll(address);
    known.append(address);
    while (known.size() > kKnownAddresses)
        known.removeFirst();
}
