#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <functional>

// Every "now" of the client goes through here, so expiry, back-off and rate-limit logic can be
// tested with a settable time instead of sleeping.
namespace Clock {
qint64 nowMs();
inline qint64 nowSeconds() { return nowMs() / 1000; }
QDateTime nowUtc();
// An empty function restores the system clock.
void setSource(std::function<qint64()> msSinceEpoch);
}
