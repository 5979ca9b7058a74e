#pragma once

#include "platform/desktopopener.h"

#include <QList>
#include <QUrl>

// Stands in for the system opener while it lives: records every URL and answers `accepts`.
class RecordingOpener {
public:
    explicit RecordingOpener(bool accepts = true)
        : accepts(accepts)
    {
        DesktopOpener::setOpener([this](const QUrl& url) {
            opened.append(url);
            return this->accepts;
        });
    }
    ~RecordingOpener() { DesktopOpener::setOpener({}); }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    bool accepts;
    QList<QUrl> opened;
};
