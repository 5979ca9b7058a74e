#pragma once

#include "core/refreshguard.h"

// The friend activity's share of ChatClient::Private: the contacts revision its rows must match,
// its page run, and the revisions this session gave up on.
struct FriendActivityPart {
    qint64 m_friendRevision = -1;
    RefreshGuard m_friendActivityRun;
    qint64 m_friendActivityDropped = -1; // the revision whose load passed the page bound in this session
    qint64 m_friendActivityMismatch = -1; // the revision at which a disagreeing answer last refreshed the lists

    void resetFriendActivity()
    {
        m_friendRevision = -1;
        m_friendActivityRun.finish();
        m_friendActivityDropped = -1;
        m_friendActivityMismatch = -1;
    }
};
