/*
 * Checks how the main window and the group window switch between a narrow layout with one panel at
 * a time and a wide one with panels side by side; below 700 px counts as narrow. Helpers resize or
 * show a window and wait until the layout has followed, and two session types supply windows with
 * a signed-in account. The slots then click rows, tabs and menu entries and read back hidden
 * flags, grid cells and the window's dynamic properties. A window has to be shown and have its
 * first width decision behind it before its layout can be checked.
 */
#include "app/compact.h"
#include "app/mainwindow.h"
#include "core/chatclient.h"
#include "groupui/compactgroup.h"
#include "groupui/groupwindow.h"
#include "tests/support/directpeer.h"
#include "tests/support/profile.h"
#include "tests/support/uisettings.h"
#include "tests/support/windowsession.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// A window counting the resizes it receives, to show the monitor passes them on.
class Counted : public QWidget {
public:
    // Holds the width carried by the latest resize event to reach the widget, or -1 before the
    // first. If an event filter swallowed a resize, this would lag behind width().
    int lastResizeWidth = -1;

protected:
    void resizeEvent(QResizeEvent* event) override { lastResizeWidth = event->size().width(); }
};

// Waits up to two seconds for the new width, then handles pending events so that the layout change
// it sets off is done when the caller goes on. The comma expression only turns that call into
// true. A window whose minimum width is above the one asked for never matches, and the result is
// false.
bool resized(QWidget& window, int width)
{
    window.resize(width, window.height());
    return QTest::qWaitFor([&] { return window.width() == width; }, 2000) && (QCoreApplication::processEvents(), true);
}

bool shownAt(QWidget& window, int width)
{
    window.resize(width, 600);
    window.show();
    // Tests that the property is valid, not that it is true, because a wide window sets it to
    // false. This is how callers know that the first width decision has been made.
    return QTest::qWaitForWindowExposed(&window) && QTest::qWaitFor([&] { return window.property("compactWidth").isValid(); });
}

void clickRow(QListWidget& list, QListWidgetItem* item)
{
    // Item rectangles are in viewport coordinates, so the click goes to the viewport and not to
    // the list itself. Being a real mouse click, it both changes the current row and counts as a
    // click, and the second matters when the row was current already.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(item).center());
}

const char* const kTopBarButtons[] = {"groupsButton", "blockedButton", "copyUidButton", "loginRequestsButton",
                                      "logoutButton"};

// Every widget the group window's pages switch, in one list for the visibility table.
const QStringList kGroupPaneWidgets = {"groupList", "memberList", "groupHistory", "groupEditor", "heading",
                                       "groupStatus", "manage", "createGroup", "joinByLink", "invites",
                                       "groupMedia", "mentionMember", "groupSend", "groupBanner"};

// A main window whose list holds bob's conversation, opened narrow.
struct NarrowSession : WindowSession {
    // Null until open() has got far enough to find it, so a test must check open() before using
    // it.
    QListWidget* list = nullptr;

    bool open()
    {
        if (!ready())
            return false;
        onScreen(true);
        list = find<QListWidget>("friendList");
        // The window is shown only if bob's row is already in the list; otherwise open() fails
        // here and the test stops at its first check.
        return row(pair.bob.uid) && shownAt(window, 480);
    }
    // Reads the widget's own hidden flag, not its visibility on screen, so a widget inside a
    // hidden parent still counts as shown. The name must exist, since the result of find is used
    // unchecked.
    bool shown(const char* name) { return !find<QWidget>(name)->isHidden(); }
    // Both panels and the back button have to agree. A switch done halfway satisfies neither this
    // nor onList(), and neither does the wide layout, where both panels show.
    bool onChat() { return shown("chatPanel") && !shown("sessionPanel") && shown("backToSessions"); }
    bool onList() { return !shown("chatPanel") && shown("sessionPanel") && !shown("backToSessions"); }
};

QMenu* moreMenu(QWidget& window)
{
    auto* button = window.findChild<QToolButton*>(QStringLiteral("phoneMenu"));
    return button ? button->menu() : nullptr;
}

// Opens and closes the menu, as a user glancing at it would.
void glance(QMenu& menu)
{
    // popup() returns at once where exec() would block. Opening the menu is what brings its
    // entries up to date, which the menu test depends on.
    menu.popup(QPoint(0, 0));
    QTRY_VERIFY(menu.isVisible());
    menu.hide();
}

// A group window of a signed-in account: one that is signed out closes at once.
struct GroupSession {
    // The order of these members matters: the peer needs the server, and the window works on the
    // peer's client. They are built from top to bottom and destroyed in reverse, so the window
    // goes before the client it uses.
    TempSettings settings;
    TestServer server;
    DirectPeer peer{server, QStringLiteral("alice")};
    GroupWindow window{peer.client, nullptr};

    template <typename T = QWidget>
    T* find(const char* name)
    {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    // Returns row, column, row span and column span, so {1, 0, 3, 3} means rows 1 to 3 across
    // columns 0 to 2. The window's layout must be a grid, as the cast is not checked.
    QList<int> cell(const char* name)
    {
        auto* grid = qobject_cast<QGridLayout*>(window.layout());
        int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
        grid->getItemPosition(grid->indexOf(find(name)), &row, &column, &rowSpan, &columnSpan);
        return {row, column, rowSpan, columnSpan};
    }
    // Looks a tab up by its visible text and gives null if none carries it.
    QPushButton* tab(const QString& text)
    {
        for (QPushButton* b : find("groupTabs")->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Puts a row straight into the list, with the id both as its text and under Qt::UserRole, so a
    // test can tap a group without creating one on the server. The list owns the item.
    QListWidgetItem* addGroup(const QString& gid)
    {
        auto* item = new QListWidgetItem(gid, find<QListWidget>("groupList"));
        item->setData(Qt::UserRole, gid);
        return item;
    }
};

}

class TestCompact : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives a starting width, later widths and the calls expected in total, including the
    // first decision. In the last row 699 gives true, 700 false, 1000 nothing, 699 true, 300
    // nothing and 700 false: six widths, four calls.
    void widthDecisions_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<QList<bool>>("calls");
        QTest::newRow("699 is compact") << 699 << QList<int>{} << QList<bool>{true};
        QTest::newRow("700 is wide") << 700 << QList<int>{} << QList<bool>{false};
        QTest::newRow("650 to 680 calls nothing") << 650 << QList<int>{680} << QList<bool>{true};
        QTest::newRow("each crossing once") << 699 << QList<int>{700, 1000, 699, 300, 700}
                                            << QList<bool>{true, false, true, false};
    }
    void widthDecisions()
    {
        QFETCH(int, start);
        QFETCH(QList<int>, widths);
        Counted window;
        window.resize(start, 300);
        QList<bool> calls;
        auto* monitor = new Compact::WidthMonitor(window, [&](bool compact) { calls.append(compact); });
        // The window as parent ties the monitor's lifetime to the widget it watches.
        QCOMPARE(monitor->parent(), &window);
        // The callback must not run from inside the constructor; the first decision comes on a
        // later pass of the event loop.
        QVERIFY(calls.isEmpty());
        // The first decision comes without a show or a resize.
        QTRY_COMPARE(calls.size(), 1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int width : widths)
            QVERIFY(resized(window, width));
        QTEST(calls, "calls");
        // For the rows without later widths, the resize event that comes with the first show
        // supplies this value.
        QCOMPARE(window.lastResizeWidth, window.width());
    }

    void childFindsByClassAndName()
    {
        QWidget root;
        auto* inner = new QWidget(&root);
        auto* label = new QLabel(inner);
        label->setObjectName(QStringLiteral("deep"));
        QCOMPARE(Compact::child<QLabel>(root, "deep"), label);
        // The label sits two levels down and is asked for by its base class, so the search must be
        // recursive and accept subclasses. A matching name of the wrong class gives null.
        QCOMPARE(Compact::child<QWidget>(root, "deep"), label);
        QCOMPARE(Compact::child<QPushButton>(root, "deep"), nullptr);
        QCOMPARE(Compact::child<QLabel>(root, "other"), nullptr);
    }

    void wideWindowKeepsItsColumns()
    {
        TempSettings settings;
        TempProfile profile;
        MainWindow window;
        QVERIFY(shownAt(window, 1000));
        QCOMPARE(window.property("compactWidth"), QVariant(false));
        QVERIFY(!window.property("compactChat").isValid());
        // With the Ignored policy a widget's size hint sets no lower limit, so wide contents or a
        // long name cannot stop the window from becoming narrow.
        QCOMPARE(window.centralWidget()->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
        for (const char* name : {"friendInformation", "username"})
            QCOMPARE(window.findChild<QLabel*>(QString::fromLatin1(name))->sizePolicy().horizontalPolicy(),
                     QSizePolicy::Ignored);
        auto* brand = window.findChild<QHBoxLayout*>(QStringLiteral("brandLayout"));
        auto* back = window.findChild<QPushButton*>(QStringLiteral("backToSessions"));
        auto* more = window.findChild<QToolButton*>(QStringLiteral("phoneMenu"));
        // Both phone buttons already exist in a wide window, at the two ends of the brand row, but
        // hidden. Changing the width shows or hides them and does not have to build them.
        QCOMPARE(brand->indexOf(back), 0);
        QCOMPARE(brand->indexOf(more), brand->count() - 1);
        QCOMPARE(back->text(), QStringLiteral("返回"));
        QCOMPARE(more->text(), QStringLiteral("更多"));
        QCOMPARE(more->popupMode(), QToolButton::InstantPopup);
        QVERIFY(back->isHidden() && more->isHidden());
        QVERIFY(!window.menuBar()->isHidden());
        QCOMPARE(window.findChild<QWidget*>(QStringLiteral("sessionPanel"))->maximumWidth(), 222);
        // A window that is not narrow: a narrow window's single panel never shows.
        window.findChild<QListWidget*>(QStringLiteral("friendList"))->addItem(QStringLiteral("row"));
        // Emitted while the window is wide: compactChat has to stay unset, not merely false.
        Q_EMIT window.conversationOpened();
        QVERIFY(!window.property("compactChat").isValid());
    }

    void rowsOpenTheChatAndBackReturns()
    {
        NarrowSession s;
        QVERIFY(s.open());
        QCOMPARE(s.window.property("compactWidth"), QVariant(true));
        QVERIFY(s.onList());

        // Opened from elsewhere without a row: still the list.
        s.list->setCurrentRow(-1);
        Q_EMIT s.window.conversationOpened();
        QVERIFY(s.onList());

        clickRow(*s.list, s.row(s.pair.bob.uid));
        QVERIFY(s.onChat());
        QCOMPARE(s.window.property("compactChat"), QVariant(true));
        // The conversation being read goes with the visible panel: bob's id while the chat shows,
        // empty once the list is back, although his row stays current.
        QCOMPARE(s.access.readingId(), s.pair.bob.uid);

        s.find<QPushButton>("backToSessions")->click();
        QVERIFY(s.onList());
        QCOMPARE(s.window.property("compactChat"), QVariant(false));
        QCOMPARE(s.access.readingId(), QString());

        // The same row again: no selection change, only the click brings the chat back.
        clickRow(*s.list, s.row(s.pair.bob.uid));
        QVERIFY(s.onChat());
        QCOMPARE(s.access.readingId(), s.pair.bob.uid);

        // The list lost its current row: back to it.
        s.list->setCurrentRow(-1);
        // Losing the current row switches the panel within the same call, so no wait is needed.
        QVERIFY(s.onList());

        // A conversation selected on behalf of another screen.
        s.list->setCurrentItem(s.row(s.pair.bob.uid));
        // The row is made current before the signal goes out; the same signal without a current
        // row left the list in place earlier in this test.
        Q_EMIT s.window.conversationOpened();
        QVERIFY(s.onChat());
    }

    // A sign-out with a chat open, then a sign-in: the list, shown, with no conversation chosen.
    void signingInAgainStartsOnTheList()
    {
        NarrowSession s;
        QVERIFY(s.open());
        clickRow(*s.list, s.row(s.pair.bob.uid));
        QVERIFY(s.onChat());
        s.client.logout();
        // Page 0 of the central stack is where signing out ends up. Waiting for it keeps the new
        // sign-in from starting before the old session has left the window.
        QTRY_COMPARE(qobject_cast<QStackedWidget*>(s.window.centralWidget())->currentIndex(), 0);
        QVERIFY(s.signIn(ChatClientTestAccess{s.pair.alice.client}.store()));
        // The conversation comes back some time after the sign-in, so its row is waited for. It
        // must be there without being current, or the chat would have something to open on.
        QTRY_VERIFY(s.row(s.pair.bob.uid));
        QVERIFY(s.onList());
        QCOMPARE(s.window.property("compactChat"), QVariant(false));
        QCOMPARE(s.list->currentItem(), nullptr);
    }

    void widthChangesKeepThePanel()
    {
        NarrowSession s;
        QVERIFY(s.open());
        // Takes the expected state and is true only if all the parts agree with it; the more
        // button must be the opposite of the others. One check thus covers both layouts, and a
        // single part left behind makes it false.
        const auto topBarShown = [&](bool shown) {
            for (const char* name : kTopBarButtons)
                if (s.shown(name) != shown)
                    return false;
            return s.window.menuBar()->isHidden() != shown && s.shown("navRail") == shown
                   && s.shown("phoneMenu") != shown;
        };
        QVERIFY(topBarShown(false));
        clickRow(*s.list, s.row(s.pair.bob.uid));
        QVERIFY(s.onChat());
        QVERIFY(!s.shown("verifyKeysButton") && !s.shown("blockFriendButton"));
        // The actions are fetched once and looked at again after the resize: the menu keeps its
        // five entries and only the visibility of the last two changes. They show exactly when the
        // matching buttons are hidden.
        const QList<QAction*> friendMenu = s.find<QToolButton>("friendActions")->menu()->actions();
        QCOMPARE(friendMenu.size(), 5);
        QCOMPARE(friendMenu.at(3)->text(), QStringLiteral("核对密钥"));
        QCOMPARE(friendMenu.at(4)->text(), QStringLiteral("拉黑"));
        QVERIFY(friendMenu.at(3)->isVisible() && friendMenu.at(4)->isVisible());

        QVERIFY(resized(s.window, 1000));
        QCOMPARE(s.window.property("compactWidth"), QVariant(false));
        QVERIFY(s.shown("chatPanel") && s.shown("sessionPanel") && !s.shown("backToSessions"));
        // The 222 px limit belongs to the wide layout only. It has to be lifted when the window
        // gets narrow, or the list could not fill the single panel.
        QCOMPARE(s.find<QWidget>("sessionPanel")->maximumWidth(), 222);
        QVERIFY(topBarShown(true));
        QVERIFY(s.shown("verifyKeysButton") && s.shown("blockFriendButton"));
        QVERIFY(!friendMenu.at(3)->isVisible() && !friendMenu.at(4)->isVisible());
        QCOMPARE(s.access.readingId(), s.pair.bob.uid);

        // Going through the wide layout must not forget which panel was open: chat before, chat
        // again. The end of the test does the same from the list.
        QVERIFY(resized(s.window, 480));
        QVERIFY(s.onChat());
        QVERIFY(topBarShown(false));
        QCOMPARE(s.find<QWidget>("sessionPanel")->maximumWidth(), QWIDGETSIZE_MAX);

        // Back on the list, a detour through the wide layout keeps the list.
        s.find<QPushButton>("backToSessions")->click();
        QVERIFY(resized(s.window, 1000));
        QVERIFY(resized(s.window, 480));
        QVERIFY(s.onList());
    }

    // The settings page has one way back, and it leads to the panel the user left.
    void settingsPageHasOneBack_data()
    {
        QTest::addColumn<bool>("fromChat");
        QTest::newRow("from the chat") << true;
        QTest::newRow("from the list") << false;
    }
    void settingsPageHasOneBack()
    {
        QFETCH(bool, fromChat);
        NarrowSession s;
        QVERIFY(s.open());
        if (fromChat)
            clickRow(*s.list, s.row(s.pair.bob.uid));
        // Confirms the starting panel, since the last check of the test is only worth something if
        // the two rows really start differently.
        QCOMPARE(s.onChat(), fromChat);
        auto* stack = s.find<QStackedWidget>("settingsStack");
        QAction* settingsEntry = moreMenu(s.window)->findChild<QAction*>(QStringLiteral("phoneSettings"));
        QVERIFY(settingsEntry);
        // Triggering the action needs no open menu. Page 1 of the stack is the settings page and
        // page 0 the normal one.
        settingsEntry->trigger();
        QCOMPARE(stack->currentIndex(), 1);
        QVERIFY(!s.shown("backToSessions"));
        QVERIFY(s.find<QPushButton>("settingsBack")->isVisible());

        // Crossing the compact width while on the page brings no second back button.
        QVERIFY(resized(s.window, 1000));
        // Becoming narrow again applies the narrow layout anew, which for an open chat would
        // normally show backToSessions. The settings page has to hold that back.
        QVERIFY(resized(s.window, 480));
        QVERIFY(!s.shown("backToSessions"));

        s.find<QPushButton>("settingsBack")->click();
        QCOMPARE(stack->currentIndex(), 0);
        QVERIFY(fromChat ? s.onChat() : s.onList());
    }

    void mirroredEntriesClickTheirButtons()
    {
        TempSettings settings;
        TempProfile profile;
        MainWindow window;
        const QList<QAction*> friendMenu = window.findChild<QToolButton*>(QStringLiteral("friendActions"))->menu()->actions();
        QCOMPARE(friendMenu.size(), 5);
        // The two mirrored entries start at index 3, in the same order as the names in the loop.
        int index = 3;
        for (const char* name : {"verifyKeysButton", "blockFriendButton"}) {
            // Watches the button and not the action: the entry has to go through the button's own
            // click, so whatever is connected to the button runs for the menu as well.
            QSignalSpy clicked(window.findChild<QPushButton*>(QString::fromLatin1(name)), &QPushButton::clicked);
            friendMenu.at(index++)->trigger();
            QCOMPARE(clicked.size(), 1);
        }
    }

    void moreMenuHoldsTheWindowsCommands()
    {
        TempSettings settings;
        TempProfile profile;
        MainWindow window;
        QVERIFY(shownAt(window, 480));
        QMenu* more = moreMenu(window);
        QVERIFY(more);
        QVERIFY(!window.findChild<QWidget*>(QStringLiteral("phoneMenu"))->isHidden());
        // A copy of the list, so its size still tells the original number of entries after the
        // menu has grown.
        const QList<QAction*> entries = more->actions();
        const QList<QAction*> bar = window.menuBar()->actions();
        QVERIFY(!bar.isEmpty());
        // The menu bar's menus themselves, then the five buttons, then the settings page.
        for (qsizetype i = 0; i < bar.size(); ++i)
            QCOMPARE(entries.at(i), bar.at(i));
        QCOMPARE(entries.mid(bar.size()).size(), 6);
        QStringList after;
        for (QAction* a : entries.mid(bar.size()))
            after << a->text();
        QCOMPARE(after, (QStringList{"群聊", "黑名单", "复制 UID", "登录申请", "退出登录", "设置"}));
        QCOMPARE(entries.last()->objectName(), QStringLiteral("phoneSettings"));

        auto* groups = window.findChild<QPushButton*>(QStringLiteral("groupsButton"));
        auto* copy = window.findChild<QPushButton*>(QStringLiteral("copyUidButton"));
        // These changes come after the menu was filled and are not announced to it. The next
        // opening must pick up the disabled state, the new text and the added menu.
        groups->setEnabled(false);
        copy->setText(QStringLiteral("复制 UID ·"));
        QMenu* later = window.menuBar()->addMenu(QStringLiteral("later"));
        glance(*more);
        QCOMPARE(more->actions().size(), entries.size() + 1);
        // The late menu goes behind the settings entry, so earlier positions stay valid. With two
        // menus in the bar at first, groups is entry 2, the copy button 4, settings 7 and the late
        // menu 8.
        QCOMPARE(more->actions().last(), later->menuAction());
        QAction* groupsEntry = more->actions().at(bar.size());
        QVERIFY(!groupsEntry->isEnabled());
        QCOMPARE(more->actions().at(bar.size() + 2)->text(), QStringLiteral("复制 UID ·"));
        // Opening again adds nothing twice.
        glance(*more);
        QCOMPARE(more->actions().size(), entries.size() + 1);
        // Enabled again to show that the state is followed in both directions, on the same action
        // object.
        groups->setEnabled(true);
        glance(*more);
        QVERIFY(groupsEntry->isEnabled());

        QSignalSpy copied(copy, &QPushButton::clicked);
        more->actions().at(bar.size() + 2)->trigger();
        QCOMPARE(copied.size(), 1);
    }

    void groupWindowPlacement()
    {
        GroupSession s;
        QVERIFY(shownAt(s.window, 480));
        QCOMPARE(s.window.property("compactWidth"), QVariant(true));
        QVERIFY(!s.find("groupTabs")->isHidden());
        QCOMPARE(s.cell("groupTabs"), (QList<int>{5, 0, 1, 3}));
        QStringList tabs;
        for (QPushButton* b : s.find("groupTabs")->findChildren<QPushButton*>())
            tabs << b->text();
        // This is the order in which the buttons were created. The next check shows that the back
        // button comes first on screen, so child order and screen order differ.
        QCOMPARE(tabs, (QStringList{"群列表", "群聊", "成员", "返回"}));
        auto* row = s.find("groupTabs")->layout();
        QCOMPARE(row->indexOf(s.find("closePhoneGroups")), 0);
        // In the narrow layout the lists and the chat widgets overlap in the grid across all three
        // columns. That works only because the hidden flags leave one page showing at a time.
        QCOMPARE(s.cell("groupList"), (QList<int>{1, 0, 3, 3}));
        QCOMPARE(s.cell("memberList"), (QList<int>{1, 0, 3, 3}));
        QCOMPARE(s.cell("groupHistory"), (QList<int>{1, 0, 1, 3}));
        QCOMPARE(s.cell("groupEditor"), (QList<int>{3, 0, 1, 3}));
        QCOMPARE(s.find("groupList")->maximumWidth(), QWIDGETSIZE_MAX);
        QCOMPARE(s.find("memberList")->maximumWidth(), QWIDGETSIZE_MAX);
        // Opened narrow: the group list first.
        QVERIFY(!s.find("groupList")->isHidden() && s.find("groupHistory")->isHidden());

        QVERIFY(resized(s.window, 900));
        QCOMPARE(s.window.property("compactWidth"), QVariant(false));
        QVERIFY(s.find("groupTabs")->isHidden());
        // In the wide layout each part has its own column: groups in 0, chat in 1, members in 2.
        // The width limits on the two lists return with it.
        QCOMPARE(s.cell("groupList"), (QList<int>{1, 0, 3, 1}));
        QCOMPARE(s.cell("memberList"), (QList<int>{1, 2, 3, 1}));
        QCOMPARE(s.cell("groupHistory"), (QList<int>{1, 1, 1, 1}));
        QCOMPARE(s.cell("groupEditor"), (QList<int>{3, 1, 1, 1}));
        QCOMPARE(s.find("groupList")->maximumWidth(), 200);
        QCOMPARE(s.find("memberList")->maximumWidth(), 155);
        for (const char* name : {"groupList", "groupHistory", "memberList"})
            QVERIFY2(s.find(name)->isVisible(), name);
        // Side by side: the chat between the two lists.
        QVERIFY(s.find("groupList")->geometry().right() < s.find("groupHistory")->geometry().left());
        QVERIFY(s.find("groupHistory")->geometry().right() < s.find("memberList")->geometry().left());
    }

    // Pages are numbered 0 for the groups, 1 for the chat and 2 for the members; manage belongs to
    // the last two. The banner shows only if it has text, and in a narrow window only on the chat
    // page. The wide rows carry a page number just to show that it makes no difference.
    void groupPages_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("quoteKept");
        const QStringList chat = {"groupHistory", "groupEditor", "heading", "groupStatus", "manage",
                                  "groupMedia", "mentionMember", "groupSend"};
        const QStringList list = {"groupList", "createGroup", "joinByLink", "invites"};
        QTest::newRow("groups") << true << 0 << QString() << list << false;
        QTest::newRow("groups, banner text") << true << 0 << QStringLiteral("notice") << list << false;
        QTest::newRow("chat") << true << 1 << QString() << chat << true;
        QTest::newRow("chat, banner text") << true << 1 << QStringLiteral("notice") << chat + QStringList{"groupBanner"}
                                           << true;
        QTest::newRow("members") << true << 2 << QStringLiteral("notice") << QStringList{"memberList", "manage"}
                                 << false;
        QStringList all = kGroupPaneWidgets;
        all.removeAll(QStringLiteral("groupBanner"));
        QTest::newRow("wide") << false << 2 << QString() << all << true;
        QTest::newRow("wide, banner text") << false << 0 << QStringLiteral("notice") << kGroupPaneWidgets << true;
    }
    void groupPages()
    {
        QFETCH(bool, compact);
        QFETCH(int, page);
        QFETCH(QString, banner);
        QFETCH(QStringList, shown);
        QFETCH(bool, quoteKept);
        GroupSession s;
        s.find<QLabel>("groupBanner")->setText(banner);
        // The quote is the window's to show; the layout may only hide it.
        if (compact) {
            // Shown before the quote is made visible, so that the click on the tab is what has to
            // hide it on the pages without a chat.
            QVERIFY(shownAt(s.window, 480));
            s.find("groupQuote")->show();
            // Relies on the tabs' creation order, where the index of a button equals its page
            // number.
            s.find("groupTabs")->findChildren<QPushButton*>().at(page)->click();
        } else {
            // A remembered page changes nothing while the window is wide.
            s.window.setProperty("groupPage", page);
            s.find("groupQuote")->show();
            QVERIFY(shownAt(s.window, 900));
        }
        QCOMPARE(s.window.property("groupPage"), QVariant(page));
        QStringList seen, expected;
        // Both lists are filled in the order of this one, so the order of names in the data rows
        // does not matter.
        for (const QString& name : kGroupPaneWidgets) {
            if (!s.window.findChild<QWidget*>(name)->isHidden())
                seen << name;
            if (shown.contains(name))
                expected << name;
        }
        QCOMPARE(seen, expected);
        QCOMPARE(!s.find("groupQuote")->isHidden(), quoteKept);
    }

    void tappingAGroupOpensItsChatAndBackCloses()
    {
        GroupSession s;
        QVERIFY(shownAt(s.window, 480));
        QListWidgetItem* item = s.addGroup(QStringLiteral("g1"));
        // Waits for the layout to settle with the tabs within 20 px of the bottom edge, below y =
        // 580 in a window 600 px high. A rectangle saved earlier could not be compared with the
        // later one.
        QTRY_VERIFY(s.find("groupTabs")->geometry().bottom() > s.window.height() - 20);
        const QRect tabs = s.find("groupTabs")->geometry();
        clickRow(*s.find<QListWidget>("groupList"), item);
        QCOMPARE(s.window.property("groupPage"), QVariant(1));
        QVERIFY(!s.find("groupHistory")->isHidden() && s.find("groupList")->isHidden());
        // The tabs stay put from page to page.
        QTRY_COMPARE(s.find("groupTabs")->geometry(), tabs);

        // The members page drops the chat and the group list but keeps the manage button, which it
        // shares with the chat page.
        s.tab(QStringLiteral("成员"))->click();
        QVERIFY(!s.find("memberList")->isHidden() && !s.find("manage")->isHidden());
        QVERIFY(s.find("groupHistory")->isHidden() && s.find("groupList")->isHidden());

        // The page survives a wide spell.
        QVERIFY(resized(s.window, 900));
        QVERIFY(resized(s.window, 480));
        QVERIFY(!s.find("memberList")->isHidden() && s.find("groupHistory")->isHidden());

        // The back button among the tabs closes the whole window; it does not lead to the previous
        // page.
        s.find<QPushButton>("closePhoneGroups")->click();
        QVERIFY(!s.window.isVisible());
    }
};

QTEST_MAIN(TestCompact)
#include "tst_compact.moc"
