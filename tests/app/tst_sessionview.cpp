/*
 * Runs a main window through sign-in, arriving messages, option changes and sign-out, and checks
 * the signals it emits along with its badges and conversation list. WindowSession supplies the
 * window, the client and the friend bob, who sends messages that a refresh then brings in. Spies
 * records five window signals from the moment it is built, so its place in a test decides what is
 * counted: before ready() it sees the sign-in, after it only what follows. List rows are read
 * through item data roles, and they and the unread signal must agree on the same counts.
 */
#include "app/accountpage.h"
#include "tests/support/records.h"
#include "tests/support/showntip.h"
#include "tests/support/windowsession.h"

#include <QtTest>
#include <QtWidgets>

// The window's signals and list as the session changes, with a friend sending for real.
class TestSessionView : public QObject {
    Q_OBJECT
private:
    // Counting begins at construction and nothing earlier is seen. Build it after any setup whose
    // signals should not count.
    struct Spies {
        QSignalSpy account;
        QSignalSpy preferences;
        QSignalSpy unread;
        QSignalSpy message;
        QSignalSpy attention;
        explicit Spies(MainWindow& w)
            : account(&w, &MainWindow::notificationAccountChanged)
            , preferences(&w, &MainWindow::notificationPreferencesChanged)
            , unread(&w, &MainWindow::unreadCountChanged)
            , message(&w, &MainWindow::messageNotificationRequested)
            , attention(&w, &MainWindow::attentionRequested)
        {
        }
        void clear()
        {
            for (QSignalSpy* s : {&account, &preferences, &unread, &message, &attention})
                s->clear();
        }
        // A total of zero proves that none of the five signals fired, without naming each one.
        int total() const
        {
            return int(account.size() + preferences.size() + unread.size() + message.size() + attention.size());
        }
    };

    // An empty result means the badge is hidden. isVisibleTo the parent is used because isVisible
    // would be false for every label while the window itself is not shown.
    static QString badge(WindowSession& s, const char* name)
    {
        auto* b = s.find<QLabel>(name);
        return b->isVisibleTo(b->parentWidget()) ? b->text() : QString();
    }

private Q_SLOTS:
    void signInShowsTheChatAndAnnouncesOnce()
    {
        WindowSession s;
        // Built before ready(), so the exact counts below cover the sign-in itself: one signal
        // each for account, preferences and unread, with no repeats.
        Spies spies(s.window);
        auto* pages = qobject_cast<QStackedWidget*>(s.window.centralWidget());
        QCOMPARE(pages->currentIndex(), 0);
        QVERIFY(s.ready());
        QCOMPARE(pages->currentIndex(), 1);
        QCOMPARE(spies.account.size(), 1);
        QCOMPARE(spies.account.first().at(0).toString(), s.client.notificationAccount());
        QCOMPARE(spies.preferences.size(), 1);
        QCOMPARE(spies.preferences.first().at(0).toBool(), true);
        QCOMPARE(spies.unread.size(), 1);
        QCOMPARE(spies.unread.first().at(0).toInt(), 0);
        QCOMPARE(s.find<QLabel>("username")->text(), QStringLiteral("Zendra  ·  UID %1").arg(s.client.publicUid()));
        QVERIFY(!s.window.signInPage().destination().isEmpty());
        QCOMPARE(shownTip(s.find<QLabel>("username")->toolTip()), s.window.signInPage().destination());
        QCOMPARE(s.find<QPushButton>("groupsButton")->text(), QStringLiteral("群聊"));
        QCOMPARE(s.find<QPushButton>("requestsButton")->text(), QStringLiteral("新朋友"));
        QCOMPARE(s.find<QPushButton>("strangersButton")->text(), QStringLiteral("消息请求"));
        QListWidgetItem* bob = s.row(s.pair.bob.uid);
        QVERIFY(bob);
        // Role offset 23 holds the heading, 24 the name with the uid, and 12 the unread count. The
        // other tests read rows through the same offsets.
        QCOMPARE(bob->data(Qt::UserRole + 23).toString(), QStringLiteral("bob"));
        QCOMPARE(bob->data(Qt::UserRole + 24).toString(), QString(QStringLiteral("bob · ") + s.pair.bob.uid));
        QCOMPARE(bob->data(Qt::UserRole + 12).toInt(), 0);
        QVERIFY(!s.find<QLabel>("listEmpty")->isVisibleTo(s.window.centralWidget()));
    }

    void newMessagesAreAnnouncedOncePerArrival()
    {
        WindowSession s;
        QVERIFY(s.ready());
        Spies spies(s.window);
        QVERIFY(s.bobSends(QStringLiteral("one")));
        QVERIFY(s.refreshed());
        QCOMPARE(spies.message.size(), 1);
        // The arguments are the notification account, the false flag that goes with bob's uid
        // throughout these tests, his uid, and a number that is 1 for the first message and 2 for
        // the second.
        QCOMPARE(spies.message.first(),
                 (QVariantList{s.client.notificationAccount(), false, s.pair.bob.uid, 1}));
        QCOMPARE(spies.attention.size(), 1);
        QCOMPARE(spies.unread.last().at(0).toInt(), 1);
        QCOMPARE(badge(s, "navigationUnread"), QStringLiteral("1"));
        QCOMPARE(badge(s, "sessionsUnread"), QStringLiteral("1"));
        QCOMPARE(badge(s, "groupsUnread"), QString());
        QCOMPARE(s.row(s.pair.bob.uid)->data(Qt::UserRole + 12).toInt(), 1);

        // The first message is still unread at this refresh. An announcement driven by the unread
        // count instead of by new arrivals would fire again here.
        QVERIFY(s.refreshed());
        QCOMPARE(spies.message.size(), 1);
        QVERIFY(s.bobSends(QStringLiteral("two")));
        QVERIFY(s.refreshed());
        QCOMPARE(spies.message.size(), 2);
        QCOMPARE(spies.message.last().at(3).toInt(), 2);
        QCOMPARE(spies.attention.size(), 2);
    }

    // Whatever arrives while it cannot be announced is never announced later.
    void unannouncedArrivalsStaySilent_data()
    {
        // Two reasons for silence are tried: notifications set to quiet, and the conversation
        // being open in front of the user.
        QTest::addColumn<bool>("quiet");
        QTest::newRow("quiet") << true;
        QTest::newRow("on screen") << false;
    }
    void unannouncedArrivalsStaySilent()
    {
        QFETCH(bool, quiet);
        WindowSession s;
        QVERIFY(s.ready());
        Spies spies(s.window);
        if (quiet) {
            // The first argument keeps notifications enabled and the second makes them quiet. The
            // signal carries the combined result, so enabled but quiet is reported as false, and
            // lifting quiet below reports true.
            s.client.setNotificationPreferences(true, true);
            QCOMPARE(spies.preferences.last().at(0).toBool(), false);
        } else {
            // Both steps are needed for a message to count as read on arrival: the window is on
            // screen and bob's conversation is selected.
            s.onScreen(true);
            s.find<QListWidget>("friendList")->setCurrentItem(s.row(s.pair.bob.uid));
        }
        QVERIFY(s.bobSends(QStringLiteral("unseen")));
        QVERIFY(s.refreshed());
        QCOMPARE(spies.message.size(), 0);
        if (quiet) {
            s.client.setNotificationPreferences(true, false);
            QCOMPARE(spies.preferences.last().at(0).toBool(), true);
        } else {
            // Read while shown: it never counted.
            QCOMPARE(s.row(s.pair.bob.uid)->data(Qt::UserRole + 12).toInt(), 0);
            // The emitted values are checked one by one, because a count that rose to 1 and fell
            // back to 0 would leave the last value looking right. as_const keeps the loop from
            // detaching the list.
            for (const QList<QVariant>& emitted : std::as_const(spies.unread))
                QCOMPARE(emitted.at(0).toInt(), 0);
            // With the window away and nothing selected, a message from bob could be announced
            // again. Only the rule that old arrivals stay silent holds the signal back now.
            s.onScreen(false);
            s.find<QListWidget>("friendList")->setCurrentItem(nullptr);
        }
        // Both an update and a refresh are tried after the obstacle is gone, so a late
        // announcement has two chances to show itself.
        s.window.updateSession();
        QVERIFY(s.refreshed());
        QCOMPARE(spies.message.size(), 0);
    }

    // The counterpart of the on-screen case: selecting a conversation does not make its messages
    // read while the window is away, so they are both counted and announced.
    void theSelectedConversationIsAnnouncedInTheBackground()
    {
        WindowSession s;
        QVERIFY(s.ready());
        s.find<QListWidget>("friendList")->setCurrentItem(s.row(s.pair.bob.uid));
        s.onScreen(false);
        Spies spies(s.window);
        QVERIFY(s.bobSends(QStringLiteral("while away")));
        QVERIFY(s.refreshed());
        QCOMPARE(spies.message.size(), 1);
        QCOMPARE(spies.unread.last().at(0).toInt(), 1);
    }

    void earlierSessionsMessagesAreNotAnnounced()
    {
        WindowSession s;
        QVERIFY(s.ready());
        QVERIFY(s.bobSends(QStringLiteral("old")));
        QVERIFY(s.refreshed());
        // Taken before the logout, as the second sign-in is given this store to resume from with
        // bob's message still unread.
        const QJsonObject store = s.client.accountStore();
        s.find<QPushButton>("logoutButton")->click();
        // Built after the logout, whose own account signal would otherwise make the count 2.
        Spies spies(s.window);
        QVERIFY(s.signIn(store));
        QCOMPARE(spies.account.size(), 1);
        // The restored message counts as unread but is not announced, so the badge and the
        // notification follow different rules.
        QCOMPARE(spies.unread.last().at(0).toInt(), 1);
        QCOMPARE(spies.message.size(), 0);
    }

    void manualUnreadStaysWhileShown()
    {
        WindowSession s;
        QVERIFY(s.ready());
        QVERIFY(s.bobSends(QStringLiteral("read me")));
        QVERIFY(s.refreshed());
        s.onScreen(true);
        s.find<QListWidget>("friendList")->setCurrentItem(s.row(s.pair.bob.uid));
        // Being shown, the conversation is read by this update and its count drops to 0. The same
        // call after the manual mark must leave the count standing.
        s.window.updateSession();
        QCOMPARE(s.row(s.pair.bob.uid)->data(Qt::UserRole + 12).toInt(), 0);
        s.client.markConversationUnread(false, s.pair.bob.uid);
        s.window.updateSession();
        QVERIFY(s.client.conversationOptions(false, s.pair.bob.uid).value("manualUnread").toBool());
        QVERIFY(s.row(s.pair.bob.uid)->data(Qt::UserRole + 12).toInt() >= 1);
        QVERIFY(!badge(s, "navigationUnread").isEmpty());
    }

    void unchangedStateRebuildsNothing()
    {
        WindowSession s;
        QVERIFY(s.ready());
        auto* list = s.find<QListWidget>("friendList");
        // Selected before the spies are built, so this change of selection is not counted.
        list->setCurrentItem(s.row(s.pair.bob.uid));
        QListWidgetItem* before = list->currentItem();
        const int count = list->count();
        Spies spies(s.window);
        QSignalSpy current(list, &QListWidget::currentItemChanged);
        s.window.updateSession();
        s.window.updateSession();
        // Compares the item pointer, not its text. A rebuilt list would hold new items, even with
        // identical content.
        QCOMPARE(list->currentItem(), before);
        QCOMPARE(list->count(), count);
        QCOMPARE(spies.total(), 0);
        QCOMPARE(current.size(), 0);
    }

    // Pinning changes the row's caption, so the list has to be updated while bob is selected. The
    // selection must survive by uid, and currentItemChanged must stay silent, since listeners
    // would take it for the user switching conversations.
    void aRebuildKeepsTheSelectionSilently()
    {
        WindowSession s;
        QVERIFY(s.ready());
        auto* list = s.find<QListWidget>("friendList");
        list->setCurrentItem(s.row(s.pair.bob.uid));
        QSignalSpy current(list, &QListWidget::currentItemChanged);
        QVERIFY(s.client.setConversationOption(false, s.pair.bob.uid, "pinned", true));
        QVERIFY(list->currentItem()->text().startsWith(QStringLiteral("置顶 · ")));
        QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), s.pair.bob.uid);
        QCOMPARE(current.size(), 0);
    }

    void headingsFollowRemarkNicknameUserName()
    {
        WindowSession s;
        QVERIFY(s.ready());
        // The option is set first so that the account's own conversation has a row to look up.
        QVERIFY(s.client.setConversationOption(false, s.client.uid(), "show", true));
        QListWidgetItem* self = s.row(s.client.uid());
        QVERIFY(self);
        QCOMPARE(self->data(Qt::UserRole + 23).toString(), QStringLiteral("发给自己"));
        QJsonObject store = s.client.accountStore();
        QJsonArray friends = store.value("friends").toArray();
        // JSON objects and arrays are copied by value, so the edited friend has to go back into
        // the array, the array into the store, and the store through commit. The test relies on
        // bob being the first friend.
        QJsonObject bob = friends.at(0).toObject();
        bob.insert("nickname", QStringLiteral("<i>Bobby</i>"));
        friends.replace(0, bob);
        store.insert("friends", friends);
        QVERIFY(s.client.commit(store));
        QCOMPARE(s.row(s.pair.bob.uid)->data(Qt::UserRole + 23).toString(), QStringLiteral("<i>Bobby</i>"));
        // The nickname is still in the record, so this shows that the remark wins over it, just as
        // the nickname won over the user name before.
        bob.insert("remark", QStringLiteral("老王"));
        friends.replace(0, bob);
        store.insert("friends", friends);
        QVERIFY(s.client.commit(store));
        QCOMPARE(s.row(s.pair.bob.uid)->data(Qt::UserRole + 23).toString(), QStringLiteral("老王"));
        QVERIFY(s.row(s.pair.bob.uid)->text().startsWith(QStringLiteral("老王")));
    }

    void manyUnreadShowAsNinetyNinePlus()
    {
        WindowSession s;
        QVERIFY(s.ready());
        QSignalSpy unread(&s.window, &MainWindow::unreadCountChanged);
        QJsonObject store = s.client.accountStore();
        QJsonArray messages = store.value("messages").toArray();
        for (int seq = 1; seq <= 150; ++seq)
            messages.append(TestRecords::numbered(s.client.uid(),
                                              {{"from", s.pair.bob.uid}, {"to", s.client.uid()}}, "m", seq, {}));
        store.insert("messages", messages);
        // Matches the highest sequence number appended by the loop, keeping the store consistent
        // with its messages.
        store.insert("arrivalCounter", 150);
        QVERIFY(s.client.commit(store));
        QCOMPARE(unread.last().at(0).toInt(), 150);
        QCOMPARE(badge(s, "navigationUnread"), QStringLiteral("99+"));
        // The visible badge is capped, but the accessible name and the signal still carry the
        // exact count.
        QCOMPARE(s.find<QLabel>("navigationUnread")->accessibleName(), QStringLiteral("150"));
    }

    void signOutClearsTheSession()
    {
        WindowSession s;
        QVERIFY(s.ready());
        QVERIFY(s.bobSends(QStringLiteral("hi")));
        QVERIFY(s.refreshed());
        // Search text, selection and an unsent draft are put in place first, so that the checks
        // for empty widgets after logout have something to prove. "b" occurs in bob's name, so his
        // row can still be selected.
        s.find<QLineEdit>("searchBar")->setText(QStringLiteral("b"));
        s.find<QListWidget>("friendList")->setCurrentItem(s.row(s.pair.bob.uid));
        s.find<QTextEdit>("messageEditor")->setPlainText(QStringLiteral("typed"));
        Spies spies(s.window);
        s.client.logout();
        QCOMPARE(spies.account.size(), 1);
        // Signing out is announced as an empty account, notifications off and zero unread, each
        // exactly once, so a listener can drop what it holds for the old account.
        QCOMPARE(spies.account.first().at(0).toString(), QString());
        QCOMPARE(spies.preferences.size(), 1);
        QCOMPARE(spies.preferences.first().at(0).toBool(), false);
        QCOMPARE(spies.unread.size(), 1);
        QCOMPARE(spies.unread.first().at(0).toInt(), 0);
        QCOMPARE(qobject_cast<QStackedWidget*>(s.window.centralWidget())->currentIndex(), 0);
        QCOMPARE(badge(s, "navigationUnread"), QString());
        QCOMPARE(badge(s, "sessionsUnread"), QString());
        QVERIFY(s.find<QLineEdit>("searchBar")->text().isEmpty());
        QVERIFY(s.find<QTextEdit>("messageEditor")->toPlainText().isEmpty());
        QVERIFY(s.find<QTextBrowser>("conversationBar")->toPlainText().isEmpty());
        QCOMPARE(s.find<QListWidget>("friendList")->count(), 0);
        QCOMPARE(s.find<QLabel>("username")->text(), QStringLiteral("Zendra"));
        QCOMPARE(s.find<QLabel>("friendInformation")->text(), QStringLiteral("聊天"));
    }
};

QTEST_MAIN(TestSessionView)
#include "tst_sessionview.moc"
