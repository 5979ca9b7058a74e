#pragma once

#include "core/refreshguard.h"

#include <QHash>
#include <QString>

// The avatar exchange's share of ChatClient::Private: the poll under way, and until when each
// version asked for is not asked for again (core-clock seconds).
struct AvatarPart {
    RefreshGuard m_avatarPollRun;
    QHash<QString, qint64> m_avatarRequestTimes;

    void resetAvatars()
    {
        m_avatarPollRun.finish();
        m_avatarRequestTimes.clear();
    }
};
