#pragma once

#include "app/mainwindow.h"
#include "core/chatclient.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/friendpair.h"
#include "tests/support/profile.h"
#include "tests/support/uisettings.h"

#include <QtTest>

#include <memory>

// A main window whose own client carries the session of one FriendPair device (alice), so the
// screens are driven by a real client against the reference server. Her own client stays idle.
// What the window takes to be on screen is set here: offscreen the platform cannot tell.
struct WindowSession {
    TempSettings settings; // the sign-in page saves the endpoint when a session starts
    TempProfile profile; // first: the window's client reads its profile folder when constructed
    FriendPair pair;
    std::unique_ptr<MainWindow> owned = (profile.activate(), std::make_unique<MainWindow>());
    MainWindow& window = *owned;
    ChatClient& client = window.chatClient();
    ChatClientTestAccess access{client};
    MainWindow::Visibility seen;

    WindowSession()
    {
        window.setVisibilityProbe([this] { return seen; });
    }

    // The private chat in front of the user, or not.
    void onScreen(bool shown)
    {
        seen.window = shown;
        seen.application = shown;
        seen.chatPanel = shown;
    }

    // Friends on the server, alice's session moved into the window, her contacts stored.
    bool ready()
    {
        if (!pair.ready())
            return false;
        pair.server.configure(client);
        ChatClientTestAccess from{pair.alice.client};
        return signIn(from.store());
    }

    // alice's session again, over `store` (a store of an earlier session, for instance).
    bool signIn(const QJsonObject& store)
    {
        ChatClientTestAccess from{pair.alice.client};
        access.signInOffline(from.uid(), from.deviceKey(), profile.path() + QStringLiteral("/store.box"), store);
        // A session of its own: a logout ends the one it had on the server.
        access.setSessionToken(pair.server.createSession(from.uid(), pair.alice.key));
        access.setAccountKey(from.accountKey());
        access.setDeviceList(from.devices());
        Q_EMIT client.authenticated();
        return refreshed();
    }

    // One whole contacts refresh cascade of the window's client, the private sync included.
    bool refreshed()
    {
        const auto idle = [&] { return !access.contactsRefreshInFlight() && !access.deviceListInFlight(); };
        if (!QTest::qWaitFor(idle, 10000))
            return false;
        client.refresh();
        if (!QTest::qWaitFor(idle, 10000))
            return false;
        access.setWithdrawalLogRead(true);
        Q_EMIT client.changed();
        return !client.friends().isEmpty();
    }

    // bob sends a text to alice; true once his server accepted it.
    bool bobSends(const QString& text)
    {
        if (!pair.bob.client.sendText(pair.alice.uid, text, QString(), QString()))
            return false;
        return QTest::qWaitFor([&] { return pair.bob.outbox().isEmpty(); }, 10000);
    }

    template <typename T>
    T* find(const char* name)
    {
        return window.findChild<T*>(QString::fromLatin1(name));
    }

    // The list row of `uid`, or null.
    QListWidgetItem* row(const QString& uid)
    {
        auto* list = find<QListWidget>("friendList");
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toString() == uid)
                return list->item(i);
        return nullptr;
    }
};
