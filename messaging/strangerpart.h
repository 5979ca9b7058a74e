#pragma once

#include "core/refreshguard.h"

// Message requests from strangers' share of ChatClient::Private: the inbox read and whether it is
// in, and the one request this device sends at a time.
struct StrangerPart {
    RefreshGuard m_strangerInboxRun;
    RefreshGuard m_strangerSendRun;
    bool m_strangerInboxLoaded = false;

    void resetStrangers()
    {
        m_strangerInboxRun.finish();
        m_strangerSendRun.finish();
        m_strangerInboxLoaded = false;
    }
};
