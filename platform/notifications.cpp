/*
 * Forwards the free alert calls to one process-wide backend held in a function-local static. The
 * first call that finds none picks it by whether the session bus is connected, and that choice
 * stays until install() replaces it. Clicks travel the other way, from a backend through
 * activated() to the handler.
 */
#include "platform/notifications.h"

#include <QCoreApplication>

namespace SystemAlerts {
namespace {
class Silent : public Backend {
public:
    void prepare() override {}
    void disable() override {}
    void clear() override {}
    void badge(int) override {}
    void post(const QString&, int) override {}
};

std::unique_ptr<Backend>& installed()
{
    static std::unique_ptr<Backend> backend;
    return backend;
}

ActivationHandler handler = nullptr;
}

Backend& backend()
{
    std::unique_ptr<Backend>& current = installed();
    if (!current) {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected())
            current = std::make_unique<Freedesktop>(bus);
        else
            current = std::make_unique<Silent>();
    }
    return *current;
}

void install(std::unique_ptr<Backend> replacement)
{
    // Destroys the previous backend, so a reference obtained from backend() must not outlive this
    // call. After nullptr the next alert call looks at the bus again.
    installed() = std::move(replacement);
}

void prepare()
{
    backend().prepare();
}

void disable()
{
    backend().disable();
}

void clear()
{
    backend().clear();
}

void badge(int count)
{
    backend().badge(count);
}

void post(const QString& ticket, int badge)
{
    backend().post(ticket, badge);
}

QString body()
{
    return QCoreApplication::translate("Notifications", "你有新消息");
}

void setActivationHandler(ActivationHandler next)
{
    handler = next;
}

void activated(const QString& ticket)
{
    // A click that arrives while no handler is set is dropped.
    if (handler)
        handler(ticket);
}

void Recording::prepare()
{
    calls.append(Call(QStringLiteral("prepare")));
}

void Recording::disable()
{
    calls.append(Call(QStringLiteral("disable")));
}

void Recording::clear()
{
    calls.append(Call(QStringLiteral("clear")));
}

void Recording::badge(int count)
{
    calls.append(Call(QStringLiteral("badge"), count));
}

void Recording::post(const QString& ticket, int badge)
{
    // The badge goes into `number`: post("t", 3) records "post", 3, "t" and the current text.
    calls.append(Call(QStringLiteral("post"), badge, ticket, body()));
}
}
