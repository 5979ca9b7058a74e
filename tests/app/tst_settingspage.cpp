/*
 * Exercises the settings page: changing the password, switching the language, the notification
 * switch, and entering and leaving the page. Page wraps a WindowSession and looks the widgets up
 * by object name, so tests read as user steps: open, type, click, then compare. Password changes
 * go to the test server, and their results are awaited with the QTRY macros. The settings stack
 * shows 1 while the page is open and 0 otherwise, and the window's central stack shows 0 when
 * signed out. Tests without an account build a MainWindow directly on temporary settings and a
 * temporary profile.
 */
#include "app/language.h"
#include "app/mainwindow.h"
#include "core/chatclient.h"
#include "server/accountrecords.h"
#include "server/passwords.h"
#include "tests/support/accounts.h"
#include "tests/support/windowsession.h"

#include <QtTest>
#include <QtWidgets>

// The settings page of a main window whose client is signed in on a TestServer.
namespace {

// Passed to Language as a function. It fixes the system language, so the Chinese captions compared
// below do not depend on the machine's locale.
QStringList chinese()
{
    return {QStringLiteral("zh-CN")};
}

// Holds only a reference, so the session must outlive it. Widgets are looked up on each call and
// no pointer is kept.
struct Page {
    WindowSession& s;

    QStackedWidget* stack() const { return s.find<QStackedWidget>("settingsStack"); }
    QLineEdit* field(const char* name) const { return s.find<QLineEdit>(name); }
    QPushButton* change() const { return s.find<QPushButton>("settingsChangePassword"); }
    QToolButton* passwordToggle() const { return s.find<QToolButton>("settingsPasswordOptions"); }
    QCheckBox* notifications() const { return s.find<QCheckBox>("settingsNotifications"); }
    QComboBox* language() const { return s.find<QComboBox>("interfaceLanguage"); }
    // The form's status line: its last label, below the change button.
    QLabel* status() const
    {
        // Only direct children are searched, so labels nested in other widgets do not count. A
        // label added to the form after the status line would be picked up instead.
        return change()->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).last();
    }
    // Can be called again on an open page to unfold the password section once it has been
    // collapsed.
    void open() const
    {
        s.find<QToolButton>("settingsNav")->click();
        passwordToggle()->setChecked(true);
    }
    // setText emits textChanged just as typing does, so the state of the change button can follow.
    void type(const QString& current, const QString& fresh, const QString& repeat) const
    {
        field("settingsCurrentPassword")->setText(current);
        field("settingsNewPassword")->setText(fresh);
        field("settingsRepeatPassword")->setText(repeat);
    }
    bool fieldsEmpty() const
    {
        for (const char* name : {"settingsCurrentPassword", "settingsNewPassword", "settingsRepeatPassword"})
            if (!field(name)->text().isEmpty())
                return false;
        return true;
    }
    // A conversation missing from the list gives -1, so it cannot be mistaken for one that has
    // been read, which gives 0.
    int unread(const QString& uid) const
    {
        for (const QJsonValue& row : s.client.conversations())
            if (row.toObject().value(QStringLiteral("id")).toString() == uid)
                return row.toObject().value(QStringLiteral("unread")).toInt();
        return -1;
    }
};

// alice's account gets the password the page is to change.
void givePassword(WindowSession& s)
{
    // find returns a record that is edited here, so it has to be put back to reach the server's
    // state. The password is stored as a hash, the form that Passwords::check is given later.
    QJsonObject account = AccountRecords::find(s.pair.server.state(), s.pair.alice.uid);
    account.insert(QStringLiteral("password"), Passwords::hash(Accounts::kPassword));
    AccountRecords::put(s.pair.server.state(), account);
}

}

class TestSettingsPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A QSettings built without arguments takes its location from these two names, so they are
        // set before any test runs.
        QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
        QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
        Language::setSystemLanguages(chinese);
        Passwords::setLightHashing(true);
    }
    void cleanupTestCase() { Language::setSystemLanguages(nullptr); }

    // The button asks only for a current password and two equal, non-empty new ones. "abcde"
    // passes here although it is too short; the length rule is applied when the change is sent, as
    // the next test shows.
    void theChangeButtonWantsEveryField_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("five characters, repeated") << "old" << "abcde" << "abcde" << true;
        QTest::newRow("repeat differs in case") << "old" << "abcde" << "abcdE" << false;
        QTest::newRow("repeat one short") << "old" << "abcde" << "abcd" << false;
        QTest::newRow("no current password") << "" << "abcde" << "abcde" << false;
        // New and repeated password are equal here because both are empty, so comparing the two is
        // not enough.
        QTest::newRow("no new password") << "old" << "" << "" << false;
    }
    void theChangeButtonWantsEveryField()
    {
        QFETCH(QString, current);
        QFETCH(QString, fresh);
        QFETCH(QString, repeat);
        QFETCH(bool, enabled);
        WindowSession s;
        QVERIFY(s.ready());
        Page p{s};
        p.open();
        p.type(current, fresh, repeat);
        QCOMPARE(p.change()->isEnabled(), enabled);
    }

    // The fields go at once; the server's refusal arrives later, as plain text.
    void aRefusedPasswordShowsWhy()
    {
        WindowSession s;
        QVERIFY(s.ready());
        givePassword(s);
        s.window.show();
        Page p{s};
        p.open();
        // The current password is right and the two new ones match, so the button is enabled, but
        // five characters fall short of the required 12.
        p.type(Accounts::kPassword, QStringLiteral("abcde"), QStringLiteral("abcde"));
        p.change()->click();
        QVERIFY(p.fieldsEmpty());
        // The answer arrives through the event loop, so the text is polled for up to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(p.status()->text(),
                                  QStringLiteral("请使用与旧密码不同的 12 至 128 个字符，且不能只含空格或包含控制字符。"), 10000);
        QCOMPARE(p.status()->textFormat(), Qt::PlainText);
        // A refusal leaves the user signed in and on the page, ready to try again.
        QVERIFY(!s.client.uid().isEmpty());
        QCOMPARE(p.stack()->currentIndex(), 1);
    }

    void aChangedPasswordSignsOut()
    {
        WindowSession s;
        QVERIFY(s.ready());
        givePassword(s);
        s.window.show();
        Page p{s};
        p.open();
        QCOMPARE(p.stack()->currentIndex(), 1);
        // 19 characters, within the 12 to 128 allowed, and different from the old password.
        const QString next = QStringLiteral("a new password 2026");
        p.type(Accounts::kPassword, next, next);
        p.change()->click();
        QTRY_VERIFY_WITH_TIMEOUT(s.client.uid().isEmpty(), 10000);
        // Both stacks must go back: the settings page closes and the window returns to the sign-in
        // page.
        QCOMPARE(p.stack()->currentIndex(), 0);
        QCOMPARE(qobject_cast<QStackedWidget*>(s.window.centralWidget())->currentIndex(), 0);
        // Reads the server's own record, so the test proves that the new password was stored and
        // not merely that the client signed out.
        QVERIFY(Passwords::check(AccountRecords::find(s.pair.server.state(), s.pair.alice.uid)
                                     .value(QStringLiteral("password"))
                                     .toString(),
                                 next));
    }

    void collapsingOrLeavingEmptiesTheFields()
    {
        WindowSession s;
        QVERIFY(s.ready());
        // The window has to be shown, otherwise the isVisible check below would hold for any
        // field, collapsed or not.
        s.window.show();
        Page p{s};
        p.open();
        p.type("a", "b", "c");
        p.passwordToggle()->setChecked(false);
        QVERIFY(p.fieldsEmpty());
        QVERIFY(!p.field("settingsCurrentPassword")->isVisible());
        QCOMPARE(p.passwordToggle()->arrowType(), Qt::RightArrow);

        p.open();
        QCOMPARE(p.passwordToggle()->arrowType(), Qt::DownArrow);
        p.type("a", "b", "c");
        // Emitted by hand to act as an error that arrives while the page is open. The markup must
        // appear as written, and leaving the page must clear it.
        Q_EMIT s.client.failed(QStringLiteral("<b>late</b>"));
        QCOMPARE(p.status()->text(), QStringLiteral("<b>late</b>"));
        s.find<QPushButton>("settingsBack")->click();
        QCOMPARE(p.stack()->currentIndex(), 0);
        QVERIFY(p.fieldsEmpty());
        QVERIFY(!p.passwordToggle()->isChecked());
        QCOMPARE(p.status()->text(), QString());
    }

    // Every open window follows, and the choice stays selected.
    void englishSwitchesEveryWindow()
    {
        WindowSession s;
        QVERIFY(s.ready());
        // Starts from an explicit choice, so the switch to English is a real change.
        QVERIFY(Language::setPreference(QStringLiteral("zh-Hans")));
        MainWindow second;
        Page p{s};
        p.open();
        const int english = p.language()->findData(QStringLiteral("en"));
        // Changing the index in code does not emit activated, which Qt reserves for a choice by
        // the user. The test therefore does both, as a real selection would.
        p.language()->setCurrentIndex(english);
        Q_EMIT p.language()->activated(english);
        QTRY_COMPARE(s.find<QPushButton>("settingsBack")->text(), QStringLiteral("Back to messages"));
        QCOMPARE(p.passwordToggle()->text(), QStringLiteral("Change password"));
        QCOMPARE(p.language()->itemText(0), QStringLiteral("System default"));
        // The entries' captions are translated too, so this checks that redoing them does not lose
        // the selection.
        QCOMPARE(p.language()->currentIndex(), english);
        QCOMPARE(Language::preference(), QStringLiteral("en"));
        QTRY_COMPARE(second.findChild<QPushButton*>(QStringLiteral("settingsBack"))->text(), QStringLiteral("Back to messages"));
        QTRY_COMPARE(second.findChild<QPushButton*>(QStringLiteral("addFriendButton"))->text(), QStringLiteral("Add friend"));

        // Entries are looked up by language code, since their captions change with the interface
        // language.
        const int simplified = p.language()->findData(QStringLiteral("zh-Hans"));
        // This time only the signal is emitted. The index check below then shows that the page
        // itself moves the selection to the stored choice.
        Q_EMIT p.language()->activated(simplified);
        QTRY_COMPARE(s.find<QPushButton>("settingsBack")->text(), QStringLiteral("返回消息"));
        QCOMPARE(p.language()->currentIndex(), simplified);
        QTRY_COMPARE(second.findChild<QPushButton*>(QStringLiteral("addFriendButton"))->text(), QStringLiteral("添加好友"));
    }

    // With the environment deciding, the page says that a choice waits for a run without it.
    void theEnvironmentDecidesForTheRun()
    {
        TempSettings settings;
        TempProfile profile;
        const QByteArray before = qgetenv("ZENDRA_LANGUAGE");
        // A failing QVERIFY returns early, so a scope guard puts the variable back on every way
        // out. Otherwise later tests would run with a forced language. An empty old value counts
        // as unset.
        const auto restore = qScopeGuard([&] {
            if (before.isEmpty())
                qunsetenv("ZENDRA_LANGUAGE");
            else
                qputenv("ZENDRA_LANGUAGE", before);
        });
        qputenv("ZENDRA_LANGUAGE", "zh-Hans");
        {
            // Lives in its own block, so it is gone before the variable is removed and the second
            // window is built.
            MainWindow window;
            auto* note = window.findChild<QLabel*>(QStringLiteral("languageFixed"));
            // isHidden reports the label's own state. isVisible would be false here in any case,
            // as the window is never shown.
            QVERIFY(note && !note->isHidden());
            QVERIFY(note->text().contains(QStringLiteral("ZENDRA_LANGUAGE")));
        }
        qunsetenv("ZENDRA_LANGUAGE");
        MainWindow window;
        QVERIFY(window.findChild<QLabel*>(QStringLiteral("languageFixed"))->isHidden());
    }

    void aHandWrittenPreferenceSelectsNothing()
    {
        TempSettings settings;
        TempProfile profile;
        // Written past Language::setPreference and before the window exists, so the page meets it
        // on construction. "zh" is not shown as any entry, not even the system default, and the
        // index stays -1.
        QSettings().setValue(QStringLiteral("interface/language"), QStringLiteral("zh"));
        MainWindow window;
        QCOMPARE(window.findChild<QComboBox*>(QStringLiteral("interfaceLanguage"))->currentIndex(), -1);
    }

    // The switch stores its choice with "quiet" as it was, and follows the conversation menu
    // without writing that change back.
    void theNotificationSwitchKeepsQuiet()
    {
        WindowSession s;
        QVERIFY(s.ready());
        // Enabled and quiet at once. The switch shows only the enabled half, so it is ticked, and
        // clicking it must turn that half off and leave quiet alone.
        s.client.setNotificationPreferences(true, true);
        Page p{s};
        p.open();
        QVERIFY(p.notifications()->isChecked());
        p.notifications()->click();
        QVERIFY(!s.client.notificationsEnabled());
        QVERIFY(s.client.notificationsQuiet());

        QSignalSpy stored(&s.client, &ChatClient::changed);
        QAction* menu = s.window.findChild<QAction*>(QStringLiteral("systemMessageNotifications"));
        QVERIFY(menu && !menu->isChecked());
        menu->trigger();
        QVERIFY(s.client.notificationsEnabled());
        QVERIFY(s.client.notificationsQuiet());
        QVERIFY(p.notifications()->isChecked());
        // One change comes from the menu. If the switch, on being updated, stored its new state
        // again, there would be a second one.
        QCOMPARE(stored.size(), 1);
    }

    void returningReadsTheChatAgain_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("back button") << QStringLiteral("settingsBack");
        QTest::newRow("chat button") << QStringLiteral("chatNav");
    }
    void returningReadsTheChatAgain()
    {
        QFETCH(QString, control);
        WindowSession s;
        QVERIFY(s.ready());
        s.onScreen(true);
        const QString bob = s.pair.bob.uid;
        s.find<QListWidget>("friendList")->setCurrentItem(s.row(bob));
        s.find<QTextEdit>("messageEditor")->setPlainText(QStringLiteral("half a thought"));
        // While the chat is on screen its conversation is the one being read. Opening settings
        // must empty this id, or messages arriving behind the page would be marked as read.
        QCOMPARE(s.access.readingId(), bob);
        Page p{s};
        p.open();
        QCOMPARE(s.access.readingId(), QString());
        s.seen.chatPanel = false; // the page stands where the chat was
        // The half-written text was never sent; opening the page is enough to save it as bob's
        // draft.
        QCOMPARE(s.client.conversationOptions(false, bob).value(QStringLiteral("draft")).toString(),
                 QStringLiteral("half a thought"));
        QVERIFY(s.bobSends(QStringLiteral("while away")));
        QVERIFY(s.refreshed());
        // Greater than zero also rules out the -1 that stands for a missing row.
        QVERIFY(p.unread(bob) > 0);

        // Set before the click, so that the chat panel already counts as visible when the window
        // decides whether the conversation is being read again.
        s.seen.chatPanel = true;
        // Looked up through the common base class, so the same line works for push buttons and
        // tool buttons.
        s.window.findChild<QAbstractButton*>(control)->click();
        QCOMPARE(p.stack()->currentIndex(), 0);
        QCOMPARE(s.access.readingId(), bob);
        QTRY_COMPARE(p.unread(bob), 0);
    }

    void signingOutOnThePageShowsTheSignInPage()
    {
        WindowSession s;
        QVERIFY(s.ready());
        Page p{s};
        p.open();
        QCOMPARE(p.stack()->currentIndex(), 1);
        s.client.logout();
        // Logging out while the page is open has to reset the inner settings stack as well as the
        // outer one, or the page would still be open behind the sign-in page.
        QTRY_COMPARE(p.stack()->currentIndex(), 0);
        QCOMPARE(qobject_cast<QStackedWidget*>(s.window.centralWidget())->currentIndex(), 0);
    }

    void nothingOpensWithoutAnAccount()
    {
        TempSettings settings;
        TempProfile profile;
        MainWindow window;
        // The click reaches the button with nobody signed in and must change neither stack.
        window.findChild<QToolButton*>(QStringLiteral("settingsNav"))->click();
        QCOMPARE(window.findChild<QStackedWidget*>(QStringLiteral("settingsStack"))->currentIndex(), 0);
        QCOMPARE(qobject_cast<QStackedWidget*>(window.centralWidget())->currentIndex(), 0);
    }
};

QTEST_MAIN(TestSettingsPage)
#include "tst_settingspage.moc"
