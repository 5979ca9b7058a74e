#pragma once

#include "core/chatclient.h"
#include "tests/support/profile.h"
#include "tests/support/testserver.h"

// A fresh profile, the reference server and one client configured against it. Make one per test
// function (in init()), so no state leaks between rows.
struct ServerFixture {
    TempProfile profile; // first: the client reads ZD_PROFILE_DIR when it is constructed
    TestServer server;
    ChatClient client;

    ServerFixture() { server.configure(client); }
};
