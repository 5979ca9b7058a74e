/*
 * Turns the show and resize events of one widget into a callback that runs when the width changes
 * sides of kCompactBelow.
 */
#include "kit/compact.h"

#include <QEvent>
#include <QTimer>

namespace Compact {

WidthMonitor::WidthMonitor(QWidget& widget, std::function<void(bool)> callback)
    : QObject(&widget)
    , m_widget(widget)
    , m_callback(std::move(callback))
{
    widget.installEventFilter(this);
    // A window that is never resized or shown again still gets its first decision.
    QTimer::singleShot(0, this, [this] { evaluate(); });
}

WidthMonitor::~WidthMonitor() = default;

bool WidthMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_widget && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
        evaluate();
    return false;
}

void WidthMonitor::evaluate()
{
    const int compact = m_widget.width() < kCompactBelow ? 1 : 0;
    // The initial -1 matches neither state, so the first evaluation reports; after that 650 to 690
    // is silent, while 690 to 700 reports false.
    if (compact == m_last)
        return;
    m_last = compact;
    m_callback(compact == 1);
}

}
