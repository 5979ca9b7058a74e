/*
 * Checks the widget tree that Ui_MainWindow builds on a plain QMainWindow, without a client, a
 * server or MainWindow's own code. initTestCase fills and shows one window that the whole class
 * shares, so a test that resized it or changed its widgets would affect those after it. Two
 * table-driven tests cover names, classes and size limits; the rest check layout positions, start
 * state, texts and one focus action. The positions matter beyond the form, since code that adds
 * buttons at run time counts on them.
 */
#include "app/mainwindow.h"
#include "app/mainwindowform.h"
#include "kit/chateditor.h"
#include "tests/support/profile.h"

#include <QtTest>
#include <QtWidgets>

// The form on a bare window: the names, classes and sizes other screens find it by.
class TestMainWindowForm : public QObject {
    Q_OBJECT
private:
    // The window owns the widgets, while `ui` holds plain pointers to them. Those pointers are
    // unset until initTestCase has called setupUi.
    QMainWindow window;
    Ui_MainWindow ui;

    template <typename T>
    T* find(const char* name)
    {
        // Searches the whole tree, not just direct children. The result is null when the name is
        // missing or belongs to an object of another class, and the callers use it unchecked, so a
        // layout renamed in the form must be renamed here too.
        return window.findChild<T*>(QString::fromLatin1(name));
    }

private Q_SLOTS:
    // Qt Test runs this once before the other slots and skips them all if it fails.
    void initTestCase()
    {
        ui.setupUi(&window);
        window.show();
        // Layouts settle when the window is shown. Waiting for exposure makes the widths and
        // positions read in columnsAtDefaultSize the final ones.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Qt Test calls this first and then runs namesAndClasses once for each row added here.
    void namesAndClasses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        const QList<std::pair<const char*, const char*>> rows = {
            {"centralwidget", "QWidget"},       {"windowLayout", "QVBoxLayout"},
            {"topBar", "QFrame"},               {"brandLayout", "QHBoxLayout"},
            {"brandMark", "QLabel"},            {"username", "QLabel"},
            {"groupsButton", "QPushButton"},    {"blockedButton", "QPushButton"},
            {"copyUidButton", "QPushButton"},   {"logoutButton", "QPushButton"},
            {"body", "QFrame"},                 {"columnsLayout", "QHBoxLayout"},
            {"navRail", "QFrame"},              {"navigationLayout", "QVBoxLayout"},
            {"chatNav", "QToolButton"},         {"accountMark", "QToolButton"},
            {"sessionPanel", "QFrame"},         {"sessionsLayout", "QVBoxLayout"},
            {"sessionTitle", "QLabel"},         {"searchBox", "QFrame"},
            {"searchLayout", "QHBoxLayout"},    {"searchGlyph", "QLabel"},
            {"searchBar", "QLineEdit"},         {"contactActions", "QHBoxLayout"},
            {"addFriendButton", "QPushButton"}, {"requestsButton", "QPushButton"},
            {"strangersButton", "QPushButton"}, {"listEmpty", "QLabel"},
            {"friendList", "QListWidget"},      {"chatPanel", "QFrame"},
            {"chatLayout", "QVBoxLayout"},      {"chatHeader", "QFrame"},
            {"headerLayout", "QHBoxLayout"},    {"friendInformation", "QLabel"},
            {"friendActions", "QToolButton"},   {"verifyKeysButton", "QPushButton"},
            {"blockFriendButton", "QPushButton"}, {"headerLine", "QFrame"},
            {"messageSurface", "QFrame"},       {"messageLayout", "QVBoxLayout"},
            {"messagePages", "QStackedWidget"}, {"emptyPage", "QWidget"},
            {"emptyLayout", "QVBoxLayout"},     {"emptyGlyph", "QLabel"},
            {"emptyCaption", "QLabel"},         {"conversationPage", "QWidget"},
            {"historyLayout", "QVBoxLayout"},   {"conversationBar", "QTextBrowser"},
            {"editorLine", "QFrame"},           {"composer", "QFrame"},
            {"composerLayout", "QVBoxLayout"},  {"privateQuote", "QLabel"},
            {"messageEditor", "ChatEditor"},    {"sendRow", "QWidget"},
            {"sendLayout", "QHBoxLayout"},      {"privateMedia", "QToolButton"},
            {"sendButton", "QPushButton"},
        };
        // The object name doubles as the row name, so a failure report says which widget is wrong.
        for (const auto& [name, cls] : rows)
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls);
    }
    void namesAndClasses()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        // Looks for a QObject rather than a QWidget because the table also lists layouts, which
        // are not widgets.
        QObject* found = window.findChild<QObject*>(name);
        QVERIFY2(found, qPrintable(name));
        // className() gives the most derived class with Q_OBJECT, so the match is exact. A QLabel
        // is also a QFrame, yet a row saying "QFrame" would fail for it, and "ChatEditor" proves
        // that the custom editor is in use and not a plain QTextEdit.
        QCOMPARE(QString::fromLatin1(found->metaObject()->className()), className);
    }

    void fixedSizes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("maximum");
        // QWIDGETSIZE_MAX is Qt's default maximum and means no upper limit, just as a minimum of 0
        // means none was set.
        const int any = QWIDGETSIZE_MAX;
        // One dimension is fixed when its minimum and maximum agree: topBar is 48 high in both
        // sizes, while its width runs from 0 to unlimited. The string literal fits the QString
        // column because Qt Test stores a streamed C string as a QString.
        QTest::newRow("topBar") << "topBar" << QSize(0, 48) << QSize(any, 48);
        QTest::newRow("brandMark") << "brandMark" << QSize(28, 28) << QSize(28, 28);
        QTest::newRow("navRail") << "navRail" << QSize(60, 0) << QSize(60, any);
        QTest::newRow("chatNav") << "chatNav" << QSize(42, 42) << QSize(42, 42);
        // Has a lower limit only, so the button may grow with its contents. The composer,
        // messageEditor and privateMedia rows work the same way.
        QTest::newRow("accountMark") << "accountMark" << QSize(42, 44) << QSize(any, any);
        QTest::newRow("sessionPanel") << "sessionPanel" << QSize(222, 0) << QSize(222, any);
        QTest::newRow("sessionTitle") << "sessionTitle" << QSize(0, 54) << QSize(any, 54);
        QTest::newRow("searchBox") << "searchBox" << QSize(0, 34) << QSize(any, 34);
        QTest::newRow("searchGlyph") << "searchGlyph" << QSize(16, 16) << QSize(16, 16);
        QTest::newRow("listEmpty") << "listEmpty" << QSize(0, 44) << QSize(any, 44);
        QTest::newRow("chatHeader") << "chatHeader" << QSize(0, 54) << QSize(any, 54);
        QTest::newRow("headerLine") << "headerLine" << QSize(0, 1) << QSize(any, 1);
        QTest::newRow("emptyGlyph") << "emptyGlyph" << QSize(84, 70) << QSize(84, 70);
        QTest::newRow("editorLine") << "editorLine" << QSize(0, 1) << QSize(any, 1);
        QTest::newRow("composer") << "composer" << QSize(0, 132) << QSize(any, any);
        QTest::newRow("messageEditor") << "messageEditor" << QSize(0, 40) << QSize(any, any);
        QTest::newRow("privateMedia") << "privateMedia" << QSize(44, 44) << QSize(any, any);
    }
    void fixedSizes()
    {
        QFETCH(QString, name);
        QFETCH(QSize, minimum);
        QFETCH(QSize, maximum);
        QWidget* w = window.findChild<QWidget*>(name);
        QVERIFY(w);
        // minimumSize() returns the limit set on the widget, not the space its contents ask for.
        // The expected values therefore do not depend on fonts or style.
        QCOMPARE(w->minimumSize(), minimum);
        QCOMPARE(w->maximumSize(), maximum);
    }

    // Other screens insert at these layout positions.
    void insertionPoints()
    {
        // Layout indices count spacers and nested layouts as well as widgets. Here 0 is the chat
        // button, 1 the spacer and 2 the account button, so an item added in front would move them
        // all.
        auto* navigation = find<QVBoxLayout>("navigationLayout");
        QCOMPARE(navigation->itemAt(0)->widget(), ui.chatNav);
        QVERIFY(navigation->itemAt(1)->spacerItem());
        QCOMPARE(navigation->itemAt(2)->widget(), ui.accountMark);
        QVERIFY(navigation->itemAt(2)->alignment() == Qt::AlignHCenter);
        auto* brand = find<QHBoxLayout>("brandLayout");
        // Exact for the bare form only. MainWindow later puts its login requests button in front
        // of logout, which shifts logout from 6.
        QCOMPARE(brand->count(), 7);
        QCOMPARE(brand->indexOf(ui.logoutButton), 6);
        QCOMPARE(brand->indexOf(ui.groupsButton), 3);
        QVERIFY(brand->itemAt(2)->spacerItem());
        QCOMPARE(find<QVBoxLayout>("sessionsLayout")->stretch(5), 1);
        // contactActions is a nested layout, so the item is asked for layout(); its widget() would
        // be null.
        QVERIFY(find<QVBoxLayout>("sessionsLayout")->itemAt(2)->layout() == ui.contactActions);
        // Position 2 is the chat panel, the column that takes the width left by the two fixed
        // ones. stretch() returns -1 for an index that does not exist, so a removed item fails
        // here too.
        QCOMPARE(find<QHBoxLayout>("columnsLayout")->stretch(2), 1);
        QCOMPARE(find<QVBoxLayout>("chatLayout")->stretch(2), 1);
        QCOMPARE(find<QVBoxLayout>("composerLayout")->stretch(1), 1);
        // Equal stretch at both ends shares the spare height evenly and keeps the glyph and
        // caption in the vertical middle.
        QCOMPARE(find<QVBoxLayout>("emptyLayout")->stretch(0), 1);
        QCOMPARE(find<QVBoxLayout>("emptyLayout")->stretch(3), 1);
        QCOMPARE(find<QVBoxLayout>("windowLayout")->stretch(1), 1);
        QCOMPARE(find<QHBoxLayout>("searchLayout")->stretch(1), 1);
    }

    void columnsAtDefaultSize()
    {
        QCOMPARE(window.size(), QSize(1000, 650));
        QCOMPARE(ui.navRail->width(), 60);
        QCOMPARE(ui.sessionPanel->width(), 222);
        // 1000 - 60 - 222 leaves 718 for the chat, starting at x = 282. The sums come out exactly
        // only while the columns have no margins or spacing between them.
        QCOMPARE(ui.chatPanel->width(), 1000 - 60 - 222);
        QCOMPARE(ui.chatPanel->x(), 60 + 222);
    }

    void startState()
    {
        // With no conversation chosen there is nobody to send to, so the form starts with sending
        // disabled and the empty page in front.
        QVERIFY(!ui.sendButton->isEnabled());
        QCOMPARE(ui.messagePages->currentIndex(), 0);
        QCOMPARE(ui.messagePages->currentWidget(), ui.emptyPage);
        QCOMPARE(ui.privateMedia->text(), QStringLiteral("+"));
        QVERIFY(ui.privateMedia->styleSheet().contains(QStringLiteral("font-size: 24px")));
        // The tool button opens a menu, and without this rule the style would draw its arrow
        // beside the plus sign.
        QVERIFY(ui.privateMedia->styleSheet().contains(QStringLiteral("::menu-indicator { image: none; width: 0; }")));
        // InstantPopup opens the menu on the first press; the default mode needs the button to be
        // held down.
        QCOMPARE(ui.privateMedia->popupMode(), QToolButton::InstantPopup);
        QCOMPARE(ui.friendActions->popupMode(), QToolButton::InstantPopup);
        // Formatted text that is pasted arrives as plain characters.
        QVERIFY(!ui.messageEditor->acceptRichText());
        QVERIFY(ui.conversationBar->isReadOnly());
        QVERIFY(ui.searchBar->isClearButtonEnabled());
        QVERIFY(ui.privateQuote->wordWrap());
        // The empty texts of the glyphs keep their pixmaps.
        QVERIFY(!ui.searchGlyph->pixmap().isNull());
        // A QLabel holds either text or a pixmap, and setText() discards the pixmap. Giving these
        // labels a text while the form is being set up would lose the picture.
        QVERIFY(!ui.emptyGlyph->pixmap().isNull());
        QVERIFY(!ui.brandMark->pixmap().isNull());
        QVERIFY(!ui.chatNav->icon().isNull());
        QCOMPARE(ui.chatNav->iconSize(), QSize(24, 24));
        QCOMPARE(ui.accountMark->iconSize(), QSize(32, 32));
        QVERIFY(ui.accountMark->autoRaise());
        // Only the first rule, the last rule and the length are compared. In a style sheet a later
        // rule wins over an earlier one of equal weight, so the order of the rules is part of the
        // look.
        const QString sheet = ui.centralwidget->styleSheet();
        QVERIFY(sheet.startsWith(QStringLiteral("QWidget:enabled { color: palette(window-text); }\n")));
        QVERIFY(sheet.endsWith(
            QStringLiteral("QPushButton#sendButton:disabled { background: palette(button); color: palette(button-text); }\n")));
        // The sheet ends with a newline, so 21 newlines mean 21 lines. Adding or removing a line
        // means changing this number.
        QCOMPARE(sheet.count(QLatin1Char('\n')), 21);
    }

    // Compares the source strings, so it holds only while no translator is installed in this
    // program.
    void texts()
    {
        QCOMPARE(window.windowTitle(), QStringLiteral("Zendra"));
        QCOMPARE(ui.groupsButton->text(), QStringLiteral("群聊"));
        QCOMPARE(ui.logoutButton->text(), QStringLiteral("退出登录"));
        // The button shows an icon, so the accessible name is what a screen reader has to
        // announce.
        QCOMPARE(ui.accountMark->accessibleName(), QStringLiteral("个人主页与设置"));
        QCOMPARE(ui.searchBar->placeholderText(), QStringLiteral("搜索会话"));
        QCOMPARE(ui.emptyCaption->text(), QStringLiteral("选择一个会话，开始聊天"));
        QCOMPARE(ui.messageEditor->placeholderText(), QStringLiteral("输入消息…"));
        QCOMPARE(ui.privateMedia->toolTip(), QStringLiteral("附件与语音"));
        QCOMPARE(ui.sendButton->text(), QStringLiteral("发送"));
    }

    void chatNavFocusesTheSearchField()
    {
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Focus is first moved away from the search field. Otherwise the field might already have
        // it and the click would prove nothing.
        ui.messageEditor->setFocus();
        QTRY_VERIFY(ui.messageEditor->hasFocus());
        QTest::mouseClick(ui.chatNav, Qt::LeftButton);
        QTRY_VERIFY(ui.searchBar->hasFocus());
    }
};

// This program needs its own main() and its own moc include, as the class above is compiled only
// here.
QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
