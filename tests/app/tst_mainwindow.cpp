/*
 * Runs a real MainWindow and checks what the user would see: start values, widget placement, where
 * messages land, shortcuts, friend actions and sign-out. Every test builds its own window, so none
 * depends on what an earlier one left behind. Tests that need no server create a bare MainWindow
 * over a temporary profile; the others use WindowSession, which starts signed out and is signed in
 * by ready(). Widgets are reached by object name, so renaming one breaks the lookup here. Modal
 * dialogs are handled by arming a callback first and then triggering the action that opens them.
 */
#include "app/accountpage.h"
#include "app/mainwindow.h"
#include "screens/authorizationcontroller.h"
#include "core/chatclient.h"
#include "server/contacts.h"
#include "tests/support/clientrequests.h"
#include "tests/support/modal.h"
#include "tests/support/profile.h"
#include "tests/support/uisettings.h"
#include "tests/support/windowsession.h"

#include <QtTest>
#include <QtWidgets>

namespace {
// Runs `inspect` on the next modal dialog of its type, from inside its own event loop.
template <typename Dialog>
void onNextModal(std::function<void(Dialog&)> inspect)
{
    // The lambda keeps its own copy of `inspect`, because the dialog appears after this function
    // has returned. Whatever the caller captured by reference must still be alive then, which
    // holds while the caller's trigger() is what runs the dialog.
    whenModal<Dialog>([inspect](Dialog* dialog) { inspect(*dialog); });
}

// Makes a selectable row without a server refresh. Passing the list as parent both appends the
// item and gives the list ownership, so the returned pointer is valid only while the row exists.
// The uid goes into Qt::UserRole, the role that currentUid() in tst_mainwindowglue.cpp reads as
// well.
QListWidgetItem* addRow(QListWidget& list, const QString& uid)
{
    auto* item = new QListWidgetItem(uid, &list);
    item->setData(Qt::UserRole, uid);
    return item;
}
}

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsTitledAndConfiguredFromTheEnvironment()
    {
        TempSettings settings;
        TempProfile profile;
        // The variables have to be set before the window is constructed, since the destination is
        // checked straight after construction.
        qputenv("ZENDRA_SERVER_HOST", "[::1]");
        qputenv("ZENDRA_SERVER_PORT", "9443");
        MainWindow window;
        // Cleared before the first check: a failing QCOMPARE returns at once, and variables left
        // set would leak into the windows of later tests.
        qunsetenv("ZENDRA_SERVER_HOST");
        qunsetenv("ZENDRA_SERVER_PORT");
        QCOMPARE(window.windowTitle(), QStringLiteral("Zendra"));
        // The sign-in page takes the start values; the client gets them with the first action.
        QCOMPARE(window.signInPage().destination(), QStringLiteral("[::1]:9443"));
        // An empty uid means signed out, so constructing the window has not signed anyone in.
        QVERIFY(window.chatClient().uid().isEmpty());
        // The window owns the client as a QObject child. deletingTheWindowDropsRepliesInFlight
        // relies on this.
        QCOMPARE(window.chatClient().parent(), &window);
        auto* pages = qobject_cast<QStackedWidget*>(window.centralWidget());
        QVERIFY(pages);
        QCOMPARE(pages->count(), 2);
        // Page 0 is the sign-in page and page 1 the chat form. The form's own "centralwidget" now
        // sits inside the stack instead of being the window's central widget.
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(pages->widget(1)->objectName(), QStringLiteral("centralwidget"));
        QCOMPARE(window.size(), QSize(1000, 650));
    }

    void constructionPlacesTheWindowsParts()
    {
        TempProfile profile;
        MainWindow window;
        auto* brand = window.findChild<QHBoxLayout*>(QStringLiteral("brandLayout"));
        auto* requests = window.findChild<QPushButton*>(QStringLiteral("loginRequestsButton"));
        auto* logout = window.findChild<QPushButton*>(QStringLiteral("logoutButton"));
        QVERIFY(requests);
        QCOMPARE(requests->text(), QStringLiteral("登录申请"));
        // The button belongs directly left of logout. On the bare form logout has index 6; one
        // button inserted there takes 6 and pushes logout to 7, and 6 + 1 = 7.
        QCOMPARE(brand->indexOf(requests) + 1, brand->indexOf(logout));
        QVERIFY(window.findChild<AuthorizationController*>());
        // Only direct children count, so a second language object attached to the window by
        // mistake would show up as 2.
        QCOMPARE(window.findChildren<QObject*>(QStringLiteral("languageChrome"), Qt::FindDirectChildrenOnly).size(), 1);
        for (const char* name : {"navigationUnread", "sessionsUnread", "groupsUnread"})
            QVERIFY2(window.findChild<QLabel*>(QString::fromLatin1(name)), name);
        auto* list = window.findChild<QListWidget*>(QStringLiteral("friendList"));
        QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // setItemDelegate() does not take ownership, so having the list as parent is what frees
        // the delegate.
        QVERIFY(list->itemDelegate()->parent() == list);
        // Both labels show names that other people can choose. QLabel's default AutoText would
        // render markup found in them.
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("friendInformation"))->textFormat(), Qt::PlainText);
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("username"))->textFormat(), Qt::PlainText);
        auto* actions = window.findChild<QToolButton*>(QStringLiteral("friendActions"))->menu();
        QVERIFY(actions);
        QStringList names;
        for (QAction* a : actions->actions())
            names.append(a->objectName());
        // The compact layout's two mirrors of the header buttons follow.
        QCOMPARE(names, (QStringList{"friendProfile", "setFriendRemark", "deleteFriend", "", ""}));
    }

    // The same report() call has two destinations, chosen by whether the client is signed in: the
    // sign-in page's label before, the status bar after. The message contains markup to show that
    // the label prints it as characters.
    void failuresGoToTheSignInPageOrTheStatusBar()
    {
        WindowSession s;
        auto* status = s.window.signInPage().findChild<QLabel*>(QStringLiteral("authStatus"));
        QVERIFY(status);
        s.client.report(QStringLiteral("<b>signed out</b>"));
        QCOMPARE(status->text(), QStringLiteral("<b>signed out</b>"));
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QVERIFY(s.window.statusBar()->currentMessage().isEmpty());

        QVERIFY(s.ready());
        QCOMPARE(qobject_cast<QStackedWidget*>(s.window.centralWidget())->currentIndex(), 1);
        s.client.report(QStringLiteral("signed in"));
        QCOMPARE(s.window.statusBar()->currentMessage(), QStringLiteral("signed in"));
        // The sign-in reset the page's status line; a signed-in failure does not reach it.
        QVERIFY(status->text().isEmpty());
    }

    void ctrlReturnSendsOnlyFromTheEditor()
    {
        TempProfile profile;
        MainWindow window;
        // Keyboard focus is only given to visible widgets in an active window, so the window is
        // shown, activated and switched to the chat page before any key is sent.
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* pages = qobject_cast<QStackedWidget*>(window.centralWidget());
        pages->setCurrentIndex(1);
        auto* editor = window.findChild<QTextEdit*>(QStringLiteral("messageEditor"));
        auto* search = window.findChild<QLineEdit*>(QStringLiteral("searchBar"));
        // The indices follow creation order: the Return shortcut first, the keypad Enter shortcut
        // second. Swapping their creation in the window would make the counts at the end fail.
        const QList<QShortcut*> shortcuts = editor->findChildren<QShortcut*>();
        QCOMPARE(shortcuts.size(), 2);
        QSignalSpy ret(shortcuts.at(0), &QShortcut::activated);
        QSignalSpy enter(shortcuts.at(1), &QShortcut::activated);
        // Qt::WidgetShortcut fires only while the editor itself has focus. The default window-wide
        // context would also fire from the search field.
        for (QShortcut* sc : shortcuts)
            QCOMPARE(sc->context(), Qt::WidgetShortcut);

        search->setFocus();
        QTRY_VERIFY(search->hasFocus());
        QTest::keyClick(search, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(search, Qt::Key_Enter, Qt::ControlModifier);
        QCOMPARE(ret.size() + enter.size(), 0);

        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());
        // Qt treats the main Return key and the keypad Enter as different keys, hence two
        // shortcuts and one separate count for each.
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(ret.size(), 1);
        QTest::keyClick(editor, Qt::Key_Enter, Qt::ControlModifier);
        QCOMPARE(enter.size(), 1);
    }

    void friendActionsNeedASelection()
    {
        WindowSession s;
        QVERIFY(s.ready());
        s.pair.server.hooks().setRecording(true);
        const ModalsShown modals;
        ClientRequests began(s.client);
        for (const char* name : {"friendProfile", "setFriendRemark", "deleteFriend"})
            s.find<QAction>(name)->trigger();
        s.find<QPushButton>("blockFriendButton")->click();
        // Gives deferred work a chance to run first, so that a dialog or request started late is
        // not missed.
        runPosted();
        QCOMPARE(modals.titles(), QStringList());
        // Lookups are counted too, because blocking starts with a lookup and the block request
        // follows its answer.
        QCOMPARE(began.begun(QStringLiteral("lookup")) + began.begun(QStringLiteral("block")), 0);
    }

    void blockButtonBlocksTheSelectedPeerWithoutAsking()
    {
        WindowSession s;
        QVERIFY(s.ready());
        s.pair.server.hooks().setRecording(true);
        auto* list = s.find<QListWidget>("friendList");
        list->setCurrentItem(addRow(*list, s.pair.bob.uid));
        s.find<QPushButton>("blockFriendButton")->click();
        // click() returns after the button's handlers have run, so a confirmation opened without
        // blocking would still be up here.
        QVERIFY(!QApplication::activeModalWidget());
        QTRY_COMPARE(s.pair.server.hooks().requests(QStringLiteral("block")).size(), 1);
        QCOMPARE(s.pair.server.hooks().requests(QStringLiteral("block")).first().value("peer").toString(),
                 s.pair.bob.uid);
        // The recorded request only proves that the server was asked. The client's own list
        // changes later, when the answer arrives, and so needs its own wait.
        QTRY_VERIFY(!s.client.blocked().isEmpty());
        QCOMPARE(s.client.blocked().first().toObject().value("uid").toString(), s.pair.bob.uid);
    }

    void remarkDialogProposesTheCurrentRemark()
    {
        WindowSession s;
        // alice's note for bob, as the server keeps it.
        QVERIFY(s.ready());
        // Written straight into the server's state, so the client knows nothing of it until the
        // refresh that follows.
        QVERIFY(Contacts::setRemark(s.pair.server.state(), s.pair.alice.uid, s.pair.bob.uid, QStringLiteral("老王")));
        QVERIFY(s.refreshed());
        QCOMPARE(s.client.friends().first().toObject().value("remark").toString(), QStringLiteral("老王"));

        auto* list = s.find<QListWidget>("friendList");
        list->setCurrentItem(addRow(*list, s.pair.bob.uid));
        QString proposed;
        QString label;
        onNextModal<QInputDialog>([&](QInputDialog& d) {
            proposed = d.textValue();
            label = d.labelText();
            // Rejecting ends the dialog's event loop without submitting a remark.
            d.reject();
        });
        // trigger() returns once the dialog is closed, so both strings are filled by then. If no
        // dialog opened they would still be empty and the checks would fail.
        s.find<QAction>("setFriendRemark")->trigger();
        QCOMPARE(proposed, QStringLiteral("老王"));
        QCOMPARE(label, QStringLiteral("仅对自己可见"));
    }

    // The uid comes from the server; markup in it must show as characters.
    void deleteConfirmationShowsTheUidAsPlainText()
    {
        // No session is needed: the selected row alone supplies the uid that the question shows.
        TempProfile profile;
        MainWindow window;
        auto* list = window.findChild<QListWidget*>(QStringLiteral("friendList"));
        list->setCurrentItem(addRow(*list, QStringLiteral("<b>x</b>")));
        // Starts as a value other than the expected one, so a dialog that never appears cannot
        // pass as plain text.
        Qt::TextFormat format = Qt::AutoText;
        QString text;
        onNextModal<QMessageBox>([&](QMessageBox& box) {
            format = box.textFormat();
            text = box.text();
            box.button(QMessageBox::No)->click();
        });
        window.findChild<QAction*>(QStringLiteral("deleteFriend"))->trigger();
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(text, QStringLiteral("删除 UID <b>x</b> 的好友关系？"));
    }

    void logoutEndsTheSessionAndShowsTheSignInPage()
    {
        WindowSession s;
        QVERIFY(s.ready());
        s.pair.server.hooks().setRecording(true);
        auto* pages = qobject_cast<QStackedWidget*>(s.window.centralWidget());
        QCOMPARE(pages->currentIndex(), 1);
        s.find<QPushButton>("logoutButton")->click();
        // Checked without waiting: the local session ends inside the click, before the server has
        // answered. Only the logout request reaching the server needs a wait.
        QVERIFY(s.client.uid().isEmpty());
        QCOMPARE(pages->currentIndex(), 0);
        QTRY_COMPARE(s.pair.server.hooks().requests(QStringLiteral("logout")).size(), 1);
    }

    void deletingTheWindowDropsRepliesInFlight()
    {
        WindowSession s;
        QVERIFY(s.ready());
        // The delay must be in place before the click. It keeps the lookup's answer back for 200
        // ms, long enough to delete the window in between.
        s.pair.server.hooks().setDelay(QStringLiteral("lookup"), 200);
        s.pair.server.hooks().setRecording(true);
        auto* list = s.find<QListWidget>("friendList");
        list->setCurrentItem(addRow(*list, s.pair.bob.uid));
        s.find<QPushButton>("blockFriendButton")->click();
        // Once the server has recorded the lookup, its answer is certain to be pending.
        QTRY_COMPARE(s.pair.server.hooks().requests(QStringLiteral("lookup")).size(), 1);
        // QPointer turns null when its object is destroyed. After the reset the reference s.client
        // dangles, so only this pointer and the server side may be used.
        QPointer<ChatClient> client = &s.client;
        s.owned.reset();
        QVERIFY(client.isNull());
        // A documented time: past the lookup's 200 ms hold its answer has nobody to reach, and
        // with the client gone no event says so; nothing may follow it.
        QTest::qWait(400);
        // Had the answer still been handled, the block request would have followed it, as it does
        // in blockButtonBlocksTheSelectedPeerWithoutAsking.
        QVERIFY(s.pair.server.hooks().requests(QStringLiteral("block")).isEmpty());
    }
};

// Supplies main() with a QApplication and runs the private slots in declaration order. The moc
// include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
