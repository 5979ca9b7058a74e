#include "core/clock.h"

namespace {
std::function<qint64()>& source()
{
    static std::function<qint64()> s;
    return s;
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
}
