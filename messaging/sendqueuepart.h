#pragma once

#include "core/refreshguard.h"

// The send queues' share of ChatClient::Private: one send in flight per queue, private and group.
struct SendQueuePart {
    RefreshGuard m_sendRun;
    RefreshGuard m_groupSendRun;

    void resetSendQueues()
    {
        m_sendRun.finish();
        m_groupSendRun.finish();
    }
};
