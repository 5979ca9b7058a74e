#pragma once

#include "core/refreshguard.h"

class QString;

// The send queues' share of ChatClient::Private: one send in flight per queue, private and group.
struct SendQueuePart {
    RefreshGuard m_sendRun;
    RefreshGuard m_groupSendRun;

    // False for the codes after which a queued entry is sent again later.
    static bool terminalSendError(const QString& code);

    void resetSendQueues()
    {
        m_sendRun.finish();
        m_groupSendRun.finish();
    }
};
