#pragma once

#include "core/refreshguard.h"

// The groups' share of ChatClient::Private: the list's refresh and whether it is in.
struct GroupPart {
    RefreshGuard m_groupsRun;
    bool m_groupsLoaded = false;

    void resetGroups()
    {
        m_groupsRun.finish();
        m_groupsLoaded = false;
    }
};
