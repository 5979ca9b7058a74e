#pragma once

#include "core/refreshguard.h"
#include "core/secrets.h"

#include <QByteArray>
#include <QList>

namespace CloudText {
enum class Restore;
}

// The cloud text archive's share of ChatClient::Private: the archive key while a kind remains to
// restore, one restore run per kind (private, group) and the grant run.
struct CloudArchivePart {
    QByteArray m_archiveKey;
    RefreshGuard m_cloudSyncRun[2];
    bool m_cloudRestoreDone[2] = {false, false};
    RefreshGuard m_cloudGrantRun;
    QList<CloudText::Restore> m_cloudReasons; // what the last restore page did with each item

    void resetCloudArchive()
    {
        wipe(m_archiveKey);
        for (RefreshGuard& run : m_cloudSyncRun)
            run.finish();
        m_cloudRestoreDone[0] = m_cloudRestoreDone[1] = false;
        m_cloudGrantRun.finish();
        m_cloudReasons.clear();
    }
};
