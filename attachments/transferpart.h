#pragma once

#include "core/refreshguard.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QSet>
#include <QString>

#include <functional>
#include <utility>

// The transfer engine's and the media relay's share of ChatClient::Private: what a session holds
// of them in memory only. The pump, the relay's two ends and the group file list use these.
struct TransferPart {
    RefreshGuard m_mediaPollRun;
    QSet<QString> m_relayReceiving;
    QHash<QString, qint64> m_relaySendDeadlines; // core-clock ms
    QHash<QString, int> m_relaySendRetries;
    QHash<QString, int> m_relayReceiveRetries;
    // Tests read the receiver's re-run delays as values: the delay actually waited for a requested one.
    std::function<int(int)> m_relayRerunDelay;
    // Tests hold the pool thread's read of a put's chunk here, to order it against the spool.
    std::function<void()> m_relayPrefetchGate;
    std::function<void()> m_stageWorkerStop;
    QString m_transferCursor;
    QHash<QString, qint64> m_transferBackoffs; // core-clock ms
    bool m_transferPumpBusy = false;
    // Records whose last write changed only progress, and when the oldest of them was written
    // (core-clock ms, 0: none).
    QHash<QString, QJsonObject> m_transferProgress;
    qint64 m_transferProgressSince = 0;
    QHash<QString, QJsonArray> m_groupFileCache;
    QSet<QString> m_groupFileRuns;
    // A stored upload waits for its message to leave the send queue: the next change of the
    // store (the send's outcome among them) runs the pump, rather than the next poll tick.
    bool m_publicationAwaited = false;
    QMetaObject::Connection m_publicationWake;

    // The session's end: stops the chunk worker (its unfinished output goes) and forgets every
    // flow, deadline and cache. Progress held in memory is lost, so the session reset writes it
    // first, while the store is open. The tests' delay hook stays.
    void resetTransfers()
    {
        if (m_stageWorkerStop)
            std::exchange(m_stageWorkerStop, nullptr)();
        m_mediaPollRun.finish();
        m_relayReceiving.clear();
        m_relaySendDeadlines.clear();
        m_relaySendRetries.clear();
        m_relayReceiveRetries.clear();
        m_transferCursor.clear();
        m_transferBackoffs.clear();
        m_transferPumpBusy = false;
        m_transferProgress.clear();
        m_transferProgressSince = 0;
        m_groupFileCache.clear();
        m_groupFileRuns.clear();
        m_publicationAwaited = false;
    }
};
