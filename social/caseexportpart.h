#pragma once

#include "social/caseexport.h"

#include <QList>

#include <memory>
#include <utility>

// Case exports' share of ChatClient::Private: the exports under way, so the session's end can
// discard their unfinished files.
struct CaseExportPart {
    QList<std::weak_ptr<CaseExport>> m_caseExports;

    // An export cut off here leaves its target as it was.
    void resetCaseExports()
    {
        for (const std::weak_ptr<CaseExport>& running : std::exchange(m_caseExports, {}))
            if (const std::shared_ptr<CaseExport> e = running.lock())
                e->discard();
    }
};
