/*
 * Drives the desktop's notification service over D-Bus, leaving replies to Notify to be handled
 * later from the event loop. post() sends the request, and once the reply brings the
 * notification's id, posted() stores it with its ticket. The signal handlers use that map to turn
 * a click into an activation and to forget what was closed. m_last holds the id the next Notify
 * asks to replace, with 0 meaning a new notification.
 */
#include "platform/logging.h"
#include "platform/notifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace SystemAlerts {
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

void logFailure(const char* what, const QDBusError& error)
{
    qCWarning(lcPlatform, "Notification %s failed: %s: %s", what, qPrintable(error.name()), qPrintable(error.message()));
}
}

Freedesktop::Freedesktop(const QDBusConnection& bus)
    : m_bus(bus)
{
}

void Freedesktop::prepare()
{
    if (!m_bus.isConnected())
        return;
    // Subscribed whether or not the service runs yet: a daemon that starts after us still
    // reports clicks on what we post once it is there.
    if (!m_connected) {
        m_connected = m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                    SLOT(actionInvoked(uint, QString)))
            && m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                             SLOT(notificationClosed(uint, uint)));
        if (!m_connected)
            logFailure("signal subscription", m_bus.lastError());
    }
    QDBusConnectionInterface* daemon = m_bus.interface();
    // A service that is only activatable counts too, since the bus starts it on the first call. A
    // failed lookup yields false or an empty list, which reads as unavailable.
    m_available = daemon
        && (daemon->isServiceRegistered(kService).value()
            || daemon->activatableServiceNames().value().contains(kService));
    if (!m_available)
        return;
    // Asked without waiting: the service may be this very process in a test, or slow to start.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    // m_markup changes only on a successful reply; after an error it keeps its former value. With
    // `this` as context, the callback cannot run once the object is gone.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<QStringList> reply = *done;
        if (reply.isError())
            logFailure("capability query", reply.error());
        else
            m_markup = reply.value().contains(QStringLiteral("body-markup"));
        // Deferred because the watcher is still emitting the signal that runs this code.
        done->deleteLater();
    });
}

// Shown notifications and the signal subscriptions stay as they are; clear() is what withdraws
// notifications.
void Freedesktop::disable() {}

void Freedesktop::clear()
{
    // The ids are copied out first because the map is emptied before the close requests go out.
    // The resulting NotificationClosed signals then find nothing to remove, and the zeroed m_last
    // makes the next post a new notification.
    const QList<uint> shown = m_tickets.keys();
    m_tickets.clear();
    m_last = 0;
    for (uint id : shown) {
        QDBusMessage close = call(QStringLiteral("CloseNotification"));
        close << id;
        m_bus.send(close);
    }
}

void Freedesktop::badge(int count)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage update = QDBusMessage::createSignal(QStringLiteral("/org/zendra/Zendra"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    // qint64 makes the count travel as a 64-bit D-Bus integer, which is the type launchers read. A
    // count of 3 sends count-visible true, 0 sends false.
    const QVariantMap properties{{QStringLiteral("count"), qint64(count)},
                                 {QStringLiteral("count-visible"), count > 0}};
    update << QStringLiteral("application://zendra.desktop") << properties;
    m_bus.send(update);
}

void Freedesktop::post(const QString& ticket, int)
{
    if (!m_bus.isConnected())
        return;
    // A daemon that reads markup would take a bare < or & as syntax, while one that does not would
    // show the escapes literally.
    const QString text = m_markup ? body().toHtmlEscaped() : body();
    QDBusMessage notify = call(QStringLiteral("Notify"));
    // The order and types must match Notify's signature: name, id to replace, icon, summary, body,
    // actions, hints, timeout. The "default" action is what makes a click report back, and -1
    // leaves the expiry to the daemon.
    notify << QStringLiteral("Zendra") << m_last << QString() << QStringLiteral("Zendra") << text
           << QStringList{QStringLiteral("default"), QString()}
           << QVariantMap{{QStringLiteral("category"), QStringLiteral("im.received")}} << -1;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify), this);
    // The ticket is captured by value, as the id it belongs to is known only when the reply
    // arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, ticket](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isError())
            logFailure("delivery", reply.error());
        else
            posted(reply.value(), ticket);
        done->deleteLater();
    });
}

// The newest notification stands alone: one the service did not replace in place is closed.
void Freedesktop::posted(uint id, const QString& ticket)
{
    // With 7 shown, a reply of 7 keeps the entry and only its ticket changes; a reply of 9 closes
    // 7 and leaves 9 alone. This also settles two quick posts that both went out with m_last 0 and
    // got separate ids.
    for (auto it = m_tickets.begin(); it != m_tickets.end();) {
        if (it.key() == id) {
            ++it;
            continue;
        }
        QDBusMessage close = call(QStringLiteral("CloseNotification"));
        close << it.key();
        m_bus.send(close);
        it = m_tickets.erase(it);
    }
    m_tickets.insert(id, ticket);
    m_last = id;
}

void Freedesktop::actionInvoked(uint id, const QString& action)
{
    // The subscription is not limited to our own notifications, so ids that are not in the map are
    // ignored.
    if (action == QLatin1String("default") && m_tickets.contains(id))
        activated(m_tickets.value(id));
}

// A closed notification cannot be replaced: the service would update nothing on screen.
void Freedesktop::notificationClosed(uint id, uint)
{
    m_tickets.remove(id);
    // An older notification closing must not reset the id of the newest one.
    if (id == m_last)
        m_last = 0;
}
}
