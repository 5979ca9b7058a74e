#include "server/addressshares.h"

#include "server/logging.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>

namespace {
constexpr qint64 kQuietMs = 60 * 1000;
constexpr int kRemembered = 4096; // owners kept before every quiet one is forgotten
}

namespace AddressShares {

QString owner(const QString& address)
{
    const QHostAddress parsed(address);
    if (parsed.isNull())
        return address;
    bool mapped = false;
    const quint32 v4 = parsed.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4).toString();
    // fe80::/64 is every link's own: its hosts are neighbours, not one site.
    if (parsed.isLinkLocal())
        return QHostAddress(parsed.toIPv6Address()).toString();
    Q_IPV6ADDR bytes = parsed.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

void reached(const char* share, const QString& who)
{
    static QMutex mutex;
    static QHash<QString, qint64> lastLogged;
    static QElapsedTimer clock;
    const QMutexLocker lock(&mutex);
    if (!clock.isValid())
        clock.start();
    const qint64 now = clock.elapsed();
    const QString key = QLatin1String(share) + u'\n' + who;
    const auto it = lastLogged.constFind(key);
    if (it != lastLogged.cend() && *it + kQuietMs > now)
        return;
    if (lastLogged.size() >= kRemembered)
        lastLogged.removeIf([now](const auto& entry) { return entry.value() + kQuietMs <= now; });
    if (lastLogged.size() >= kRemembered)
        lastLogged.clear(); // a flood from that many owners: a line too many beats a table that grows
    lastLogged.insert(key, now);
    qCInfo(lcServer).noquote() << "share reached:" << share << '(' + who + ')';
}

} // namespace AddressShares
