/*
 * Answers permission queries through one replaceable backend, created on first use. request()
 * wraps the callback in a lifetime guard before passing it on, so backends need not know about
 * contexts.
 */
#include "platform/permissions.h"

#include <QTimer>

namespace Permissions {
namespace {
class System : public Backend {
public:
    Status status(Device) override { return Status::Granted; }
    void request(Device, Answer answer) override
    {
        // The zero timer defers the answer to the event loop, after the caller's own code has
        // returned.
        QTimer::singleShot(0, [answer = std::move(answer)] { answer(Status::Granted); });
    }
};

std::unique_ptr<Backend>& installed()
{
    static std::unique_ptr<Backend> backend;
    return backend;
}

Backend& backend()
{
    std::unique_ptr<Backend>& current = installed();
    if (!current)
        current = std::make_unique<System>();
    return *current;
}
}

Status status(Device device)
{
    return backend().status(device);
}

void request(Device device, QObject* context, Answer answer)
{
    // A null context counts as destroyed, so its answer is dropped.
    QPointer<QObject> guard(context);
    backend().request(device, [guard, answer = std::move(answer)](Status status) {
        if (guard)
            answer(status);
    });
}

void install(std::unique_ptr<Backend> replacement)
{
    installed() = std::move(replacement);
}

} // namespace Permissions
