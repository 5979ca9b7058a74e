#pragma once

#include <QByteArray>
#include <QString>

class QMainWindow;

// Signed self-updates as the process entry sees them.
namespace Updates {
// Called before any window exists: starts a staged newer version; true when it came up.
bool launchSelected();
// Verifies a release, extracts its package into the release's version slot and records it as
// pending; empty on success, else the error text. Safe on a worker thread.
QString stage(const QByteArray& envelope, const QString& packagePath);
// Stages the release of a local signed manifest with the package beside it; empty on success,
// else the error text.
QString stageLocal(const QString& manifestPath);
// The build number and the versions of the active, pending and previous releases as compact
// JSON, with "lastFailure" only when one is stored.
QByteArray statusJson();
// The software-update menu and its background controller on the window.
void installMenu(QMainWindow& window);
// Completes the start handshake of a process started by the launcher; nothing otherwise.
void ready();
}
