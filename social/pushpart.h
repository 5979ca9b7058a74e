#pragma once

#include "core/refreshguard.h"

#include <QJsonObject>

// Push registration's share of ChatClient::Private: what this device asked for, what the server
// last confirmed, and the one request under way.
struct PushPart {
    QJsonObject m_wantedPush;
    QJsonObject m_registeredPush;
    QJsonObject m_sentPushSettings;
    RefreshGuard m_pushRun;
    bool m_pushUnregister = false;
    bool m_pushDisabled = false;
    qint64 m_pushRetryAt = 0;

    // The next session registers anew: the server may have dropped or kept the old token.
    void resetPush()
    {
        m_wantedPush = {};
        m_registeredPush = {};
        m_sentPushSettings = {};
        m_pushRun.finish();
        m_pushUnregister = m_pushDisabled = false;
        m_pushRetryAt = 0;
    }
};
