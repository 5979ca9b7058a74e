#pragma once

#include "core/refreshguard.h"

#include <QJsonObject>
#include <QString>

// Receipts, status and typing's share of ChatClient::Private: the conversation on screen, who
// types there, and one run of each signal request.
struct SignalsPart {
    RefreshGuard m_receiptsRun;
    RefreshGuard m_statusBatchRun;
    RefreshGuard m_typingPollRun;
    bool m_readingGroup = false;
    QString m_readingId;
    QJsonObject m_typingUsers;
    qint64 m_lastTypingStart = 0;
    qint64 m_statusCursor = 0;

    void resetSignals()
    {
        m_receiptsRun.finish();
        m_statusBatchRun.finish();
        m_typingPollRun.finish();
        m_readingGroup = false;
        m_readingId.clear();
        m_typingUsers = {};
        m_lastTypingStart = 0;
        m_statusCursor = 0;
    }
};
