#pragma once

#include "core/chatclient.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/profile.h"
#include "tests/support/testserver.h"

#include <QSignalSpy>

// One client under its own profile, configured for the server; tests derive their devices from it.
struct TestDevice {
    TempProfile profile;
    ChatClient client;
    ChatClientTestAccess access{client};
    QSignalSpy failed{&client, &ChatClient::failed};
    explicit TestDevice(TestServer& server) { server.configure(client); }
    QString lastFailure() const { return failed.isEmpty() ? QString() : failed.last().at(0).toString(); }
};
