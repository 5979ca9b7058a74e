#pragma once

#include "app/mainwindow.h"
#include "core/chatclient.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/friendpair.h"
#include "tests/support/profile.h"

#include <QtTest>

#include <memory>

// A main window whose own client carries the session of one FriendPair device, so the screens
// are driven by a real client against the reference server. The device's own client stays idle.
struct WindowSession {
    TempProfile profile; // first: the window's client reads its profile folder when constructed
    FriendPair pair;
    std::unique_ptr<MainWindow> owned = (profile.activate(), std::make_unique<MainWindow>());
    MainWindow& window = *owned;
    ChatClient& client = window.chatClient();
    ChatClientTestAccess access{client};

    // Friends on the server, alice's session moved into the window, her contacts stored.
    bool ready()
    {
        if (!pair.ready())
            return false;
        pair.server.configure(client);
        ChatClientTestAccess from{pair.alice.client};
        access.uid() = from.uid();
        access.token() = from.token();
        access.deviceKey() = from.deviceKey();
        access.accountKey() = from.accountKey();
        access.storePath() = profile.path() + QStringLiteral("/store.box");
        access.devices() = from.devices();
        access.store() = from.store();
        return refreshed();
    }

    // One whole contacts refresh cascade of the window's client.
    bool refreshed()
    {
        const auto idle = [&] { return !access.contactsRefreshInFlight() && !access.deviceListInFlight(); };
        if (!QTest::qWaitFor(idle, 10000))
            return false;
        client.refresh();
        if (!QTest::qWaitFor(idle, 10000))
            return false;
        access.recallsLoaded() = true;
        Q_EMIT client.changed();
        return !client.friends().isEmpty();
    }

    template <typename T>
    T* find(const char* name)
    {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
};
