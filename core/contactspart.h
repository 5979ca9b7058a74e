#pragma once

#include "core/refreshguard.h"

// The contacts' share of ChatClient::Private: the refresh cascade under way, and whether this
// session's contacts reply is in (the lists and the history wait for it).
struct ContactsPart {
    bool m_contactsLoaded = false;
    RefreshGuard m_contactsRefreshRun;

    void resetContacts()
    {
        m_contactsLoaded = false;
        m_contactsRefreshRun.finish();
    }
};
