/*
 * Opens the real main window and changes the interface language under it, checking that texts
 * follow in place, then measures whether the port number fits its field in each language. Tests
 * build temporary settings and a temporary profile before the window, so the window lives entirely
 * inside them. Language::setPreference() makes the switch, and runPosted() must follow before
 * texts are read, because widgets learn of the change through posted events.
 */
#include "app/language.h"
#include "app/mainwindow.h"
#include "tests/support/profile.h"
#include "tests/support/settle.h"
#include "tests/support/uisettings.h"

#include <QtTest>
#include <QtWidgets>

// The main window on the program's own catalogs and source list, switched while it is open.
namespace {

// Replaces the machine's own language list for the whole run, so results do not depend on where
// the tests run.
QStringList chinese()
{
    return {QStringLiteral("zh-CN")};
}


}

class TestRetranslation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
        QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
        Language::setSystemLanguages(chinese);
    }
    void cleanupTestCase() { Language::setSystemLanguages(nullptr); }

    void theMainWindowFollowsASwitch()
    {
        TempSettings settings;
        TempProfile profile;
        // Set before the window exists, so that its first texts are Chinese.
        QVERIFY(Language::setPreference(QStringLiteral("zh-Hans")));
        MainWindow window;
        // Looked up by its Chinese title, which works just at this point. The pointer is kept,
        // because the title changes later.
        QMenu* conversations = nullptr;
        for (QAction* entry : window.menuBar()->actions())
            if (entry->menu() && entry->text() == QStringLiteral("会话"))
                conversations = entry->menu();
        QVERIFY(conversations);
        QMenu* history = window.findChild<QMenu*>(QStringLiteral("historyMenu"));
        QVERIFY(history);
        // Kept to compare the action pointers after a switch: menus must be retitled in place, not
        // built anew, or pointers held elsewhere would go stale.
        const QList<QAction*> bar = window.menuBar()->actions();
        QAction* notifications = window.findChild<QAction*>(QStringLiteral("systemMessageNotifications"));
        QVERIFY(notifications);

        // Properties are read by name through the meta-object, so one table covers labels,
        // placeholders and tool tips of different widget classes.
        struct Text {
            const char* object;
            const char* property;
            const char* chinese;
            const char* english;
        };
        const Text texts[] = {
            {"addFriendButton", "text", "添加好友", "Add friend"},
            {"sendButton", "text", "发送", "Send"},
            {"logoutButton", "text", "退出登录", "Log out"},
            {"searchBar", "placeholderText", "搜索会话", "Search conversations"},
            {"messageEditor", "placeholderText", "输入消息…", "Write a message…"},
            {"emptyCaption", "text", "选择一个会话，开始聊天", "Choose a conversation to start chatting"},
            {"chatNav", "toolTip", "会话", "Conversations"},
        };
        // A failed check returns from this lambda alone. It marks the test as failed, but the
        // steps after the call still run.
        const auto check = [&](bool english) {
            for (const Text& text : texts) {
                QObject* object = window.findChild<QObject*>(QString::fromLatin1(text.object));
                QVERIFY2(object, text.object);
                QCOMPARE(object->property(text.property).toString(), QString::fromUtf8(english ? text.english : text.chinese));
            }
            QCOMPARE(conversations->title(), english ? QStringLiteral("Conversations") : QStringLiteral("会话"));
            QCOMPARE(history->title(), english ? QStringLiteral("Chat history") : QStringLiteral("聊天记录"));
            QCOMPARE(notifications->text(), english ? QStringLiteral("System notifications for new messages")
                                                    : QStringLiteral("新消息系统通知"));
            QCOMPARE(window.menuBar()->actions(), bar);
        };
        check(false);

        QVERIFY(Language::setPreference(QStringLiteral("en")));
        runPosted();
        check(true);
        // Switching back shows that the texts are looked up afresh each time and not translated
        // once.
        QVERIFY(Language::setPreference(QStringLiteral("zh-Hans")));
        runPosted();
        check(false);
    }

    // The sign-in card's port field has room for its number in every language.
    void thePortFieldShowsItsNumber_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh-Hans") << QStringLiteral("zh-Hans");
        QTest::newRow("zh-Hant") << QStringLiteral("zh-Hant");
        QTest::newRow("en") << QStringLiteral("en");
    }
    void thePortFieldShowsItsNumber()
    {
        QFETCH(QString, language);
        TempSettings settings;
        TempProfile profile;
        QVERIFY(Language::setPreference(language));
        MainWindow window;
        window.show();
        // The field gets its final geometry once the window is on screen, so measuring earlier
        // would give meaningless sizes.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The port field is hidden behind two toggles, the second inside the options that the
        // first one opens.
        window.findChild<QToolButton*>(QStringLiteral("loginOptions"))->setChecked(true);
        window.findChild<QToolButton*>(QStringLiteral("connectionToggle"))->setChecked(true);
        auto* port = window.findChild<QSpinBox*>(QStringLiteral("serverPort"));
        QTRY_VERIFY(port->isVisible());
        runPosted();
        QCOMPARE(port->text(), QStringLiteral("8443"));
        // Where the line edit inside the spin box draws its text, as its style (and sheet) lay it out.
        auto* digits = port->findChild<QLineEdit*>();
        QStyleOptionFrame frame;
        frame.initFrom(digits);
        frame.rect = digits->rect();
        // An edit without a frame gets no line width; otherwise the style would take off a border
        // that is not drawn.
        frame.lineWidth = digits->hasFrame() ? digits->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, digits) : 0;
        // The style's contents rectangle is clipped to the widget, since a style sheet can yield
        // one that reaches past it, and then loses the text margins. What is left is the room for
        // the digits.
        const QRect room = digits->style()
                               ->subElementRect(QStyle::SE_LineEditContents, &frame, digits)
                               .intersected(digits->rect())
                               .marginsRemoved(digits->textMargins());
        const QFontMetrics metrics(digits->font());
        // On failure the message gives the measured width and height.
        QVERIFY2(room.width() >= metrics.horizontalAdvance(QStringLiteral("8443"))
                     && room.height() >= metrics.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(room.width()).arg(room.height())));
        // The language in use belongs to the process and not to the temporary settings, so it is
        // put back by hand.
        QVERIFY(Language::setPreference(QStringLiteral("zh-Hans")));
    }
};

QTEST_MAIN(TestRetranslation)
#include "tst_retranslation.moc"
