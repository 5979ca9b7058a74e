/*
 * Answers what state the application is in and passes its changes on to listeners. A state given
 * to set() wins in current() until a change of the application's own is forwarded; with no such
 * state and no QGuiApplication, current() reports active.
 */
#include "platform/appstate.h"

#include <QGuiApplication>

#include <optional>

namespace AppState {
namespace {
std::optional<Qt::ApplicationState>& overridden()
{
    static std::optional<Qt::ApplicationState> state;
    return state;
}
}

Watch& watch()
{
    static Watch instance;
    static bool forwarding = false;
    // Made before the application, it starts forwarding once there is one.
    if (!forwarding) {
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            forwarding = true;
            QObject::connect(app, &QGuiApplication::applicationStateChanged, &instance, [](Qt::ApplicationState state) {
                // The override goes first, so that listeners asking current() get the new state.
                overridden().reset();
                emit instance.changed(state);
            });
        }
    }
    return instance;
}

Qt::ApplicationState current()
{
    if (overridden())
        return *overridden();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QGuiApplication::applicationState();
    return Qt::ApplicationActive;
}

void set(Qt::ApplicationState state)
{
    overridden() = state;
    emit watch().changed(state);
}

} // namespace AppState
