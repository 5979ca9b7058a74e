#pragma once

#include <QString>

#include <functional>

class ChatClient;
class QMainWindow;

// The modal abuse-report dialog over the main window; returns when it closes. `kind` is "user"
// (target: a peer uid) or "group" (target: a group id); the message named by `messageFrom` and
// `messageId` is offered as evidence.
void openReport(QMainWindow& window, ChatClient& client, QString kind, QString target, QString messageFrom,
                QString messageId);

namespace ReportDialog {
using Watcher = std::function<void(const QString& kind, const QString& target, const QString& messageFrom,
                                   const QString& messageId)>;
// While set, openReport hands its request here instead of opening the dialog; tests see what
// would have been reported. An empty function restores the dialog.
void setWatcher(Watcher watcher);
}
