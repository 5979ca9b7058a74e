#pragma once

#include "platform/permissions.h"

#include <QList>

#include <memory>
#include <utility>

// A permission backend whose status the test sets and whose requests wait until the test
// answers them. Installed on construction, removed on destruction.
class ScriptedPermissions : public Permissions::Backend {
public:
    static ScriptedPermissions& install(Permissions::Status status)
    {
        auto backend = std::make_unique<ScriptedPermissions>();
        backend->now = status;
        ScriptedPermissions& installed = *backend;
        Permissions::install(std::move(backend));
        return installed;
    }

    Permissions::Status status(Permissions::Device device) override
    {
        checked.append(device);
        return now;
    }
    void request(Permissions::Device device, Permissions::Answer answer) override
    {
        requested.append(device);
        pending.append(std::move(answer));
    }

    // Answers every open request, as the user would in the system's prompt.
    void answer(Permissions::Status status)
    {
        now = status;
        const QList<Permissions::Answer> open = std::exchange(pending, {});
        for (const Permissions::Answer& each : open)
            each(status);
    }

    Permissions::Status now = Permissions::Status::Undetermined;
    QList<Permissions::Answer> pending;
    // What was asked, in order: the silent checks and the requests that prompt the user.
    QList<Permissions::Device> checked;
    QList<Permissions::Device> requested;
};
