#pragma once

#include <QObject>

// The application's state (active, inactive, hidden, suspended) with its changes. Hidden and
// suspended never happen under the offscreen platform, so tests set the state here. GUI thread only.
namespace AppState {

class Watch : public QObject {
    Q_OBJECT
signals:
    void changed(Qt::ApplicationState state);
};

Qt::ApplicationState current();
// The process-wide watch; forwards the application's own changes once a QGuiApplication exists.
Watch& watch();
// Test seam: as if the system changed the state.
void set(Qt::ApplicationState state);

} // namespace AppState
