#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

// System notifications of new messages and the launcher's unread badge, behind one small backend
// interface: the desktop's notification service over D-Bus, a recording backend for tests, and a
// no-op where there is no session bus. GUI thread only.
//
// A notification carries a fixed text and no message content or names: what shows on a locked
// screen or in a notification history must not leak a conversation.
namespace SystemAlerts {

class Backend {
public:
    virtual ~Backend() = default;
    // Readies the service for posting; called again whenever alerts may have lapsed.
    virtual void prepare() = 0;
    virtual void disable() = 0;
    // Withdraws every notification this process posted that is still shown.
    virtual void clear() = 0;
    // The unread count on the launcher entry; 0 hides it.
    virtual void badge(int count) = 0;
    // Shows the new-message notification, replacing the previous one; a click hands `ticket` to
    // the activation handler.
    virtual void post(const QString& ticket, int badge) = 0;
};

void prepare();
void disable();
void clear();
void badge(int count);
void post(const QString& ticket, int badge);

// The notification's text in the interface language in effect now.
QString body();

// Where a click on a notification goes; the bridge installs it.
using ActivationHandler = void (*)(const QString& ticket);
void setActivationHandler(ActivationHandler handler);
void activated(const QString& ticket);

// The backend in use: the one installed, else the D-Bus one on the session bus, else a no-op.
Backend& backend();
// Test seam: replaces the backend; nullptr returns to the session bus's.
void install(std::unique_ptr<Backend> replacement);

// Remembers every call, with the body as it read at posting time.
class Recording : public Backend {
public:
    struct Call {
        QString name; // "prepare", "disable", "clear", "badge", "post"
        int number = 0;
        QString ticket;
        QString body;

        Call() = default;
        Call(QString name, int number = 0, QString ticket = {}, QString body = {})
            : name(std::move(name)), number(number), ticket(std::move(ticket)), body(std::move(body))
        {
        }
        bool operator==(const Call&) const = default;
    };
    QList<Call> calls;

    void prepare() override;
    void disable() override;
    void clear() override;
    void badge(int count) override;
    void post(const QString& ticket, int badge) override;
};

// org.freedesktop.Notifications, and the com.canonical.Unity.LauncherEntry signal for the badge
// (Qt 6.4 has no badge of its own). A missing service is never an error for the caller: calls go
// out asynchronously and failures are logged with the D-Bus error's name.
class Freedesktop : public QObject, public Backend {
    Q_OBJECT
public:
    explicit Freedesktop(const QDBusConnection& bus);

    void prepare() override;
    void disable() override;
    void clear() override;
    void badge(int count) override;
    void post(const QString& ticket, int badge) override;

    // Whether the last prepare found the service registered or activatable.
    bool serviceAvailable() const { return m_available; }

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    void posted(uint id, const QString& ticket);

    QDBusConnection m_bus;
    bool m_connected = false;
    bool m_available = false;
    bool m_markup = false; // the daemon reads markup in bodies, so plain text must be escaped
    uint m_last = 0;
    QHash<uint, QString> m_tickets; // shown notifications and the ticket each opens
};
}
