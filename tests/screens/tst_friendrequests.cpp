/*
 * Drives the friend-request dialog of a signed-in client against a test server, and checks the
 * functions and the delegate that make and paint its rows. Dialog tests first build an Inbox or
 * single peers, then pass a lambda to inRequests(), which runs it while the dialog is open and
 * returns what the dialog handed back. The lambda looks at the widgets through View and finds them
 * by object name, so those names and the Chinese labels are part of what is tested. Table-driven
 * tests feed rows made by row() straight to FriendCenter, and the last two measure and paint with
 * RequestDelegate alone.
 */
#include "core/chatclient.h"
#include "kit/times.h"
#include "screens/friendrequests.h"
#include "screens/requestdelegate.h"
#include "server/contacts.h"
#include "server/friendlog.h"
#include "server/passwords.h"
#include "tests/support/directpeer.h"
#include "tests/support/friendpair.h"
#include "tests/support/groupfixture.h"
#include "tests/support/modal.h"
#include "tests/support/showntip.h"
#include "tests/support/testclock.h"
#include "tests/support/testserver.h"

#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabBar>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>

namespace {

// Gives an empty string when the key is missing or its value is not a string, so a malformed row
// fails a comparison instead of crashing.
QString text(const QJsonObject& o, const char* name)
{
    return o.value(QLatin1String(name)).toString();
}

// The open dialog's widgets by their object names.
struct View {
    QDialog* d = nullptr;

    template<class W>
    W* at(const char* name) const
    {
        // Searches the whole tree below the dialog and gives null when no widget has both this
        // name and this type.
        return d->findChild<W*>(QLatin1String(name));
    }
    QListWidget* list() const { return at<QListWidget>("requestList"); }
    QPushButton* button(const char* name) const { return at<QPushButton>(name); }
    // Asks whether the widget would be visible if the dialog were, so the answer does not depend
    // on the dialog's own state on screen.
    bool shown(const char* name) const { return at<QWidget>(name)->isVisibleTo(d); }
    QString feedback() const { return at<QLabel>("feedback")->text(); }
    // The peers' user names, top to bottom.
    QStringList names() const
    {
        QStringList out;
        // Reads the request object stored in the item's data, not the displayed text, so the
        // answer does not change with nicknames or row layout.
        for (int i = 0; i < list()->count(); ++i)
            out << text(list()->item(i)->data(Qt::UserRole + 1).toJsonObject().value("peer").toObject(), "username");
        return out;
    }
    // For a name that is not listed indexOf() gives -1, which clears the current row and returns
    // false. The lookup sees the rows of the chosen tab, so a filter can make a request
    // unselectable.
    bool select(const QString& username) const
    {
        const int at = names().indexOf(username);
        list()->setCurrentRow(at);
        return at >= 0;
    }
    // An unlisted name gives an empty string, which fails the startsWith() and contains() checks
    // made on it.
    QString rowText(const QString& username) const
    {
        const int at = names().indexOf(username);
        return at < 0 ? QString() : list()->item(at)->text();
    }
    // Compares the full label, including a trailing "…", and gives null when no action matches.
    QAction* menuEntry(const QString& label) const
    {
        for (QAction* a : at<QToolButton>("more")->menu()->actions())
            if (a->text() == label)
                return a;
        return nullptr;
    }
};

// Runs the dialog with `act` inside; a dialog `act` left open is closed. The dialog's result.
QString inRequests(ChatClient& client, const std::function<void(View)>& act, bool* ran = nullptr)
{
    // Armed before the dialog opens, because FriendCenter::requests() below returns only once the
    // dialog is closed.
    whenDialog(QStringLiteral("新朋友"), [&](QDialog* d) {
        // Set before `act` runs, so it proves that the dialog appeared. Without it a dialog that
        // never opened would skip the checks in `act` and the test would still pass.
        if (ran)
            *ran = true;
        // A failed QVERIFY or QCOMPARE returns from `act` early. The guard closes the dialog on
        // that path too, otherwise the requests() call would go on waiting.
        const auto close = qScopeGuard([d] {
            if (d->isVisible())
                d->reject();
        });
        act(View{d});
    });
    const QString chosen = FriendCenter::requests(client, nullptr);
    // Takes down a watcher that found no dialog, so that it cannot act on a later one.
    stopModalWatchers();
    return chosen;
}

// Syncs first, then waits up to ten seconds until no fetch of the friend activity is running. A
// failed sync ends it at once with false.
bool settled(DirectPeer& peer)
{
    return FriendPair::sync(peer) && QTest::qWaitFor([&] { return !peer.access.friendActivityInFlight(); }, 10000);
}

// Sends a request by uid and waits for the answer. True means that a result arrived in time, not
// that the server agreed, so callers check the outcome elsewhere.
bool asked(DirectPeer& from, const QString& to, const QString& note, const QString& source, const QString& context)
{
    // Connected before the request goes out, so the spy is in place whenever the result is
    // emitted.
    QSignalSpy results(&from.client, &ChatClient::friendRequestResult);
    from.client.submitFriendRequest(QStringLiteral("uid:") + to, note, source, context);
    return results.wait(10000);
}

// Bob's requests: Alice (with a note) and Carol (met in the group "读书会") asked him at the same
// second; ten seconds later he asked Dave.
struct Inbox {
    // Members are built in this order and destroyed in reverse: the clock outlives the server, and
    // the server outlives the peers that hold a reference to it.
    TestClock clock;
    TestServer server;
    DirectPeer bob{server, QStringLiteral("bob")};
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer carol{server, QStringLiteral("carol")};
    DirectPeer dave{server, QStringLiteral("dave")};
    QString gid;
    // Mixes markup, a line break, a tab and runs of spaces on purpose. The row must show it on one
    // line with the tags as text, while the note box must show it unchanged.
    const QString note = QStringLiteral("  <b>n</b>\n\t我是   Alice ");

    // Must succeed before a test uses the fixture. It returns false at the first step that fails,
    // so the requests are made only when the peers are synced.
    bool ready()
    {
        // The group comes before the syncs because Bob's client must know it: Carol's row takes
        // the group's name from his own group list.
        gid = GroupFixture::make(server, carol.uid, {bob.uid}, QStringLiteral("读书会"));
        if (!server.ok() || !FriendPair::sync(alice) || !FriendPair::sync(carol) || !FriendPair::sync(bob))
            return false;
        if (!asked(alice, bob.uid, note, QStringLiteral("search"), QString())
            || !asked(carol, bob.uid, QString(), QStringLiteral("group"), gid))
            return false;
        // Moves time on after both incoming requests, which leaves those two tied and makes the
        // one to Dave the newest.
        clock.advanceSeconds(10);
        // Three rows are two received and one sent. The group list is checked too, since a row's
        // source text would differ without it.
        return asked(bob, dave.uid, QString(), QStringLiteral("search"), QString()) && settled(bob)
               && bob.client.friendActivity().size() == 3 && !bob.client.groups().isEmpty();
    }
    // The incoming rows' user names in the client's order.
    QStringList incomingInClientOrder() const
    {
        // Alice and Carol asked in the same second, so time does not decide their order. Tests
        // compare with the client's order instead of a fixed list.
        QStringList out;
        for (const QJsonValue& v : bob.client.friendActivity())
            if (text(v.toObject(), "direction") == u"in")
                out << text(v.toObject().value("peer").toObject(), "username");
        return out;
    }
};

// Makes a pending incoming request from "erin" and lays `changes` over it. Keys are replaced
// whole: a changed "peer" must bring its uid, username and nickname, as nothing is merged inside
// it. The zero "created" makes the row text leave out the date.
QJsonObject row(const QJsonObject& changes)
{
    QJsonObject r{{"id", "r1"},
                  {"peer", QJsonObject{{"uid", "100000000042"}, {"username", "erin"}, {"nickname", ""}}},
                  {"status", "pending"},
                  {"direction", "in"},
                  {"source", "search"},
                  {"created", 0},
                  {"updated", 0}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

}

class TestFriendRequests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once before the first test, so the setting is in force before a server or
    // peer exists.
    void initTestCase() { Passwords::setLightHashing(true); }
    // Runs after each test, also a failed one, so a watcher left armed cannot answer a box in the
    // next test.
    void cleanup() { stopModalWatchers(); }

    // Tabs, order and details; Return in the remark accepts, the remark reaches the server, and
    // "发消息" hands back the new friend.
    void acceptAndChat()
    {
        Inbox s;
        QVERIFY(s.ready());
        const QString chosen = inRequests(s.bob.client, [&](View v) {
            // Received requests come first even though the one to Dave is ten seconds newer, so
            // the list is not sorted by time alone.
            QCOMPARE(v.names(), s.incomingInClientOrder() + QStringList{"dave"});
            QCOMPARE(v.list()->currentRow(), 0);
            QCOMPARE(v.list()->iconSize(), QSize(44, 44));
            auto* filter = v.at<QTabBar>("filter");
            // Tab 2 keeps the sent requests and tab 1 the received ones. The list opened with both
            // kinds.
            filter->setCurrentIndex(2);
            QCOMPARE(v.names(), QStringList{"dave"});
            // A request that Bob sent himself is not his to decide, and while it is pending there
            // is no friend to chat with.
            QVERIFY(!v.shown("acceptRequest") && !v.shown("remark") && !v.shown("chat"));
            QCOMPARE(v.at<QLabel>("selectedIdentity")->text(), QStringLiteral("@dave · UID ") + s.dave.uid);
            // ready() moved the clock before asking Dave and nothing moves it afterwards, so the
            // clock's present second is the time of that request.
            QVERIFY(v.rowText("dave").endsWith(QStringLiteral("\n发出 · 账号查找 · ")
                                               + Kit::shortDateTime(QDateTime::fromSecsSinceEpoch(s.clock.seconds()))));
            filter->setCurrentIndex(1);
            QCOMPARE(v.names(), s.incomingInClientOrder());
            // The group's name stands in the line because Bob is still a member. sourceLines()
            // covers the case where he has left.
            QVERIFY(v.rowText("carol").contains(QStringLiteral("\n收到 · 群聊 · 读书会 · ")));
            // Sections 0 to 1 are the first two lines, which drops the source line with its date.
            // The note's "\n\t" and its three spaces each became one space and the outer spaces
            // went. An unfolded line break would push the note's second half out of the compared
            // part.
            QCOMPARE(v.rowText("alice").section(u'\n', 0, 1), QStringLiteral("alice  ·  待处理\n<b>n</b> 我是 Alice"));
            // Pictures are saved only when the variable names a directory, so a normal run writes
            // nothing.
            if (const QString shots = qEnvironmentVariable("ZENDRA_SHOTS"); !shots.isEmpty())
                QVERIFY(v.d->grab().save(QDir(shots).filePath(QStringLiteral("new-friends.png"))));

            QVERIFY(v.select(QStringLiteral("alice")));
            QVERIFY(v.shown("remark") && v.shown("acceptRequest") && v.shown("ignore"));
            QVERIFY(v.menuEntry(QStringLiteral("查看验证消息"))->isEnabled());
            auto* remark = v.at<QLineEdit>("remark");
            remark->setText(QStringLiteral("同学"));
            s.bob.client.refresh(); // a refill meanwhile keeps the selection and the remark
            // Waits for the refresh to end, otherwise the remark would be compared before the
            // refill had a chance to overwrite it.
            QTRY_VERIFY(!s.bob.access.contactsRefreshInFlight());
            QCOMPARE(remark->text(), QStringLiteral("同学"));
            remark->setFocus();
            QTest::keyClick(remark, Qt::Key_Return);
            // Read before the event loop can deliver the server's answer: the button is off as
            // soon as the decision is sent, which keeps a second one from following.
            QVERIFY(!v.button("acceptRequest")->isEnabled());
            QTRY_VERIFY(v.shown("chat"));
            QVERIFY(v.rowText("alice").startsWith(QStringLiteral("alice  ·  已同意")));
            QVERIFY(!v.shown("acceptRequest"));
            // Closes the dialog with Alice as its result. By the time the guard runs, the dialog
            // is no longer visible and reject() is skipped.
            v.button("chat")->click();
        });
        QCOMPARE(chosen, s.alice.uid);
        // Looks in the server's own state, so a remark that had changed only in Bob's client would
        // not pass.
        QCOMPARE(Contacts::remark(s.server.state(), s.bob.uid, s.alice.uid), QStringLiteral("同学"));
    }

    // A stranger's nickname and note reach the row's tooltip as typed, never as markup.
    void rowTipIsPlain()
    {
        TestServer server;
        DirectPeer bob{server, QStringLiteral("bob")};
        DirectPeer eve{server, QStringLiteral("eve")};
        QSignalSpy profile(&eve.client, &ChatClient::profileLoaded);
        eve.client.updateProfile({{QStringLiteral("nickname"), QStringLiteral("<b>x</b>")}});
        // The new nickname must be confirmed before Eve asks, since the row is expected to start
        // with it and not with "eve".
        QVERIFY(profile.wait(10000));
        QVERIFY(FriendPair::sync(eve));
        QVERIFY(asked(eve, bob.uid, QStringLiteral("<font color=red>n</font>"), QStringLiteral("search"), QString()));
        QVERIFY(settled(bob));
        bool ran = false;
        inRequests(bob.client, [&](View v) {
            QCOMPARE(v.list()->count(), 1);
            const QListWidgetItem* item = v.list()->item(0);
            QVERIFY(item->text().startsWith(QStringLiteral("<b>x</b>  ·  ")));
            QVERIFY(item->text().contains(QStringLiteral("<font color=red>n</font>")));
            // Qt shows a tooltip as rich text when it looks like markup, and this one begins with
            // "<b>". Unescaped, the tags would vanish from what is shown and the two texts would
            // differ.
            QCOMPARE(shownTip(item->toolTip()), item->text());
            if (const QString shots = qEnvironmentVariable("ZENDRA_SHOTS"); !shots.isEmpty()) {
                QToolTip::showText(v.list()->mapToGlobal(QPoint(20, 20)), item->toolTip(), v.list());
                QWidget* tip = nullptr;
                // The tooltip's widget class is private to Qt, so it is found by class name among
                // the top-level widgets. The assignment sits inside the retried condition, so
                // `tip` keeps the widget from the try that succeeded.
                QTRY_VERIFY((tip = [] {
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (w->inherits("QTipLabel") && w->isVisible())
                            return w;
                    return static_cast<QWidget*>(nullptr);
                }()));
                QVERIFY(tip->grab().save(QDir(shots).filePath(QStringLiteral("new-friends-tooltip.png"))));
                QVERIFY(v.d->grab().save(QDir(shots).filePath(QStringLiteral("new-friends-stranger.png"))));
            }
        }, &ran);
        QVERIFY(ran);
    }

    // A refused decision shows why and gives both buttons back; ignoring then goes through.
    void ignoreAfterAFailure()
    {
        Inbox s;
        QVERIFY(s.ready());
        bool ran = false;
        const QString chosen = inRequests(s.bob.client, [&](View v) {
            QVERIFY(v.select(QStringLiteral("carol")));
            // Replaces the answer to "accept" alone. Carol's request stays undecided, which is why
            // ignoring it can still succeed below.
            s.server.hooks().setReply(QStringLiteral("accept"), {{"ok", false}, {"error", "no_request"}});
            Q_EMIT s.bob.client.failed(QStringLiteral("not ours")); // nothing pending: not shown
            QVERIFY(!v.shown("feedback"));
            v.button("acceptRequest")->click();
            // Choosing one decision turns the other button off as well, so both cannot be sent for
            // the same request.
            QVERIFY(!v.button("ignore")->isEnabled());
            QTRY_VERIFY(v.shown("feedback"));
            QVERIFY(!v.feedback().isEmpty());
            QVERIFY(v.button("ignore")->isEnabled() && v.button("acceptRequest")->isEnabled());
            v.button("ignore")->click();
            // The row changes once the server has answered, hence the retry. After that the
            // decision is final and the button is hidden.
            QTRY_VERIFY(v.rowText("carol").startsWith(QStringLiteral("carol  ·  已忽略")));
            QVERIFY(!v.shown("ignore"));
        }, &ran);
        QVERIFY(ran);
        // Nothing chose a friend, and a dialog closed by the guard's reject() gives an empty
        // result.
        QVERIFY(chosen.isEmpty());
    }

    // The menu's note box and block question, as plain text; blocking the own account is no entry.
    void menuEntries()
    {
        Inbox s;
        QVERIFY(s.ready());
        bool ran = false;
        inRequests(s.bob.client, [&](View v) {
            QVERIFY(v.select(QStringLiteral("alice")));
            QString shownNote;
            Qt::TextFormat noteFormat = Qt::AutoText;
            int noteButtons = 0;
            // Armed before the menu entry is triggered: trigger() returns only when the box is
            // closed, so the watcher has to read and close it from within.
            whenModal<QMessageBox>([&](QMessageBox* box) {
                shownNote = box->windowTitle() + u'|' + box->text();
                noteFormat = box->textFormat();
                noteButtons = int(box->buttons().size());
                box->reject();
            });
            v.menuEntry(QStringLiteral("查看验证消息"))->trigger();
            // The box shows the note exactly as sent, with its spaces and line break, unlike the
            // folded line in the row.
            QCOMPARE(shownNote, QStringLiteral("验证消息|") + s.note);
            QCOMPARE(noteFormat, Qt::PlainText);
            QCOMPARE(noteButtons, 1);

            QVERIFY(v.select(QStringLiteral("dave")));
            // Bob sent Dave no note, so there is nothing to show and the entry is disabled.
            QVERIFY(!v.menuEntry(QStringLiteral("查看验证消息"))->isEnabled());
            QString question;
            bool cancelIsDefault = false;
            whenModal<QMessageBox>([&](QMessageBox* box) {
                question = box->text();
                // With Cancel as the default a stray Return blocks nobody. Plain text matters
                // because the question contains a name chosen by another user.
                cancelIsDefault = box->defaultButton() == box->button(QMessageBox::Cancel) && box->textFormat() == Qt::PlainText;
                box->button(QMessageBox::Yes)->click();
            });
            v.menuEntry(QStringLiteral("加入黑名单…"))->trigger();
            QCOMPARE(question, QStringLiteral("将 @dave（UID %1）加入黑名单？对方将无法再给你发来好友申请或私聊。").arg(s.dave.uid));
            QVERIFY(cancelIsDefault);
            // The block list changes when the server answers, not on the click, so the size is
            // retried.
            QTRY_COMPARE(s.bob.client.blocked().size(), 1);
            QCOMPARE(text(s.bob.client.blocked().first().toObject(), "uid"), s.dave.uid);
            // Set at the end here, so it also shows that the lambda was run through and not left
            // at a failed check.
            ran = true;
        });
        QVERIFY(ran);

        // A row that names the own account (an older server's doing) asks nothing.
        FriendLog::recordRequest(s.server.state(), s.bob.uid, s.bob.uid,
                                 {{"id", "self-row"}, {"source", "search"}, {"created", s.clock.seconds()}});
        // The row was written straight into the server's state, so Bob's client has to sync again
        // before the dialog can list it.
        QVERIFY(settled(s.bob));
        // Still true from the first dialog, so it must be cleared to say anything about the
        // second.
        ran = false;
        inRequests(s.bob.client, [&](View v) {
            QVERIFY(v.select(QStringLiteral("bob")));
            // If a box did open, the watcher would reject it and be gone, so the test would fail
            // on the next check instead of hanging in trigger().
            const QPointer<QTimer> watcher = whenModal<QMessageBox>([](QMessageBox* box) { box->reject(); }, 300);
            v.menuEntry(QStringLiteral("加入黑名单…"))->trigger();
            QVERIFY(!watcher.isNull()); // no box came to take it
            ran = true;
        });
        QVERIFY(ran);
        // The one entry is Dave from the first half, so the own account was not added.
        QCOMPARE(s.bob.client.blocked().size(), 1);
    }

    // Signing out must close the dialog before logout() returns. The state is recorded inside the
    // lambda, because the guard in inRequests() would close the dialog afterwards in any case and
    // hide a failure.
    void signingOutCloses()
    {
        Inbox s;
        QVERIFY(s.ready());
        bool closed = false;
        const QString chosen = inRequests(s.bob.client, [&](View v) {
            s.bob.client.logout();
            closed = !v.d->isVisible();
        });
        QVERIFY(closed);
        QVERIFY(chosen.isEmpty());
    }

    void statusTexts_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("shown");
        // True for one combination only, pending and incoming, which is when the user has
        // something to decide.
        QTest::addColumn<bool>("waiting");
        QTest::newRow("accepted") << "accepted" << "out" << "已同意" << false;
        QTest::newRow("ignored") << "ignored" << "in" << "已忽略" << false;
        QTest::newRow("received") << "pending" << "in" << "待处理" << true;
        QTest::newRow("sent") << "pending" << "out" << "等待验证" << false;
        // An unknown status on a received request shows the same label as a pending one but does
        // not count as waiting. Decisions must rest on incomingPending(), not on the text.
        QTest::newRow("other status, received") << "expired" << "in" << "待处理" << false;
    }
    void statusTexts()
    {
        QFETCH(QString, status);
        QFETCH(QString, direction);
        QFETCH(QString, shown);
        QFETCH(bool, waiting);
        // Both functions work from the row object alone, so no server or client is needed.
        const QJsonObject r = row({{"status", status}, {"direction", direction}});
        QCOMPARE(FriendCenter::statusText(r), shown);
        QCOMPARE(FriendCenter::incomingPending(r), waiting);
    }

    // The source line, with the group named from the account's own group list only.
    void sourceLines_data()
    {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<bool>("leave"); // the group is left before the text is made
        QTest::addColumn<QString>("line");
        QTest::newRow("known group") << QJsonObject{{"source", "group"}, {"sourceGroup", "$gid"}} << false << "收到 · 群聊 · 读书会";
        // The id is still in the row, but Bob's list no longer has the group, so the line falls
        // back to the general wording used for a row without an id.
        QTest::newRow("group left") << QJsonObject{{"source", "group"}, {"sourceGroup", "$gid"}} << true << "收到 · 共同群聊";
        QTest::newRow("group unnamed") << QJsonObject{{"source", "group"}} << false << "收到 · 共同群聊";
        QTest::newRow("link") << QJsonObject{{"source", "share"}, {"direction", "out"}} << false << "发出 · 好友链接或二维码";
        QTest::newRow("nearby") << QJsonObject{{"source", "nearby"}} << false << "收到 · 附近分享";
        // A source of "unknown" gets a text of its own and still counts as a valid row.
        QTest::newRow("older server") << QJsonObject{{"source", "unknown"}} << false << "收到 · 来源未记录";
    }
    void sourceLines()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(bool, leave);
        QFETCH(QString, line);
        Inbox s;
        QVERIFY(s.ready());
        if (leave) {
            // Removed on the server first, then synced. The wait matters because rowText() reads
            // the client's list, which would still name the group until it is empty.
            GroupFixture::removeMember(s.server, s.gid, s.bob.uid);
            QVERIFY(FriendPair::sync(s.bob));
            QTRY_VERIFY(s.bob.client.groups().isEmpty());
        }
        // The group's id exists only after ready(), so it is filled in here. A row without the key
        // must stay without it, as that is the "group unnamed" case.
        if (changes.contains("sourceGroup"))
            changes.insert("sourceGroup", s.gid);
        const QString made = FriendCenter::rowText(s.bob.client, row(changes));
        // Two lines in all: with no nickname the username is used, with no note the middle line is
        // dropped, and with a zero time no date follows the source.
        QCOMPARE(made, QStringLiteral("erin  ·  ") + FriendCenter::statusText(row(changes)) + u'\n' + line);
    }

    void rowTexts_data()
    {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<QString>("shown");
        const qint64 created = 1767225600;
        // Made with the same formatter as the row and not written out, because the text depends on
        // the local time zone.
        const QString date = Kit::shortDateTime(QDateTime::fromSecsSinceEpoch(created));
        QTest::newRow("no note, no date") << QJsonObject{} << "erin  ·  待处理\n收到 · 账号查找";
        // A note of nothing but whitespace counts as no note and must not leave an empty line.
        QTest::newRow("blank note") << QJsonObject{{"note", " \n\t "}} << "erin  ·  待处理\n收到 · 账号查找";
        // Leading and trailing whitespace goes and the run "\n\n  " becomes one space, which
        // leaves "第一行 第二行".
        QTest::newRow("note collapsed") << QJsonObject{{"note", "\t第一行\n\n  第二行  "}}
                                        << "erin  ·  待处理\n第一行 第二行\n收到 · 账号查找";
        // A nickname takes the place of the username. The whole peer is given because row()
        // replaces it as one value.
        QTest::newRow("nickname, date") << QJsonObject{{"created", created},
                                                      {"peer", QJsonObject{{"uid", "1"}, {"username", "erin"}, {"nickname", "E"}}}}
                                        << QStringLiteral("E  ·  待处理\n收到 · 账号查找 · ") + date;
    }
    void rowTexts()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(QString, shown);
        TestServer server;
        DirectPeer me{server, QStringLiteral("me")};
        QCOMPARE(FriendCenter::rowText(me.client, row(changes)), shown);
    }

    // The height is 3h + 20 for a line height of h, but at least 60. With h = 13 the sum is 59 and
    // 60 is used; with h = 14 it is 62. A height of -1 in the table means that the test works it
    // out from the font.
    void sizeHints_data()
    {
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("height");
        QTest::newRow("small font") << 9 << 60;
        QTest::newRow("large font") << 30 << -1; // 3h + 20
    }
    void sizeHints()
    {
        QFETCH(int, pixels);
        QFETCH(int, height);
        RequestDelegate delegate;
        QStyleOptionViewItem option;
        option.font.setPixelSize(pixels);
        // Measured at run time, since the same pixel size gives different line heights with
        // different fonts.
        const int h = QFontMetrics(option.font).height();
        const QSize hint = delegate.sizeHint(option, QModelIndex());
        QCOMPARE(hint.width(), 144);
        QCOMPARE(hint.height(), height < 0 ? 3 * h + 20 : height);
        // Confirms that the font really falls on the intended side of the limit, 3h = 40;
        // otherwise both rows might test the same branch.
        if (height < 0)
            QVERIFY(3 * h > 40);
        else
            QVERIFY(3 * h <= 40);
    }

    // A selected and an unselected card painted side by side: the blend fills the selected one,
    // and the texts lie in the column beside the portrait, the note in the second line.
    void paintsCards()
    {
        QListWidget list;
        QListWidgetItem item;
        const QJsonObject r = row({{"note", "note"}});
        // The delegate paints from these three roles: the request itself, the finished source line
        // and the status label.
        item.setData(Qt::UserRole + 1, r);
        item.setData(Qt::UserRole + 2, QStringLiteral("收到 · 账号查找"));
        item.setData(Qt::UserRole + 3, QStringLiteral("待处理"));
        // The list deletes its items, so it gets a heap copy and not the one on the stack.
        list.addItem(new QListWidgetItem(item));
        RequestDelegate delegate;
        QStyleOptionViewItem option;
        option.font = list.font();
        // Fixed colours, so that the expected blend can be calculated whatever the system theme
        // is.
        option.palette.setColor(QPalette::Base, QColor(250, 250, 250));
        option.palette.setColor(QPalette::Highlight, QColor(0, 100, 200));
        option.palette.setColor(QPalette::Text, QColor(0, 0, 0));
        const int h = QFontMetrics(option.font).height();
        const QSize card(300, delegate.sizeHint(option, QModelIndex()).height());
        // Tall enough for two cards, the unselected one above the selected one. The transparent
        // fill shows where the delegate painted nothing.
        QImage image(card.width(), card.height() * 2, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        const QModelIndex index = list.model()->index(0, 0);
        option.rect = QRect(QPoint(0, 0), card);
        option.state = QStyle::State_Enabled;
        delegate.paint(&painter, option, index);
        option.rect = QRect(QPoint(0, card.height()), card);
        option.state = QStyle::State_Enabled | QStyle::State_Selected;
        delegate.paint(&painter, option, index);
        // Ends painting before the image is saved and its pixels are read.
        painter.end();
        if (const QString shots = qEnvironmentVariable("ZENDRA_SHOTS"); !shots.isEmpty())
            QVERIFY(image.save(QDir(shots).filePath(QStringLiteral("request-cards.png"))));

        // 86% base and 14% highlight: red 215 + 0 = 215, green 215 + 14 = 229, blue 215 + 28 =
        // 243.
        const QColor blended(qRound(0.86 * 250 + 0.14 * 0), qRound(0.86 * 250 + 0.14 * 100), qRound(0.86 * 250 + 0.14 * 200));
        // This point lies above the text, which starts 6 pixels down, and to the right of the
        // rounded corner, so it shows the plain fill.
        QCOMPARE(image.pixelColor(30, card.height() + 4), blended);
        QCOMPARE(image.pixelColor(30, 4), QColor(250, 250, 250));
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0); // the rounded corner stays clear
        // Dark text somewhere in a box: the name line, the note line, the source line.
        const auto inked = [&](int top, int bottom, int from, int to) {
            // One dark pixel is enough. Both fills are far lighter than 128, but an unpainted
            // transparent pixel reads as black, so the boxes must stay inside the painted card.
            for (int y = top; y < bottom; ++y)
                for (int x = from; x < to; ++x)
                    if (image.pixelColor(x, y).lightness() < 128)
                        return true;
            return false;
        };
        // The same boxes are checked on both cards. For h = 14 the name lies in rows 6 to 21, the
        // note in 22 to 37 and the source in 38 to 53, counted from the card's top.
        for (const int offset : {0, card.height()}) {
            QVERIFY(inked(offset + 6, offset + h + 8, 60, 150));         // name
            QVERIFY(inked(offset + 6, offset + h + 8, 200, 290));        // status, right-aligned
            QVERIFY(inked(offset + h + 8, offset + 2 * h + 10, 60, 120)); // note
            QVERIFY(inked(offset + 2 * h + 10, offset + 3 * h + 12, 60, 200)); // source
            QVERIFY(!inked(offset + 6, offset + card.height() - 6, 2, 9)); // left of the portrait
        }
    }
};

// Supplies main() with an application object. The test class is declared in a source file, so its
// generated moc code has to be included after it.
QTEST_MAIN(TestFriendRequests)
#include "tst_friendrequests.moc"
