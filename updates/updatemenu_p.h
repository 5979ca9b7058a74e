#pragma once

#include "core/endpoint.h"

#include <QByteArray>
#include <QString>

class QMainWindow;

// The update menu as its tests reach it; not for other callers. What the product's menu uses
// comes from the build alone: no environment variable, setting or switch leads here.
namespace Updates {

struct MenuSetup {
    QString origin = Endpoint::updatesOrigin();
    // PEM; empty leaves the system trust store in charge.
    QByteArray pinnedCertificates = Endpoint::updatesCertificates();
    int firstCheckMs = 8000;
    int checkIntervalMs = 21600000;
    int transferTimeoutMs = 30000;
};

void installMenu(QMainWindow& window, const MenuSetup& setup);

// Read-only looks at the controller of a window the menu was installed on.
struct MenuProbe {
    static bool busy(const QMainWindow& window);
    static QString lastStatus(const QMainWindow& window);
};

} // namespace Updates
