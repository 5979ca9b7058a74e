/*
 * Drives group chat windows through Qt Test against a test server and real client objects, and
 * checks what the widgets show as well as what the clients have stored. A test builds its peers
 * and waits for them with ready(), then changes the group on the server or through a client. It
 * calls reload() so that a client takes the change in, and then looks widgets up by object name to
 * read or operate them. Modal dialogs are answered by handlers that must be registered before the
 * click that opens them. Time limits are crossed by moving a test clock, not by sleeping.
 */
#include "conversation/transcript.h"
#include "core/chatclient.h"
#include "groupui/groupwindow.h"
#include "kit/chateditor.h"
#include "kit/contactnames.h"
#include "platform/appstate.h"
#include "server/groupstate.h"
#include "tests/support/clientrequests.h"
#include "tests/support/grouppeers.h"
#include "tests/support/modal.h"
#include "tests/support/testclock.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

// A missing key and a value that is not a string both come back as an empty string, so callers can
// compare without checking first.
QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// What a label puts on the screen, whichever format it holds.
QString onScreen(const QLabel* label)
{
    // AutoText is judged with the same Qt guess a label uses. Names and messages come from other
    // people, so a label left on AutoText could turn their tags into formatting.
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich)
        return label->text();
    // Laying the text out drops the markup a rich label would apply: "<b>x</b>" comes back as "x"
    // here, but unchanged from a plain label. That difference is what othersWordsStayPlain()
    // relies on.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// A new group list and message sync of `peer`, up to its end.
bool reload(DirectPeer& peer)
{
    // GroupFixture changes the server behind the clients' backs, so a test runs this before it
    // expects a client or its window to know of the change.
    peer.client.refreshGroups();
    return GroupPeers::settled(peer);
}

// Three friends in a group of Alice's (Bob and Carol plain members), and group windows over
// their clients, shown wide and brought to the front.
struct Windows {
    // Declared ahead of the windows because members are destroyed in reverse order: the windows go
    // first, while the clients they were built on still exist.
    GroupPeers p;
    // Held by pointer so that the reference open() returned for one window stays valid when the
    // vector grows for the next.
    std::vector<std::unique_ptr<GroupWindow>> windows;

    // Pass false for `active` when a second window has to keep the activation. Before returning,
    // it waits for the window to set its compactWidth property, so the layout has been decided by
    // the time a test looks at it.
    GroupWindow& open(DirectPeer& peer, bool active = true)
    {
        // No parent is given, which leaves the unique_ptr as the single owner.
        windows.push_back(std::make_unique<GroupWindow>(peer.client, nullptr));
        GroupWindow& w = *windows.back();
        w.resize(900, 600);
        w.show();
        if (active) {
            // The result is dropped on purpose: tests that depend on focus wait for hasFocus()
            // themselves.
            w.activateWindow();
            (void)QTest::qWaitForWindowActive(&w);
        }
        (void)QTest::qWaitFor([&] { return w.property("compactWidth").isValid(); });
        return w;
    }

    // Alice's own message in the group; its id once the server took it.
    QString aliceSays(const QString& words)
    {
        // A refusal by the client and a timeout both return an empty id, which callers can check
        // with isEmpty().
        if (!p.alice.client.sendGroupText(p.gid, words, {}, {}, {}))
            return {};
        // An empty outbox is the sign that the server has taken the message. Until then a sync by
        // another peer could miss it.
        if (!QTest::qWaitFor([&] { return p.alice.client.accountStore().value("groupOutbox").toArray().isEmpty(); },
                             10000))
            return {};
        // The newest stored message is taken to be the one just sent, so nothing else may be
        // arriving at Alice's client meanwhile.
        return text(p.alice.client.accountStore().value("groupMessages").toArray().last().toObject(), "id");
    }
};

// Searches the whole widget tree below `window` and needs both the object name and the type to
// match; otherwise the result is null. The QWidget default is enough for checks of state or
// geometry that need no special type.
template <class W = QWidget>
W* at(QWidget& window, const char* name)
{
    return window.findChild<W*>(QString::fromLatin1(name));
}

ChatEditor* editor(QWidget& w) { return at<ChatEditor>(w, "groupEditor"); }
QListWidget* groupList(QWidget& w) { return at<QListWidget>(w, "groupList"); }
// Gives the label's raw text. Where markup matters, use onScreen() instead.
QString heading(QWidget& w) { return at<QLabel>(w, "heading")->text(); }
QString placeholder(QWidget& w) { return editor(w)->placeholderText(); }

// Rows are kept in list order, so comparing the result checks the sorting as well as the texts.
QStringList rowTexts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Read from the client's options and not from the editor, so a match proves that the window passed
// the text on. No stored draft reads as an empty string.
QString draftOf(ChatClient& client, const QString& gid)
{
    return text(client.conversationOptions(true, gid), "draft");
}

// Checks the rows of the mention dialog whose text is in `pick`, then accepts it; the row texts
// it offered land in `offered`.
void answerMentions(const QStringList& pick, QStringList* offered = nullptr)
{
    // Call this before the click that opens the dialog. The handler runs after this function has
    // returned, hence the capture by value; `offered` is still a pointer, so the caller's list
    // must outlive the dialog.
    whenDialog(QStringLiteral("提及成员"), [=](QDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("mentionList"));
        if (offered)
            *offered = rowTexts(list);
        // Rows are only ever checked, not unchecked, and a name in `pick` that has no row is
        // passed over silently. Tests therefore confirm the choice through the count on the
        // mention button.
        for (int i = 0; i < list->count(); ++i)
            if (pick.contains(list->item(i)->text()))
                list->item(i)->setCheckState(Qt::Checked);
        dialog->accept();
    });
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake, which then runs once per row. Each test builds its own Windows, so groups, drafts and
// messages do not carry over to the next.
class TestGroupWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // sodium_init() returns 0 the first time, 1 if the library was already set up and -1 on
    // failure. If this check fails, Qt Test runs none of the tests.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    // Runs after each test and each data row, failed ones included. A failing QVERIFY leaves the
    // test at once, so a dialog handler may still be waiting or the application still be marked
    // inactive, and both would disturb the next test.
    void cleanup()
    {
        stopModalWatchers();
        AppState::set(Qt::ApplicationActive);
    }

    // Alice drafts, mentions Bob and sends; Bob's window shows the message.
    void composeMentionAndSend()
    {
        Windows s;
        QVERIFY(s.p.ready());
        // Bob's window is opened first and left inactive, so that Alice's, opened next, is the one
        // that gets the activation.
        GroupWindow& bobs = s.open(s.p.bob, false);
        GroupWindow& alices = s.open(s.p.alice);
        // Nobody has picked a group yet: the window selects one by itself on opening.
        QCOMPARE(alices.groupId(), s.p.gid);
        QCOMPARE(heading(alices), QStringLiteral("team"));

        editor(alices)->setPlainText(QStringLiteral("  minutes at noon  "));
        // Stored with every edit, not at some later point.
        QCOMPARE(draftOf(s.p.alice.client, s.p.gid), QStringLiteral("  minutes at noon  "));

        QStringList offered;
        answerMentions({QStringLiteral("bob")}, &offered);
        at<QToolButton>(alices, "mentionMember")->click();
        // Alice is missing from her own list, and the row for everybody comes after the members.
        QCOMPARE(offered, (QStringList{"bob", "carol", "全体成员"}));
        QCOMPARE(at<QToolButton>(alices, "mentionMember")->text(), QStringLiteral("@ (1)"));

        at<QPushButton>(alices, "groupSend")->click();
        // These checks do not wait, so the window must clear the text, the stored draft and the
        // mentions within the click itself, not once the server has answered.
        QVERIFY(editor(alices)->toPlainText().isEmpty());
        QCOMPARE(draftOf(s.p.alice.client, s.p.gid), QString());
        QCOMPARE(at<QToolButton>(alices, "mentionMember")->text(), QStringLiteral("@"));
        QVERIFY(!at<QPushButton>(alices, "groupSend")->isEnabled());

        // Bob may sync only after the server has the message; a reload before that could finish
        // without it.
        QTRY_VERIFY(s.p.alice.client.accountStore().value("groupOutbox").toArray().isEmpty());
        QVERIFY(reload(s.p.bob));
        QTRY_VERIFY(at<QTextBrowser>(bobs, "groupHistory")->toPlainText().contains(QStringLiteral("minutes at noon")));
        // The page check above looks for the words alone, so the stored message is what shows
        // whether the spaces survived.
        const QJsonObject got = s.p.bob.client.conversationHistory(true, s.p.gid).last().toObject();
        // Sent as typed, surrounding spaces included.
        QCOMPARE(text(got, "text"), QStringLiteral("  minutes at noon  "));
        // A mention travels as the member's uid, not as the name picked in the dialog.
        QCOMPARE(got.value("mentions").toArray(), (QJsonArray{s.p.bob.uid}));
    }

    // What the send button and a refusal do with the composed message.
    void sendOutcomes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("sendable");
        QTest::addColumn<QString>("status");
        // Spaces and a line break alone leave the button disabled, so there is no attempt and no
        // status text.
        QTest::newRow("blank") << QStringLiteral("   \n ") << false << QString();
        // Here the button is enabled and the refusal comes from the click, with a reason. The
        // capital F checks that the link is recognised whatever the case of its scheme.
        QTest::newRow("local file link") << QStringLiteral("see File:///etc/hosts") << true
                                         << QStringLiteral("本机文件请作为附件发送。");
    }
    void sendOutcomes()
    {
        QFETCH(QString, typed);
        QFETCH(bool, sendable);
        QFETCH(QString, status);
        Windows s;
        QVERIFY(s.p.ready());
        const QString quoted = s.aliceSays(QStringLiteral("agenda"));
        // Bob can only quote a message his client already holds, so the sync comes before the
        // quote below.
        QVERIFY(reload(s.p.bob));
        GroupWindow& w = s.open(s.p.bob);
        auto* transcript = at<QTextBrowser>(w, "groupHistory")->findChild<Transcript*>();
        transcript->quoteSelection(s.p.bob.client.visibleMessage(true, s.p.alice.uid, quoted, s.p.gid));
        // A quote and a mention are set up as well, so that the checks after the click cover the
        // whole composed message and not just its text.
        answerMentions({QStringLiteral("alice")});
        at<QToolButton>(w, "mentionMember")->click();

        editor(w)->setPlainText(typed);
        auto* send = at<QPushButton>(w, "groupSend");
        QCOMPARE(send->isEnabled(), sendable);
        // For the blank row this click does nothing, since Qt ignores click() on a disabled
        // button. The checks that follow hold for both rows.
        send->click();
        // Nothing went out; what was composed stays for another try.
        QCOMPARE(at<QLabel>(w, "groupStatus")->text(), status);
        QCOMPARE(editor(w)->toPlainText(), typed);
        QCOMPARE(transcript->quoteId, quoted);
        QCOMPARE(at<QToolButton>(w, "mentionMember")->text(), QStringLiteral("@ (1)"));
        QVERIFY(s.p.bob.client.accountStore().value("groupOutbox").toArray().isEmpty());
    }

    // Another group's draft comes into the editor as it was stored: nothing is written back and
    // no typing state goes out.
    void switchingGroupsLoadsTheirDrafts()
    {
        Windows s;
        TestClock clock(QDateTime::currentMSecsSinceEpoch());
        // Made before ready(), so Alice's client learns of this group along with the first one and
        // needs no reload.
        const QString other = GroupFixture::make(s.p.server, s.p.alice.uid, {s.p.bob.uid}, QStringLiteral("other"));
        QVERIFY(s.p.ready());
        // Typing is shared per group. With the option off no typing request would be expected
        // anyway, and the check at the end would prove nothing.
        for (const QString& gid : {s.p.gid, other})
            QVERIFY(s.p.alice.client.setConversationOption(true, gid, QStringLiteral("typing"), true));
        QVERIFY(s.p.alice.client.setConversationOption(true, other, QStringLiteral("draft"), QStringLiteral("later")));
        GroupWindow& w = s.open(s.p.alice);
        QVERIFY(w.openConversation(s.p.gid));
        // The editor needs the focus, because text that changes without it does not count as
        // typing.
        editor(w)->setFocus();
        QTRY_VERIFY(editor(w)->hasFocus());
        s.p.server.hooks().setRecording(true);
        QTest::keyClicks(editor(w), QStringLiteral("hi"));
        QCOMPARE(draftOf(s.p.alice.client, s.p.gid), QStringLiteral("hi"));
        // Two keystrokes make one request: the second falls within the pause between typing
        // starts.
        QTRY_COMPARE(s.p.server.hooks().requests(QStringLiteral("typing")).size(), 1);
        // The request from the real typing above is dropped from the record, so that what is found
        // later comes from switching groups.
        s.p.server.hooks().reset();
        s.p.server.hooks().setRecording(true);
        // Created before the switches so that it sees each request they begin; idle() later tells
        // when those have finished.
        ClientRequests began(s.p.alice.client);
        // Past the client's pause between typing starts, so a start would go out now.
        clock.advanceSeconds(3);

        QVERIFY(w.openConversation(other));
        QCOMPARE(editor(w)->toPlainText(), QStringLiteral("later"));
        QVERIFY(w.openConversation(s.p.gid));
        QCOMPARE(editor(w)->toPlainText(), QStringLiteral("hi"));
        QCOMPARE(draftOf(s.p.alice.client, s.p.gid), QStringLiteral("hi"));
        // Both drafts are compared after going there and back, which would reveal one group's text
        // being saved under the other's id.
        QCOMPARE(draftOf(s.p.alice.client, other), QStringLiteral("later"));
        QTRY_VERIFY(began.idle()); // what went out has reached the server's record
        // Leaving a group may still send that typing has stopped, so requests with "active" false
        // are accepted and only a start fails the test.
        for (const QJsonObject& r : s.p.server.hooks().requests(QStringLiteral("typing")))
            QVERIFY2(!r.value("active").toBool(), "a loaded draft sent typing");

        // An unknown id is refused, and the group on show stays selected.
        QVERIFY(!w.openConversation(QStringLiteral("no-such-group")));
        QCOMPARE(w.groupId(), s.p.gid);
    }

    // With typing shared on both sides, Bob's heading tells while Alice types, and not once the
    // server's entry has run out.
    void typingShowsInTheHeading()
    {
        Windows s;
        TestClock clock(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(s.p.ready());
        // Both sides switch the option on: Alice so that her typing is sent, Bob so that he is
        // shown it.
        for (DirectPeer* peer : {&s.p.alice, &s.p.bob})
            QVERIFY(peer->client.setConversationOption(true, s.p.gid, QStringLiteral("typing"), true));
        GroupWindow& bobs = s.open(s.p.bob, false);
        GroupWindow& alices = s.open(s.p.alice);
        // One process has one active window: Bob reads the group as his own window would.
        s.p.bob.client.setReading(true, s.p.gid);

        // Typing into an editor without the focus says nothing.
        editor(alices)->clearFocus();
        // Counts requests as the client begins them, so the check for zero can follow the edit
        // directly without waiting for the server.
        ClientRequests aliceBegan(s.p.alice.client);
        editor(alices)->setPlainText(QStringLiteral("h"));
        QCOMPARE(aliceBegan.begun(QStringLiteral("typing")), 0);
        s.p.bob.client.refreshTyping();
        // Waits for the poll's answer. Without this the heading would be compared before any reply
        // could have changed it, and the check would pass for the wrong reason.
        QTRY_VERIFY(!ChatClientTestAccess(s.p.bob.client).typingPollInFlight());
        QCOMPARE(heading(bobs), QStringLiteral("team"));

        editor(alices)->setFocus();
        QTRY_VERIFY(editor(alices)->hasFocus());
        QTest::keyClicks(editor(alices), QStringLiteral("i"));
        // The comma expression polls again on each retry before it compares. Alice's request may
        // reach the server after Bob's first poll, so a single poll would not be enough.
        QTRY_VERIFY_WITH_TIMEOUT(
            (s.p.bob.client.refreshTyping(), heading(bobs) == QStringLiteral("team · 正在输入…")), 5000);

        // Alice types nothing more, so nothing renews the server's entry while the clock passes
        // its end.
        clock.advanceSeconds(60);
        QTRY_VERIFY_WITH_TIMEOUT((s.p.bob.client.refreshTyping(), heading(bobs) == QStringLiteral("team")), 5000);
    }

    // Who may write and mention everybody, by role, policy and mute.
    void composerRules_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("adminOnly");
        QTest::addColumn<bool>("memberAll");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QString>("expected"); // the placeholder
        // Whether the row for everybody is offered in the mention dialog. It is looked at only in
        // rows where the user may write, since the test returns early for the others.
        QTest::addColumn<bool>("everybody");
        const QString open = QStringLiteral("输入群消息…");
        const QString adminsOnly = QStringLiteral("此群仅管理员可发言");
        const QString mutedText = QStringLiteral("你已被禁言");
        QTest::newRow("owner") << "owner" << false << false << false << open << true;
        QTest::newRow("member") << "member" << false << false << false << open << false;
        // Differs from the row above in memberAll alone, which is what gives a plain member the
        // mention of everybody.
        QTest::newRow("member, everybody allowed") << "member" << false << true << false << open << true;
        // memberAll is on here too, yet the admins-only rule closes the whole composer.
        QTest::newRow("member, admins only") << "member" << true << true << false << adminsOnly << false;
        QTest::newRow("admin, admins only") << "admin" << true << false << false << open << true;
        QTest::newRow("muted member") << "member" << false << false << true << mutedText << false;
        // A mute outranks the role: admin and owner get the same text and the same disabled
        // composer as a plain member.
        QTest::newRow("muted admin") << "admin" << false << false << true << mutedText << false;
        QTest::newRow("muted owner") << "owner" << false << false << true << mutedText << false;
    }
    void composerRules()
    {
        QFETCH(QString, role);
        QFETCH(bool, adminOnly);
        QFETCH(bool, memberAll);
        QFETCH(bool, muted);
        QFETCH(QString, expected);
        QFETCH(bool, everybody);
        Windows s;
        QVERIFY(s.p.ready());
        // Alice owns the group and Bob starts as a plain member, so only the admin rows need a
        // change of role.
        DirectPeer& me = role == QLatin1String("owner") ? s.p.alice : s.p.bob;
        if (role == QLatin1String("admin"))
            GroupFixture::setRole(s.p.server, s.p.gid, me.uid, GroupState::kAdmin);
        GroupFixture::setPolicy(s.p.server, s.p.gid, {{"adminOnly", adminOnly}, {"memberAll", memberAll}});
        // The mute ends at an absolute time in seconds, an hour ahead, so it cannot run out during
        // the test.
        if (muted)
            GroupFixture::mute(s.p.server, s.p.gid, me.uid, QDateTime::currentSecsSinceEpoch() + 3600);
        QVERIFY(reload(me));
        GroupWindow& w = s.open(me);
        // With text in the editor, a disabled send button can only come from the rules under test
        // and not from an empty message.
        editor(w)->setPlainText(QStringLiteral("hello"));

        // The placeholder for an open group doubles as the sign that this row may write, which
        // saves a separate column.
        const bool writes = expected == QStringLiteral("输入群消息…");
        QCOMPARE(placeholder(w), expected);
        QCOMPARE(editor(w)->isEnabled(), writes);
        QCOMPARE(at<QToolButton>(w, "mentionMember")->isEnabled(), writes);
        QCOMPARE(at<QPushButton>(w, "groupSend")->isEnabled(), writes);
        if (!writes)
            return;
        QStringList offered;
        // Nothing is picked: the dialog is opened just to read which rows it offers.
        answerMentions({}, &offered);
        at<QToolButton>(w, "mentionMember")->click();
        QCOMPARE(offered.contains(QStringLiteral("全体成员")), everybody);
        QVERIFY(!offered.contains(me.uid == s.p.alice.uid ? QStringLiteral("alice") : QStringLiteral("bob")));
    }

    // The window alone lifts an expired mute, at its end on the client's clock and not before.
    void muteRunsOut()
    {
        Windows s;
        TestClock clock(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(s.p.ready());
        // The end is taken from the test clock, the same one that is moved below, so the 30
        // seconds are exact.
        GroupFixture::mute(s.p.server, s.p.gid, s.p.bob.uid, clock.seconds() + 30);
        QVERIFY(reload(s.p.bob));
        GroupWindow& w = s.open(s.p.bob);
        QCOMPARE(placeholder(w), QStringLiteral("你已被禁言"));
        QVERIFY(!editor(w)->isEnabled());
        // Counts the client's change signals. None may come while the mute ends, which shows that
        // the window keeps track of the end itself and is not told by a sync.
        QSignalSpy changed(&s.p.bob.client, &ChatClient::changed);
        // One second short of the end the editor is still closed; the next step makes 29 + 1 = 30
        // and opens it. The checks do not wait, so the window must react while the clock is being
        // moved.
        clock.advanceSeconds(29);
        QVERIFY(!editor(w)->isEnabled());
        clock.advanceSeconds(1);
        QVERIFY(editor(w)->isEnabled());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(placeholder(w), QStringLiteral("输入群消息…"));
    }

    // A demoted admin's "everybody" mention goes with the next group list, and so does the
    // mention of a member who left.
    void mentionsFollowTheGroup()
    {
        Windows s;
        QVERIFY(s.p.ready());
        // Bob has to be an admin, and his client has to know it, before the dialog offers him the
        // row for everybody.
        GroupFixture::setRole(s.p.server, s.p.gid, s.p.bob.uid, GroupState::kAdmin);
        QVERIFY(reload(s.p.bob));
        GroupWindow& w = s.open(s.p.bob);
        auto* mention = at<QToolButton>(w, "mentionMember");
        answerMentions({QStringLiteral("全体成员"), QStringLiteral("carol")});
        mention->click();
        QCOMPARE(mention->text(), QStringLiteral("@ (2)"));

        // The loss of the role takes away one of the two mentions. Carol's stays, so the count
        // goes from 2 to 1 and not to nothing.
        GroupFixture::setRole(s.p.server, s.p.gid, s.p.bob.uid, GroupState::kMember, true);
        QVERIFY(reload(s.p.bob));
        QTRY_COMPARE_WITH_TIMEOUT(mention->text(), QStringLiteral("@ (1)"), 3000);
        GroupFixture::removeMember(s.p.server, s.p.gid, s.p.carol.uid);
        QVERIFY(reload(s.p.bob));
        // With no mention left, the caption goes back to the bare sign without a count.
        QTRY_COMPARE_WITH_TIMEOUT(mention->text(), QStringLiteral("@"), 3000);
    }

    // The banner's lines, cut and in order; a withdrawn pin has none.
    void banner_data()
    {
        QTest::addColumn<int>("announcement");
        QTest::addColumn<int>("pinned");
        QTest::addColumn<bool>("withdrawn");
        QTest::addColumn<int>("slow");
        QTest::addColumn<QStringList>("lines");
        // Each text repeats its own letter, so a line cut at the wrong length or put in the wrong
        // place shows up in the comparison.
        const QString a = QString(200, QLatin1Char('a'));
        const QString p = QString(100, QLatin1Char('p'));
        QTest::newRow("none") << 0 << 0 << false << 0 << QStringList{};
        // The announcement is cut from 200 to 160 characters and the pinned text from 100 to 80.
        // The labels in front are not counted in those limits.
        QTest::newRow("all three") << 200 << 100 << false << 30
                                   << QStringList{"公告 · " + a.left(160), "置顶 · " + p.left(80), "发言间隔 30 秒"};
        // Texts of 10 and 5 characters are under the limits and stay whole, and an interval of 0
        // adds no line.
        QTest::newRow("short ones whole") << 10 << 5 << false << 0
                                          << QStringList{"公告 · " + a.left(10), "置顶 · " + p.left(5)};
        QTest::newRow("withdrawn pin") << 0 << 100 << true << 5 << QStringList{"发言间隔 5 秒"};
    }
    void banner()
    {
        QFETCH(int, announcement);
        QFETCH(int, pinned);
        QFETCH(bool, withdrawn);
        QFETCH(int, slow);
        QFETCH(QStringList, lines);
        Windows s;
        QVERIFY(s.p.ready());
        // Announcement and pin are added only when the row has them, so the rows without also
        // cover a policy that lacks those keys. The announcement below starts with two spaces: cut
        // before tidying, 160 characters would hold only 158 letters and the comparison would
        // fail.
        QJsonObject policy{{"slowSeconds", slow}};
        // Line breaks and runs of spaces are simplified before the cut.
        if (announcement > 0)
            policy.insert("announcement", QString("  " + QString(announcement, QLatin1Char('a')) + "\n"));
        if (pinned > 0) {
            // The pin points at a real message, since the banner takes its words from the message
            // and not from the policy.
            const QString id = s.aliceSays(QString(pinned, QLatin1Char('p')));
            QVERIFY(!id.isEmpty());
            if (withdrawn) {
                // The withdrawal has to show on Alice's side before Bob syncs, or Bob might still
                // receive the message as it was.
                s.p.alice.client.retractGroupText(s.p.gid, id);
                QTRY_VERIFY(s.p.alice.client.visibleMessage(true, s.p.alice.uid, id, s.p.gid).value("status")
                            == QStringLiteral("retracted"));
            }
            // A pinned message is identified by its id together with its sender.
            policy.insert("pinId", id);
            policy.insert("pinFrom", s.p.alice.uid);
        }
        GroupFixture::setPolicy(s.p.server, s.p.gid, policy);
        QVERIFY(reload(s.p.bob));
        GroupWindow& w = s.open(s.p.bob);
        auto* banner = at<QLabel>(w, "groupBanner");
        QCOMPARE(banner->text(), lines.join('\n'));
        // Without lines the banner is hidden altogether and leaves no empty strip.
        QCOMPARE(banner->isVisible(), !lines.isEmpty());
    }

    // Names, announcements and quotes are other people's words: tags show as typed.
    void othersWordsStayPlain()
    {
        const QString tags = QStringLiteral("<b>x</b>");
        Windows s;
        // The second group is named with the tags and announces them too. It is made before
        // ready(), so the first sync already carries both.
        GroupFixture::setPolicy(s.p.server, GroupFixture::make(s.p.server, s.p.alice.uid, {s.p.bob.uid}, tags),
                                {{"announcement", tags}});
        QVERIFY(s.p.ready());
        const QString said = s.aliceSays(tags);
        QVERIFY(reload(s.p.bob));
        GroupWindow& w = s.open(s.p.bob);
        QListWidget* list = groupList(w);
        // The row is found by its text because the order of the two groups is not assumed. Only
        // the start is compared, as a row may hold more than the name.
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text().startsWith(tags))
                list->setCurrentRow(i);
        QCOMPARE(onScreen(at<QLabel>(w, "heading")), tags);
        QCOMPARE(onScreen(at<QLabel>(w, "groupBanner")), QStringLiteral("公告 · ") + tags);

        QVERIFY(w.openConversation(s.p.gid));
        auto* transcript = at<QTextBrowser>(w, "groupHistory")->findChild<Transcript*>();
        // The quoted words are Alice's message with the same tags, which brings the third label
        // under the same check.
        transcript->quoteSelection(s.p.bob.client.visibleMessage(true, s.p.alice.uid, said, s.p.gid));
        QVERIFY2(onScreen(at<QLabel>(w, "groupQuote")).contains(tags), qPrintable(onScreen(at<QLabel>(w, "groupQuote"))));
    }

    // The member rows, and the selected member kept by uid across a refresh and a switch to
    // another group that account is in.
    void memberRows()
    {
        Windows s;
        // Bob owns this group and Carol is listed before Alice, so the same people stand in other
        // rows than in the first group.
        const QString other = GroupFixture::make(s.p.server, s.p.bob.uid, {s.p.carol.uid, s.p.alice.uid},
                                                 QStringLiteral("other"));
        QVERIFY(s.p.ready());
        GroupFixture::setRole(s.p.server, s.p.gid, s.p.carol.uid, GroupState::kAdmin);
        QVERIFY(reload(s.p.alice));
        GroupWindow& w = s.open(s.p.alice);
        QVERIFY(w.openConversation(s.p.gid));
        auto* members = at<QListWidget>(w, "memberList");
        // Carol is an admin yet stays below Bob, a plain member: a role changes the label of a row
        // and not its place.
        QCOMPARE(rowTexts(members), (QStringList{"alice · 群主", "bob · 成员", "carol · 管理员"}));
        QCOMPARE(members->item(1)->data(Qt::UserRole).toString(), s.p.bob.uid);
        // The second data role holds the role's plain key and not the translated label in the
        // row's text.
        QCOMPARE(members->item(1)->data(Qt::UserRole + 1).toString(), QStringLiteral("member"));
        QCOMPARE(members->item(1)->toolTip(), s.p.bob.uid);
        // Opening a group selects no member.
        QCOMPARE(w.memberUid(), QString());

        members->setCurrentRow(2);
        QCOMPARE(w.memberUid(), s.p.carol.uid);
        GroupFixture::setRole(s.p.server, s.p.gid, s.p.bob.uid, GroupState::kAdmin);
        QVERIFY(reload(s.p.alice));
        // The new label on Bob's row shows that the list has been refreshed, which makes the
        // selection check after it meaningful.
        QTRY_COMPARE(rowTexts(members), (QStringList{"alice · 群主", "bob · 管理员", "carol · 管理员"}));
        QCOMPARE(w.memberUid(), s.p.carol.uid);
        QVERIFY(w.openConversation(other));
        // Carol moves from row 2 to row 1 here. A selection kept by row number would now point at
        // Alice.
        QCOMPARE(rowTexts(members), (QStringList{"bob · 群主", "carol · 成员", "alice · 成员"}));
        QCOMPARE(w.memberUid(), s.p.carol.uid);
    }

    // A member the server adds with a key nobody vouched for is marked in the member list, and
    // its coming and going are lines between the messages around them.
    void membershipIsShown()
    {
        TestClock clock;
        Windows s;
        QVERIFY(s.p.ready());
        QVERIFY(!s.aliceSays(QStringLiteral("before")).isEmpty());
        // A peer on the same server whom the others have not befriended.
        DirectPeer mallory(s.p.server, QStringLiteral("mallory"));
        // The one-minute steps give the events times of their own: "before" at the start, the
        // joining 60 seconds later and "after" at 120 seconds. That leaves a single right order
        // for the page.
        clock.advanceSeconds(60);
        GroupFixture::setRole(s.p.server, s.p.gid, mallory.uid, GroupState::kMember, true);
        // Both clients take in the new member before Alice writes again.
        QVERIFY(reload(s.p.bob) && reload(s.p.alice));
        clock.advanceSeconds(60);
        QVERIFY(!s.aliceSays(QStringLiteral("after")).isEmpty());
        QVERIFY(reload(s.p.bob));

        GroupWindow& w = s.open(s.p.bob);
        QVERIFY(w.openConversation(s.p.gid));
        auto* members = at<QListWidget>(w, "memberList");
        QCOMPARE(rowTexts(members),
                 (QStringList{"alice · 群主", "bob · 成员", "carol · 成员", "mallory · 成员 · 未核验"}));
        // An unverified member's tooltip goes on after the uid with a second line, while an
        // ordinary one, checked next, is the uid alone.
        QVERIFY(members->item(3)->toolTip().startsWith(mallory.uid + u'\n'));
        QCOMPARE(members->item(2)->toolTip(), s.p.carol.uid);
        auto* history = at<QTextBrowser>(w, "groupHistory");
        const QString joined = QStringLiteral("mallory（%1） 加入了群聊").arg(mallory.uid);
        // Waits for the last message first. The page is then read once, so the positions compared
        // below belong to the same text.
        QTRY_VERIFY2(history->toPlainText().contains(QStringLiteral("after")), qPrintable(history->toPlainText()));
        const QString page = history->toPlainText();
        // A missing joining line has the position -1, which fails the first comparison, so this
        // covers its presence as well as its place.
        QVERIFY2(page.indexOf(QStringLiteral("before")) < page.indexOf(joined)
                     && page.indexOf(joined) < page.indexOf(QStringLiteral("after")),
                 qPrintable(page));

        GroupFixture::removeMember(s.p.server, s.p.gid, mallory.uid);
        clock.advanceSeconds(60);
        QVERIFY(reload(s.p.bob));
        QTRY_COMPARE(rowTexts(members), (QStringList{"alice · 群主", "bob · 成员", "carol · 成员"}));
        const QString left = QStringLiteral("mallory（%1） 离开了群聊（退出或被移出）").arg(mallory.uid);
        // The history is read afresh on each retry, because the line about leaving arrives with a
        // redraw after the sync.
        QTRY_VERIFY(history->toPlainText().indexOf(left) > history->toPlainText().indexOf(QStringLiteral("after")));
    }

    // The selected group survives a rebuild that moves its row; when it goes, the first row is
    // selected, and with no group left the window has nothing to write to.
    void groupListSelection()
    {
        Windows s;
        const QString other = GroupFixture::make(s.p.server, s.p.alice.uid, {s.p.bob.uid}, QStringLiteral("other"));
        QVERIFY(s.p.ready());
        GroupWindow& w = s.open(s.p.bob);
        QListWidget* list = groupList(w);
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->currentRow(), 0);
        // The id is read from the row, so the test does not depend on which of the two groups is
        // listed second.
        const QString second = list->item(1)->data(Qt::UserRole).toString();
        list->setCurrentRow(1);
        // Pinning moves the selected group from row 1 to row 0. The current row must follow it, or
        // the window would change to the other group.
        QVERIFY(s.p.bob.client.setConversationOption(true, second, QStringLiteral("pinned"), true));
        QTRY_VERIFY(list->item(0)->text().startsWith(QStringLiteral("置顶 · ")));
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(w.groupId(), second);

        GroupFixture::removeMember(s.p.server, second, s.p.bob.uid);
        QVERIFY(reload(s.p.bob));
        QTRY_COMPARE(list->count(), 1);
        QCOMPARE(list->currentRow(), 0);
        // What remains is whichever group was not second.
        QCOMPARE(w.groupId(), second == other ? s.p.gid : other);

        // Takes Bob out of the last group, the one the window has just fallen back to.
        GroupFixture::removeMember(s.p.server, w.groupId(), s.p.bob.uid);
        QVERIFY(reload(s.p.bob));
        QTRY_COMPARE(list->count(), 0);
        QCOMPARE(w.groupId(), QString());
        QCOMPARE(heading(w), QStringLiteral("选择一个群聊"));
        QCOMPARE(placeholder(w), QStringLiteral("选择一个群聊后发言"));
        for (const char* name : {"groupEditor", "groupSend", "manage", "mentionMember"})
            QVERIFY2(!at(w, name)->isEnabled(), name);
        QVERIFY(at<QListWidget>(w, "memberList")->count() == 0);
        // A group Bob no longer belongs to cannot be opened, even though its id was valid before.
        QVERIFY(!w.openConversation(s.p.gid));
    }

    // The window tells the client which group is being read, and stops as the user looks away.
    void readingState_data()
    {
        // Each row is one way of looking away; the test undoes it in the matching way further
        // down.
        QTest::addColumn<QString>("away");
        QTest::newRow("hidden") << "hide";
        QTest::newRow("deactivated") << "deactivate";
        QTest::newRow("application inactive") << "application";
        QTest::newRow("another page") << "page";
    }
    void readingState()
    {
        QFETCH(QString, away);
        Windows s;
        QVERIFY(s.p.ready());
        QVERIFY(!s.aliceSays(QStringLiteral("news")).isEmpty());
        QVERIFY(reload(s.p.bob));
        ChatClient& bob = s.p.bob.client;
        // Gives access to the reading state the client holds internally, which shows what the
        // window told it.
        ChatClientTestAccess probe(bob);
        // Returns -1 when the group is not listed at all, so a missing conversation cannot be
        // mistaken for one that has been read.
        const auto unread = [&] {
            for (const QJsonValue& v : bob.conversations())
                if (text(v.toObject(), "id") == s.p.gid)
                    return v.toObject().value("unread").toInt();
            return -1;
        };
        QCOMPARE(unread(), 1);
        GroupWindow& w = s.open(s.p.bob);
        // Opening the window is enough: the group it selects counts as being read at once, and the
        // unread message is cleared.
        QVERIFY(w.readingConversation(s.p.gid));
        QCOMPARE(probe.readingId(), s.p.gid);
        QVERIFY(probe.readingGroup());
        QCOMPARE(unread(), 0);

        // Marked unread by the user, it stays so through refreshes while it is read.
        bob.markConversationUnread(true, s.p.gid);
        QVERIFY(reload(s.p.bob));
        QCOMPARE(unread(), 1);
        QVERIFY(bob.conversationOptions(true, s.p.gid).value("manualUnread").toBool());

        if (away == QLatin1String("hide")) {
            w.hide();
        } else if (away == QLatin1String("deactivate")) {
            // The event is handed straight to the window and handled before sendEvent() returns,
            // so the checks below need no waiting.
            QEvent deactivate(QEvent::WindowDeactivate);
            QCoreApplication::sendEvent(&w, &deactivate);
        } else if (away == QLatin1String("application")) {
            AppState::set(Qt::ApplicationInactive);
            QVERIFY(!w.readingConversation(s.p.gid));
        } else {
            // At a width of 480 the window turns compact and shows one page at a time, so choosing
            // the members hides the chat.
            w.resize(480, 600);
            QTRY_VERIFY(w.property("compactWidth").toBool());
            at(w, "groupTabs")->findChildren<QPushButton*>().at(2)->click(); // the members
            QVERIFY(at(w, "groupHistory")->isHidden());
        }
        // Looking away clears the reading state but leaves the user's unread mark, so the count is
        // still 1.
        QCOMPARE(probe.readingId(), QString());
        QVERIFY(!probe.readingGroup());
        QCOMPARE(unread(), 1);

        // Coming back marks it read.
        if (away == QLatin1String("hide")) {
            // Offscreen, a hidden window stays the active one: no activation comes on its own.
            w.show();
            QEvent activate(QEvent::WindowActivate);
            QCoreApplication::sendEvent(&w, &activate);
        } else if (away == QLatin1String("deactivate")) {
            QEvent activate(QEvent::WindowActivate);
            QCoreApplication::sendEvent(&w, &activate);
        } else if (away == QLatin1String("application")) {
            AppState::set(Qt::ApplicationActive);
        } else {
            at(w, "groupTabs")->findChildren<QPushButton*>().at(1)->click(); // the chat
        }
        QTRY_COMPARE(probe.readingId(), s.p.gid);
        QTRY_COMPARE(unread(), 0);
    }

    // In the form's own size with a banner, the editor has its rows and a click reaches it: the
    // status label below must not lie over it.
    void editorTakesClicksAndKeys()
    {
        Windows s;
        QVERIFY(s.p.ready());
        // The announcement and the interval give the banner two lines, which leaves less height
        // for the editor.
        GroupFixture::setPolicy(s.p.server, s.p.gid, {{"announcement", "agenda"}, {"slowSeconds", 10}});
        QVERIFY(reload(s.p.alice));
        GroupWindow& w = s.open(s.p.alice);
        // Replaces the 900 by 600 that open() sets, as the larger size would leave room to spare.
        w.resize(820, 550);
        QTRY_COMPARE(w.size(), QSize(820, 550));
        ChatEditor* e = editor(w);
        QVERIFY(e->height() >= 72 && e->height() <= 96);
        QVERIFY(!e->geometry().intersects(at(w, "groupStatus")->geometry()));
        // childAt() expects coordinates of the window, so the centre of the editor's viewport is
        // translated first.
        const QPoint centre = e->viewport()->mapTo(&w, e->viewport()->rect().center());
        // childAt() returns the topmost widget at the point, so a label lying over the editor
        // would be found instead of it.
        QCOMPARE(w.childAt(centre), e->viewport());
        QTest::mouseClick(w.childAt(centre), Qt::LeftButton, {}, e->viewport()->rect().center());
        // The keys go to whichever widget has the focus after the click, not to the editor by
        // name. The stored draft then proves that they arrived there.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hi"));
        QCOMPARE(draftOf(s.p.alice.client, s.p.gid), QStringLiteral("hi"));
    }

    // The window says once, in plain words, what happened out of the user's sight: a group gone
    // from under the reader, an application sent by link; a group the user left needs no word.
    void notices_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("status");
        const QString gone = QStringLiteral("你已不在群聊「team」中：群聊已解散，或你已被移出。");
        // Removal and dissolution share one sentence, which names both possibilities.
        QTest::newRow("removed") << "removed" << gone;
        QTest::newRow("dissolved") << "dissolved" << gone;
        // The user did this in the window, so the status stays empty.
        QTest::newRow("left") << "left" << "";
        QTest::newRow("applied by link") << "applied" << "入群申请已提交，等待群主或管理员审核。";
        QTest::newRow("application approved") << "approved" << "入群申请已通过，你已加入群聊「team」。";
        // The server tells no applicant of a refusal: the window claims nothing it cannot know.
        QTest::newRow("application refused") << "refused" << "入群申请已提交，等待群主或管理员审核。";
    }
    void notices()
    {
        QFETCH(QString, event);
        QFETCH(QString, status);
        Windows s;
        QVERIFY(s.p.ready());
        DirectPeer dave{s.p.server, QStringLiteral("dave")};
        QVERIFY(FriendPair::sync(dave));
        const auto label = [](GroupWindow& w) { return at<QLabel>(w, "groupStatus"); };
        if (event == QLatin1String("applied") || event == QLatin1String("approved") || event == QLatin1String("refused")) {
            // Created before the request so that the signal cannot slip past; its first argument
            // is the link.
            QSignalSpy made(&s.p.alice.client, &ChatClient::groupLinkReady);
            s.p.alice.client.rotateGroupLink(s.p.gid, 3600);
            QVERIFY(made.wait(10000));
            const QString link = made.first().first().toString();
            GroupWindow& w = s.open(dave);
            // Capturing by reference works because the handler runs during the click below, while
            // `link` still exists.
            whenDialog(QStringLiteral("申请加入群聊"), [&](QDialog* d) {
                d->findChild<QLineEdit*>(QStringLiteral("joinLink"))->setText(link);
                d->findChild<QPushButton*>(QStringLiteral("inspectGroup"))->click();
                auto* apply = d->findChild<QPushButton*>(QStringLiteral("applyGroup"));
                // Applying becomes possible only once the inspection of the link has come back, so
                // the handler waits for the button.
                QTRY_VERIFY(apply->isEnabled());
                apply->click();
            });
            at<QPushButton>(w, "joinByLink")->click();
            if (event != QLatin1String("applied")) {
                // The application must already be on the server before Alice can decide on it.
                QVERIFY(!GroupFixture::group(s.p.server, s.p.gid).value("applications").toArray().isEmpty());
                s.p.alice.client.decideApplication(s.p.gid, dave.uid, event == QLatin1String("approved"));
                QTRY_VERIFY(GroupFixture::group(s.p.server, s.p.gid).value("applications").toArray().isEmpty());
                QVERIFY(reload(dave));
                // Approval gives Dave his first group; after a refusal his list stays empty and
                // the status text is that of a pending application.
                QCOMPARE(groupList(w)->count(), event == QLatin1String("approved") ? 1 : 0);
            }
            QCOMPARE(label(w)->text(), status);
            return;
        }
        GroupWindow& w = s.open(s.p.bob);
        QCOMPARE(w.groupId(), s.p.gid);
        if (event == QLatin1String("left")) {
            // Registered before the action is triggered, because the question it answers is modal.
            answerMessageBox(QMessageBox::Yes);
            w.findChild<QAction*>(QStringLiteral("leaveGroup"))->trigger();
        } else if (event == QLatin1String("removed")) {
            GroupFixture::removeMember(s.p.server, s.p.gid, s.p.bob.uid);
        } else {
            s.p.alice.client.dissolveGroup(s.p.gid);
            QTRY_VERIFY(GroupFixture::group(s.p.server, s.p.gid).isEmpty());
        }
        // Each retry syncs Bob again before counting his groups, so it does not matter which sync
        // brings the news.
        QTRY_VERIFY_WITH_TIMEOUT((reload(s.p.bob), groupList(w)->count() == 0), 10000);
        QCOMPARE(label(w)->text(), status);
    }

    // A member who left keeps, on their old messages, the name the reader knows them by.
    void departedMembersKeepTheirName()
    {
        Windows s;
        QVERIFY(s.p.ready());
        ChatClient& carol = s.p.carol.client;
        QVERIFY(carol.sendGroupText(s.p.gid, QStringLiteral("from carol"), {}, {}, {}));
        // Carol's message must be on the server before she is removed, or there would be no old
        // message to show.
        QTRY_VERIFY_WITH_TIMEOUT(carol.accountStore().value("groupOutbox").toArray().isEmpty(), 10000);
        s.p.bob.client.setRemark(s.p.carol.uid, QStringLiteral("Cara"));
        // The remark takes effect with a delay. It has to be in Bob's friend list before the
        // history is drawn, since that is the name the page should use.
        QTRY_COMPARE_WITH_TIMEOUT(Kit::friendNames(s.p.bob.client.friends()).value(s.p.carol.uid), QStringLiteral("Cara"),
                                  10000);
        // From here on the group no longer lists Carol, so her name cannot come from its members.
        GroupFixture::removeMember(s.p.server, s.p.gid, s.p.carol.uid);
        QVERIFY(reload(s.p.bob));
        GroupWindow& w = s.open(s.p.bob);
        auto* history = at<QTextBrowser>(w, "groupHistory");
        QTRY_VERIFY(history->toPlainText().contains(QStringLiteral("from carol")));
        QVERIFY(history->toPlainText().contains(QStringLiteral("Cara")));
        // Only the line that says she left names her account, beside the name.
        for (const QString& line : history->toPlainText().split(u'\n'))
            if (line.contains(s.p.carol.uid))
                QVERIFY2(line.contains(QStringLiteral("Cara（%1）").arg(s.p.carol.uid)), qPrintable(line));
    }

    // The manage button's menu arrow has room beside its caption.
    void manageCaptionFits()
    {
        Windows s;
        QVERIFY(s.p.ready());
        GroupWindow& w = s.open(s.p.bob);
        auto* manage = at<QToolButton>(w, "manage");
        // The width of the arrow comes from the style in use, so the check adapts to the platform.
        // With a caption of 40 and an arrow of 12, the button must be at least 60 wide, 8 of it
        // spare.
        const int arrow = manage->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, manage);
        const int caption = manage->fontMetrics().horizontalAdvance(manage->text());
        QVERIFY2(manage->width() >= caption + arrow + 8, qPrintable(QStringLiteral("%1 < %2 + %3 + 8")
                                                                         .arg(manage->width()).arg(caption).arg(arrow)));
    }

    // Signing out closes the window, a mention dialog open over it first.
    void signingOutCloses()
    {
        Windows s;
        QVERIFY(s.p.ready());
        // Created by hand and not through open(): the window deletes itself on closing, and a
        // unique_ptr would delete it a second time. The QPointer turns null when that happens.
        QPointer<GroupWindow> w = new GroupWindow(s.p.bob.client, nullptr);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        bool dialogShown = false;
        // The handler does not close the dialog itself. The click below can return only if signing
        // out does.
        whenDialog(QStringLiteral("提及成员"), [&](QDialog*) {
            dialogShown = true;
            s.p.bob.client.logout();
        });
        at<QToolButton>(*w, "mentionMember")->click();
        // Makes sure the dialog really opened; otherwise the test would pass without having signed
        // out over it.
        QVERIFY(dialogShown);
        // Qt deletes a window closed this way from the event loop, so its end has to be waited
        // for.
        QTRY_VERIFY(!w);
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestGroupWindow)
#include "tst_groupwindow.moc"
