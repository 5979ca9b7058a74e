#include "groupui/reportdialog.h"

namespace {
ReportDialog::Watcher& watcher()
{
    static ReportDialog::Watcher w;
    return w;
}
}

void ReportDialog::setWatcher(Watcher w)
{
    watcher() = std::move(w);
}

void openReport(QMainWindow&, ChatClient&, QString kind, QString target, QString messageFrom, QString messageId)
{
    if (watcher()) {
        watcher()(kind, target, messageFrom, messageId);
        return;
    }
    // The dialog itself arrives with the moderation screens.
}
