#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>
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
// A settable source was moved by hand: waits for a moment of this clock measure again.
void moved();
// Calls `f` at `whenMs` on this clock (at once when that has passed), also when the source moves
// there by hand; a later call on the same timer replaces the earlier one, a negative time stops it.
class Alarm : public QObject {
    Q_OBJECT
public:
    Alarm(QObject* parent, std::function<void()> f);
    void setAt(qint64 whenMs);
    // Fires when the time has come, else waits again for what is left.
    void recheck();

private:

    QTimer* m_timer;
    std::function<void()> m_f;
    qint64 m_when = -1;
};
}
