#pragma once

#include "core/refreshguard.h"

// The withdrawal log's share of ChatClient::Private: its page run, and whether this session has
// read it (the visible history waits for that).
struct RecallsPart {
    bool m_recallsLoaded = false;
    RefreshGuard m_recallsRun;

    void resetRecalls()
    {
        m_recallsLoaded = false;
        m_recallsRun.finish();
    }
};
