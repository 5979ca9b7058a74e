/*
 * Drives the dialogs and windows that MainWindow opens, with other users played by extra clients
 * on the same test server. A dialog test arms inDialog() and then calls showContacts() or
 * showStrangers(), which return only after the dialog has closed; the armed callback does its work
 * in between. A failed check inside the callback leaves only the callback, and a dialog that never
 * opens never runs it, so results are handed out through local variables checked afterwards.
 * Changes that need the server's answer are awaited with QTRY macros. The remaining tests cover
 * notifications, reading state, translation and push tokens.
 */
#include "app/mainwindow.h"
#include "core/chatclient.h"
#include "groupui/groupwindow.h"
#include "tests/support/clientrequests.h"
#include "tests/support/modal.h"
#include "tests/support/testclock.h"
#include "tests/support/windowsession.h"

#include <QScopeGuard>
#include <QtTest>
#include <QtWidgets>

namespace {

// Keeps the order of the rows. A row without a uid yields an empty string instead of being
// skipped, so it still shows up in a comparison.
QStringList uids(const QJsonArray& rows)
{
    QStringList out;
    for (const QJsonValue& v : rows)
        out << v.toObject().value(QStringLiteral("uid")).toString();
    return out;
}

// Empty when no row is current, which lets callers compare the result without a null check.
QString currentUid(QListWidget* list)
{
    return list->currentItem() ? list->currentItem()->data(Qt::UserRole).toString() : QString();
}

// Runs `act` on the next modal dialog and closes it afterwards if `act` left it open (a failed
// check returns early), so a failure cannot hang the test.
void inDialog(std::function<void(QDialog*)> act)
{
    whenModal<QDialog>([act](QDialog* dialog) {
        // Set up before `act` runs, so it also covers an early return. The visibility test matters
        // because reject() on a dialog that was already accepted would overwrite its result with
        // Rejected.
        const auto close = qScopeGuard([dialog] {
            if (dialog->isVisible())
                dialog->reject();
        });
        act(dialog);
    });
}

// Matches the object name or the visible text, since the button labelled "拉黑" is looked up by its
// label. The first match wins and null means none; callers use the result directly, so a button
// renamed in a dialog must be renamed in the tests too.
QPushButton* button(QDialog* dialog, const QString& nameOrText)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->objectName() == nameOrText || b->text() == nameOrText)
            return b;
    return nullptr;
}

// The window's session with strangers who wrote to alice.
struct Requests : WindowSession {
    // Held through unique_ptr so that a peer stays at the same address when the vector grows.
    // References from stranger() remain valid after further writes() calls.
    std::vector<std::unique_ptr<DirectPeer>> strangers;

    // Signs in a new peer, lets it write to alice and returns true once alice's client lists the
    // request. It waits for exactly one additional entry, so strangers have to be added one after
    // another.
    bool writes(const QString& name, const QString& text)
    {
        strangers.push_back(std::make_unique<DirectPeer>(pair.server, name));
        DirectPeer& peer = *strangers.back();
        if (!FriendPair::sync(peer))
            return false;
        peer.client.sendStranger(QStringLiteral("alice"), text);
        const int before = client.strangerRequests().size();
        // The peer must have finished its sending without a failure before alice's side is polled.
        if (!QTest::qWaitFor([&] { return peer.failed.isEmpty() && peer.idle(); }, 5000))
            return false;
        // A single refresh could come too early, so it is repeated: refresh, wait up to 500 ms for
        // the new count, then try again for about 5 s in total. With one request already listed,
        // `before` is 1 and the wait ends at 2.
        return QTest::qWaitFor([&] {
            client.refreshStrangers();
            return QTest::qWaitFor([&] { return client.strangerRequests().size() == before + 1; }, 500);
        }, 5000);
    }
    // Index 0 is the first peer that wrote. at() throws on a bad index instead of reading past the
    // end.
    DirectPeer& stranger(int i) { return *strangers.at(size_t(i)); }
};

}

// The main window's entries to the contact, blocking, message-request and group screens, the
// notification glue and the window events that decide whether the private chat is being read.
class TestMainWindowGlue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void blockedUsers()
    {
        WindowSession s;
        QVERIFY(s.ready());
        // carol needs an account on the server before she can be blocked by name.
        DirectPeer carol{s.pair.server, QStringLiteral("carol")};
        s.pair.server.hooks().setRecording(true);
        const QString bob = s.pair.bob.uid;
        bool reached = false;
        inDialog([&](QDialog* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("黑名单"));
            auto* list = d->findChild<QListWidget*>(QStringLiteral("blockedList"));
            QLabel* empty = nullptr;
            // The hint is looked up by its text, and the check below stops the callback if it or
            // the list is missing, before either is used.
            for (QLabel* label : d->findChildren<QLabel*>())
                if (label->text() == QStringLiteral("黑名单为空"))
                    empty = label;
            QVERIFY(list && empty);
            QVERIFY(!empty->isHidden());
            QVERIFY(list->isHidden());
            QVERIFY(!button(d, QStringLiteral("unblockUser"))->isEnabled());

            // Blocking by user name keeps the dialog open; the row appears once the server agreed.
            answerInput(QStringLiteral("  bob "));
            // This click opens an input dialog and blocks until it is closed, so the answer has to
            // be armed first. The spaces around "bob" must be trimmed, or the name would not be
            // found.
            button(d, QStringLiteral("blockUser"))->click();
            QVERIFY(d->isVisible());
            // The waiting macro keeps processing events, so the server's answer can arrive while
            // the dialog is still open.
            QTRY_COMPARE(list->count(), 1);
            QVERIFY(!list->isHidden() && empty->isHidden());
            QCOMPARE(currentUid(list), bob);
            QVERIFY(button(d, QStringLiteral("unblockUser"))->isEnabled());

            answerInput(QStringLiteral("carol"));
            button(d, QStringLiteral("blockUser"))->click();
            QTRY_COMPARE(list->count(), 2);
            // Adding carol refills the list, and the selection must stay on bob. The unblock click
            // at the end acts on the current row and depends on it.
            QCOMPARE(currentUid(list), bob);

            // A refusal stays in the dialog, as plain text.
            answerInput(QStringLiteral("nobody-here"));
            button(d, QStringLiteral("blockUser"))->click();
            QLabel* error = d->findChild<QLabel*>(QStringLiteral("blockedError"));
            QTRY_VERIFY(error && !error->isHidden());
            QCOMPARE(error->text(), QStringLiteral("未找到该账号"));
            QCOMPARE(error->textFormat(), Qt::PlainText);
            QCOMPARE(list->count(), 2);

            // Blank input blocks nobody.
            answerInput(QStringLiteral("   "));
            {
                // Counting starts when this object is created. It is made only here because the
                // lookups for bob, carol and nobody-here have already run and would spoil the
                // zero.
                ClientRequests began(s.client);
                button(d, QStringLiteral("blockUser"))->click();
                QCOMPARE(began.begun(QStringLiteral("lookup")) + began.begun(QStringLiteral("block")), 0);
            }

            // Unlike blocking, unblocking closes the dialog with Accepted, so it has to come last.
            button(d, QStringLiteral("unblockUser"))->click();
            QVERIFY(!d->isVisible());
            QCOMPARE(d->result(), int(QDialog::Accepted));
            reached = true;
        });
        // `true` opens the list of blocked users; newFriendsOpenTheChosenChat passes false for the
        // friend requests.
        s.window.showContacts(true);
        QVERIFY(reached);
        // bob was unblocked and carol was not, so exactly her uid remains once the server has
        // answered.
        QTRY_COMPARE(uids(s.client.blocked()), QStringList{carol.uid});
    }

    void messageRequests()
    {
        // Declared before the session so that the controlled time applies from the start and
        // outlives it.
        TestClock clock;
        Requests s;
        QVERIFY(s.ready());
        QVERIFY(s.writes(QStringLiteral("carol"), QStringLiteral("<b>x</b>")));
        // Puts dave's request 60 s after carol's, so the two expire 60 s apart and can be made to
        // lapse one at a time.
        clock.advanceSeconds(60);
        QVERIFY(s.writes(QStringLiteral("dave"), QStringLiteral("dave here")));
        const QString carol = s.stranger(0).uid;
        const QString dave = s.stranger(1).uid;
        // `expires` is in seconds, while the clock is set in milliseconds, hence the factor of
        // 1000 below. A request counts as lapsed at exactly that second.
        const qint64 carolExpires =
            s.client.strangerRequests().at(0).toObject().value(QStringLiteral("expires")).toInteger();
        bool reached = false;
        inDialog([&](QDialog* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("消息请求"));
            auto* list = d->findChild<QListWidget*>(QStringLiteral("strangerList"));
            auto* preview = d->findChild<QLabel*>(QStringLiteral("strangerPreview"));
            QVERIFY(list && preview);
            QCOMPARE(list->count(), 2);
            // The first row is selected when the dialog opens, and the preview follows the
            // selection. Moving to row 1 and back leaves carol current, so her removal below also
            // tests what becomes of a selected row.
            QCOMPARE(currentUid(list), carol);
            QCOMPARE(preview->textFormat(), Qt::PlainText);
            QCOMPARE(preview->text(), QStringLiteral("<b>x</b>"));
            list->setCurrentRow(1);
            QCOMPARE(preview->text(), QStringLiteral("dave here"));
            list->setCurrentRow(0);

            // carol's request lapses while the dialog is open: the next refill drops it.
            clock.setMs(carolExpires * 1000);
            s.client.refreshStrangers();
            QTRY_COMPARE(list->count(), 1);
            // With carol's row gone the selection passes to dave, and the preview must follow
            // without a click.
            QCOMPARE(currentUid(list), dave);
            QCOMPARE(preview->text(), QStringLiteral("dave here"));
            // The first two entries are object names and the last is a visible label; fromUtf8 is
            // needed for the Chinese text.
            for (const char* name : {"acceptStranger", "rejectStranger", "拉黑"})
                QVERIFY(button(d, QString::fromUtf8(name))->isEnabled());

            // Another 60 s brings the clock to dave's expiry. With nobody left to act on, the list
            // is hidden, the preview turns into a notice and the three buttons are disabled.
            clock.advanceSeconds(60);
            s.client.refreshStrangers();
            QTRY_COMPARE(list->count(), 0);
            QVERIFY(list->isHidden());
            QCOMPARE(preview->text(), QStringLiteral("没有待处理的消息请求。"));
            for (const char* name : {"acceptStranger", "rejectStranger", "拉黑"})
                QVERIFY(!button(d, QString::fromUtf8(name))->isEnabled());
            reached = true;
        });
        s.window.showStrangers();
        QVERIFY(reached);
    }

    void requestActions_data()
    {
        QTest::addColumn<QString>("action");
        // The column holds whatever button() can look up: an object name for the first two rows,
        // the label for blocking.
        QTest::newRow("accept") << QStringLiteral("acceptStranger");
        QTest::newRow("decline") << QStringLiteral("rejectStranger");
        QTest::newRow("block") << QStringLiteral("拉黑");
    }
    void requestActions()
    {
        QFETCH(QString, action);
        Requests s;
        QVERIFY(s.ready());
        QVERIFY(s.writes(QStringLiteral("carol"), QStringLiteral("hi")));
        const QString carol = s.stranger(0).uid;
        bool closed = false;
        inDialog([&](QDialog* d) {
            button(d, action)->click();
            // The result is read inside the callback, while the dialog still exists. All three
            // actions close it at once with Accepted, without waiting for the server.
            closed = !d->isVisible() && d->result() == QDialog::Accepted;
        });
        s.window.showStrangers();
        QVERIFY(closed);
        QTRY_VERIFY(s.client.strangerRequests().isEmpty());
        // The request disappears in all three cases, so what tells them apart is where carol ends
        // up: among the friends, among the blocked, or in neither list.
        if (action == QStringLiteral("acceptStranger"))
            QTRY_VERIFY(uids(s.client.friends()).contains(carol));
        else if (action == QStringLiteral("拉黑"))
            QTRY_COMPARE(uids(s.client.blocked()), QStringList{carol});
        else
            QVERIFY(!uids(s.client.friends()).contains(carol) && s.client.blocked().isEmpty());
    }

    void signingOutClosesTheDialogs_data()
    {
        QTest::addColumn<bool>("blockedUsers");
        QTest::newRow("blocked users") << true;
        QTest::newRow("message requests") << false;
    }
    void signingOutClosesTheDialogs()
    {
        QFETCH(bool, blockedUsers);
        WindowSession s;
        QVERIFY(s.ready());
        bool closed = false;
        inDialog([&](QDialog* d) {
            // click() works from code even though the modal dialog keeps the user's mouse away
            // from the main window. This stands for a session that ends while a dialog is open.
            s.find<QPushButton>("logoutButton")->click();
            // Taken before inDialog's guard runs, so the guard cannot be what closed the dialog.
            // Rejected shows that no action was carried out on the way.
            closed = !d->isVisible() && d->result() == QDialog::Rejected;
        });
        if (blockedUsers)
            s.window.showContacts(true);
        else
            s.window.showStrangers();
        QVERIFY(closed);
    }

    // Over a phone-wide window the lists' dialogs are no wider than the window.
    void dialogsFitANarrowWindow_data() { signingOutClosesTheDialogs_data(); }
    void dialogsFitANarrowWindow()
    {
        QFETCH(bool, blockedUsers);
        WindowSession s;
        QVERIFY(s.ready());
        // Far below the default width of 1000, so a dialog that kept its normal width would stick
        // out.
        s.window.resize(340, 640);
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        int width = -1;
        // The callback only measures. The guard in inDialog closes the dialog afterwards, which
        // lets the blocking call below return.
        inDialog([&](QDialog* d) { width = d->width(); });
        if (blockedUsers)
            s.window.showContacts(true);
        else
            s.window.showStrangers();
        QVERIFY(width > 0);
        QVERIFY2(width <= s.window.width(), qPrintable(QStringLiteral("%1 > %2").arg(width).arg(s.window.width())));
    }

    // "发消息" on a request just accepted opens that friend's chat; closing the dialog opens nothing.
    void newFriendsOpenTheChosenChat()
    {
        WindowSession s;
        QVERIFY(s.ready());
        DirectPeer carol{s.pair.server, QStringLiteral("carol")};
        QVERIFY(FriendPair::sync(carol));
        // Created before the request is submitted so that the answer cannot be missed.
        QSignalSpy results(&carol.client, &ChatClient::friendRequestResult);
        carol.client.submitFriendRequest(QStringLiteral("uid:") + s.pair.alice.uid, QString(), QStringLiteral("search"),
                                         QString());
        QVERIFY(results.wait(10000));
        QVERIFY(s.refreshed());
        // The entry for carol must have arrived and no fetch may be running, or the dialog could
        // open without her request.
        QVERIFY(QTest::qWaitFor([&] { return !s.access.friendActivityInFlight() && s.client.friendActivity().size() == 1; },
                                10000));
        QSignalSpy opened(&s.window, &MainWindow::conversationOpened);
        auto* search = s.find<QLineEdit>("searchBar");
        auto* list = s.find<QListWidget>("friendList");

        // This filter matches no row and serves as a marker. Opening a chat clears it so that the
        // chosen row is visible; text that stays proves that nothing was opened.
        search->setText(QStringLiteral("zzz"));
        inDialog([](QDialog* d) { button(d, "close")->click(); });
        s.window.showContacts(false);
        QCOMPARE(opened.size(), 0);
        QCOMPARE(search->text(), QStringLiteral("zzz"));

        inDialog([](QDialog* d) {
            button(d, "acceptRequest")->click();
            // The chat button appears only after the request has been accepted, which takes a
            // round trip to the server.
            QTRY_VERIFY(button(d, "chat")->isVisible());
            button(d, "chat")->click();
        });
        s.window.showContacts(false);
        // The dialog has closed by now, so the chat was opened before showContacts() returned, and
        // only once.
        QCOMPARE(opened.size(), 1);
        QVERIFY(search->text().isEmpty());
        QCOMPARE(s.window.selectedUid(), carol.uid);
        QVERIFY(!list->currentItem()->isHidden());
    }

    void groupWindow()
    {
        WindowSession s;
        QVERIFY(s.ready());
        // An unknown group id returns false and shows nothing, whereas the empty id below opens
        // the window without choosing a group.
        QVERIFY(!s.window.showGroups(QStringLiteral("no-such-group")));
        // Looks at visibility and not just existence, because a group window may have been created
        // without being shown.
        const auto shown = [&] {
            for (GroupWindow* w : s.window.findChildren<GroupWindow*>())
                if (w->isVisible())
                    return true;
            return false;
        };
        QVERIFY(!shown());
        QVERIFY(s.window.showGroups(QString()));
        QVERIFY(shown());
        QCOMPARE(s.window.findChildren<GroupWindow*>().size(), 1);
        QVERIFY(s.window.showGroups(QString()));
        // The second call must reuse the first window rather than create another.
        QCOMPARE(s.window.findChildren<GroupWindow*>().size(), 1);
    }

    void notifiedConversation_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<bool>("opens");
        // Placeholders: this function runs before a session exists, so the real account and bob's
        // uid are not known yet. The test replaces them after signing in.
        const QString self = QStringLiteral("self");
        const QString bob = QStringLiteral("bob");
        QTest::newRow("bob's chat") << self << false << bob << true;
        QTest::newRow("another account") << QStringLiteral("other") << false << bob << false;
        QTest::newRow("no account") << QString() << false << bob << false;
        QTest::newRow("no conversation") << self << false << QString() << false;
        QTest::newRow("unknown peer") << self << false << QStringLiteral("000000000999") << false;
        // The same uid that opens a chat in the first row must fail here, because the group flag
        // makes it a group id.
        QTest::newRow("bob as a group") << self << true << bob << false;
    }
    void notifiedConversation()
    {
        QFETCH(QString, account);
        QFETCH(bool, group);
        QFETCH(QString, conversation);
        QFETCH(bool, opens);
        WindowSession s;
        QVERIFY(s.ready());
        // "self" becomes the signed-in account. Any other non-empty value becomes that account
        // plus "-x", which is certain to differ from it, and an empty one stays empty.
        if (account == QStringLiteral("self"))
            account = s.client.notificationAccount();
        else if (!account.isEmpty())
            account = s.client.notificationAccount() + QStringLiteral("-x");
        if (conversation == QStringLiteral("bob"))
            conversation = s.pair.bob.uid;
        QSignalSpy opened(&s.window, &MainWindow::conversationOpened);
        auto* search = s.find<QLineEdit>("searchBar");
        // The filter text and the cleared selection are the starting point. Success must change
        // both, and a refused notification must leave both alone.
        search->setText(QStringLiteral("zzz"));
        s.find<QListWidget>("friendList")->setCurrentRow(-1);

        QCOMPARE(s.window.openNotifiedConversation(account, group, conversation), opens);
        QCOMPARE(opened.size(), opens ? 1 : 0);
        QCOMPARE(search->text().isEmpty(), opens);
        QCOMPARE(s.window.selectedUid(), opens ? s.pair.bob.uid : QString());
    }

    void readingFollowsTheWindow_data()
    {
        // Each row gives the event to send, the window state to pretend and whose chat should
        // count as read afterwards; an empty string means nobody's.
        QTest::addColumn<int>("event");
        QTest::addColumn<bool>("onScreen");
        QTest::addColumn<bool>("groupWindowActive");
        QTest::addColumn<QString>("reading");
        QTest::newRow("activated") << int(QEvent::WindowActivate) << true << false << QStringLiteral("bob");
        QTest::newRow("deactivated") << int(QEvent::WindowDeactivate) << false << false << QString();
        QTest::newRow("minimised") << int(QEvent::WindowStateChange) << false << false << QString();
        QTest::newRow("hidden") << int(QEvent::Hide) << false << false << QString();
        QTest::newRow("deactivated for the group window")
            << int(QEvent::WindowDeactivate) << false << true << QStringLiteral("group");
    }
    void readingFollowsTheWindow()
    {
        QFETCH(int, event);
        QFETCH(bool, onScreen);
        QFETCH(bool, groupWindowActive);
        QFETCH(QString, reading);
        WindowSession s;
        QVERIFY(s.ready());
        const QString bob = s.pair.bob.uid;
        s.find<QListWidget>("friendList")->setCurrentItem(s.row(bob));
        // The starting value is neither bob's uid nor empty, so the first four rows must produce a
        // change. When the group window is the active one, its reading state has to stay as it is.
        s.client.setReading(true, QStringLiteral("group"));
        s.onScreen(onScreen);
        // The pretended state is set before the event because the window consults it when it
        // updates. Sending an event does not itself minimise, hide or deactivate anything.
        s.seen.groupWindowActive = groupWindowActive;

        std::unique_ptr<QEvent> e;
        // Qt's event handlers cast to the specific class for these types, so a bare QEvent with
        // the same type number would be read as something it is not.
        if (event == QEvent::WindowStateChange)
            e = std::make_unique<QWindowStateChangeEvent>(Qt::WindowNoState);
        else if (event == QEvent::Hide)
            e = std::make_unique<QHideEvent>();
        else
            e = std::make_unique<QEvent>(QEvent::Type(event));
        // sendEvent() delivers immediately and does not take ownership. The unchanged id straight
        // afterwards shows that the update had not happened inside the handler.
        QCoreApplication::sendEvent(&s.window, e.get());
        // The update is deferred until the event has been handled.
        QCOMPARE(s.access.readingId(), QStringLiteral("group"));
        // "bob" is a placeholder as well and is exchanged for the real uid here.
        QTRY_COMPARE(s.access.readingId(), reading == QStringLiteral("bob") ? bob : reading);
        QCOMPARE(s.access.readingGroup(), reading == QStringLiteral("group"));
    }

    // Row labels are translated when made; a language change rebuilds them.
    void languageChangeRelabelsTheRows()
    {
        struct Catalog : QTranslator {
            // An unloaded QTranslator reports itself as empty, and installTranslator() refuses an
            // empty one.
            bool isEmpty() const override { return false; }
            QString translate(const char*, const char* source, const char*, int) const override
            {
                // Only the unread suffix is translated. For other texts the null string tells Qt
                // to fall back to the source text.
                return QString::fromUtf8(source) == QStringLiteral(" · %1 未读") ? QStringLiteral(" · %1 unread")
                                                                                  : QString();
            }
        } catalog;
        WindowSession s;
        QVERIFY(s.ready());
        QVERIFY(s.bobSends(QStringLiteral("hi")));
        QVERIFY(s.refreshed());
        // The row may not exist yet, so the pointer is tested before its text is read. It is
        // fetched anew on each try, as a rebuild can replace the item.
        QTRY_VERIFY(s.row(s.pair.bob.uid) && s.row(s.pair.bob.uid)->text().contains(QStringLiteral("未读")));
        QVERIFY(QCoreApplication::installTranslator(&catalog));
        // One message is waiting, so " · %1 unread" becomes "1 unread". No refresh is requested;
        // the language change alone has to rebuild the label.
        QTRY_VERIFY(s.row(s.pair.bob.uid)->text().contains(QStringLiteral("1 unread")));
        // Removing the translator is a language change too, and must bring the original wording
        // back.
        QCoreApplication::removeTranslator(&catalog);
        QTRY_VERIFY(s.row(s.pair.bob.uid)->text().contains(QStringLiteral("1 未读")));
    }

    void pushGoesToTheClient()
    {
        WindowSession s;
        QVERIFY(s.ready());
        s.pair.server.hooks().setRecording(true);
        // The four strings must arrive unchanged and in the right fields. Distinct values make a
        // swapped pair of arguments visible.
        s.window.registerPushToken(QStringLiteral("ios"), QStringLiteral("apns"), QStringLiteral("token-1"),
                                   QStringLiteral("production"));
        QTRY_COMPARE(s.pair.server.hooks().requests(QStringLiteral("push_register")).size(), 1);
        const QJsonObject sent = s.pair.server.hooks().requests(QStringLiteral("push_register")).at(0);
        QCOMPARE(sent.value(QStringLiteral("platform")).toString(), QStringLiteral("ios"));
        QCOMPARE(sent.value(QStringLiteral("provider")).toString(), QStringLiteral("apns"));
        QCOMPARE(sent.value(QStringLiteral("pushToken")).toString(), QStringLiteral("token-1"));
        QCOMPARE(sent.value(QStringLiteral("environment")).toString(), QStringLiteral("production"));
        // The request being recorded does not mean its answer is back. Unregistering waits until
        // the registration is no longer in flight.
        QTRY_VERIFY(!s.access.pushInFlight());
        s.window.unregisterPushToken();
        QTRY_COMPARE(s.pair.server.hooks().requests(QStringLiteral("push_unregister")).size(), 1);
    }
};

QTEST_MAIN(TestMainWindowGlue)
#include "tst_mainwindowglue.moc"
