#pragma once

#include <QCoreApplication>
#include <QEvent>

// Lets what was posted or set to run at once (zero-delay timers, queued calls, deferred deletes)
// run, and what that posts in turn, so that what did not happen can be told from what did not
// happen yet. Anything waiting on a socket or a real timer is not covered: wait for it instead.
inline void runPosted()
{
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}
