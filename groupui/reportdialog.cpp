/*
 * Takes one report from request to submission. A watcher, when set, receives the request instead;
 * otherwise a modal dialog is filled by a ReportForm, and the record it leaves goes to the client
 * after the form is gone.
 */
#include "groupui/reportdialog.h"

#include "core/chatclient.h"
#include "groupui/reportform.h"
#include "kit/surfaces.h"

#include <QDialog>
#include <QMainWindow>
#include <QUuid>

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

void openReport(QMainWindow& window, ChatClient& client, QString kind, QString target, QString messageFrom, QString messageId)
{
    if (watcher()) {
        watcher()(kind, target, messageFrom, messageId);
        return;
    }
    if (client.uid().isEmpty())
        return;
    QDialog dialog(&window);
    QJsonObject record;
    bool accepted = false;
    {
        // The form goes before the function returns, and its folder of copies with it, whichever
        // way the dialog ended.
        ReportForm form(dialog, client, kind, target, messageFrom, messageId);
        dialog.resize(600, 570);
        Surfaces::DialogLayout::prepare(dialog);
        // exec() runs an event loop, so the account can change while the dialog is open; a record
        // made under another uid is dropped even when accepted.
        accepted = dialog.exec() == QDialog::Accepted && client.uid() == form.ownUid();
        record = form.record();
    }
    if (accepted)
        client.submitReport(record, QUuid::createUuid().toString(QUuid::WithoutBraces));
}
