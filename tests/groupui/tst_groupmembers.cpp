/*
 * Drives the member list, the manage menu and the dialogs of the group window as five different
 * people, and checks the outcome in the widgets and in the test server's own state. `Members`
 * writes roles, a mute and a block to the server, syncs the peers, and `open` puts a window over
 * one peer's client. A change made on the server or by another peer is fetched with `reload`
 * before a window is expected to show it. Dialogs block the call that opens them, so the answer is
 * armed before the trigger, and what the handler saw is compared after the trigger returns.
 */
#include "core/chatclient.h"
#include "groupui/groupwindow.h"
#include "groupui/reportdialog.h"
#include "kit/chateditor.h"
#include "platform/appstate.h"
#include "server/contacts.h"
#include "tests/support/clientrequests.h"
#include "tests/support/grouppeers.h"
#include "tests/support/modal.h"
#include "tests/support/shots.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {

// A missing key gives an empty string, so a reply without an error reads as the code "".
QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// The entries whose enabled state depends on the role, the selection and the contacts.
const QStringList kRuled{"groupApplications", "groupLinkSettings", "groupMemberProfile", "messageMember",
                         "inviteMember",      "promoteMember",     "demoteMember",       "muteMember",
                         "unmuteMember",      "removeMember",      "transferGroup",      "leaveGroup",
                         "dissolveGroup"};

// Searches all descendants by object name. The result is null when the name is absent or the
// object is not a W, and callers use it unchecked, so a renamed widget stops the test right there.
template <class W = QWidget>
W* at(QWidget& window, const char* name)
{
    return window.findChild<W*>(QString::fromLatin1(name));
}

// Entries are looked up by object name because their texts vary, as with "入群申请" and "入群申请 (3)".
QAction* entry(QWidget& w, const QString& name)
{
    return w.findChild<QAction*>(name);
}

// Gives the texts in row order, so comparing the list checks the sorting and the number of rows as
// well.
QStringList rowTexts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Makes the member row of uid current; an empty uid leaves no row current.
bool select(QWidget& w, const QString& uid)
{
    auto* list = at<QListWidget>(w, "memberList");
    if (uid.isEmpty()) {
        // Read back instead of assumed, so the caller learns if the list kept a current row.
        list->setCurrentItem(nullptr);
        return list->currentItem() == nullptr;
    }
    // Matches the uid stored in the row, not its text, which changes with the role. False means
    // the member is not listed, which lets a caller poll with QTRY_VERIFY until the row appears.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toString() == uid) {
            list->setCurrentRow(i);
            return true;
        }
    return false;
}

// The result follows the order of kRuled, and expected lists are compared as they stand, so they
// have to keep that order too: messageMember comes before inviteMember, for instance.
QStringList enabledEntries(QWidget& w)
{
    QStringList out;
    for (const QString& name : kRuled)
        if (entry(w, name)->isEnabled())
            out << name;
    return out;
}

// Starts the refresh and then waits for the peer to settle. Without the wait a test would look at
// the lists from before the change.
bool reload(DirectPeer& peer)
{
    peer.client.refreshGroups();
    return GroupPeers::settled(peer);
}

// Alice owns the group, Bob administers it, Carol (muted for an hour) and Dave are plain members;
// Erin is Alice's friend outside it. Alice is everybody's friend, Bob and Carol are friends, and
// Carol has blocked Dave.
struct Members : GroupPeers {
    // The peers are built on the base's `server`, which exists by then because a base is
    // constructed before the members.
    DirectPeer dave{server, QStringLiteral("dave")};
    DirectPeer erin{server, QStringLiteral("erin")};
    // The order of these two matters. Members are destroyed in reverse, so the windows go first
    // and leave their parent; were the main window first, it would delete its child windows and
    // the pointers in `windows` would delete them again.
    std::unique_ptr<QMainWindow> main;
    std::vector<std::unique_ptr<GroupWindow>> windows;

    bool ready(bool daveAdmin = false, bool memberInvite = false)
    {
        // Hides the base's `ready` and calls it in the middle: the two friendships are in place
        // before it runs, while the steps after it need the group's id.
        DirectPeer::befriend(server, alice.uid, dave.uid);
        DirectPeer::befriend(server, alice.uid, erin.uid);
        if (!GroupPeers::ready())
            return false;
        GroupFixture::setRole(server, gid, bob.uid, GroupState::kAdmin);
        // Dave is the one whose rank varies between tests, so the rows can set an admin against a
        // fellow admin or against a plain member.
        GroupFixture::setRole(server, gid, dave.uid, daveAdmin ? GroupState::kAdmin : GroupState::kMember);
        GroupFixture::setPolicy(server, gid, {{"memberInvite", memberInvite}});
        // A mute is stored as the moment it ends, in epoch seconds, so an hour is added to the
        // present time; `endToEnd` clears it with 0.
        GroupFixture::mute(server, gid, carol.uid, QDateTime::currentSecsSinceEpoch() + 3600);
        // One direction only: Carol blocks Dave, not the other way round. The rows of `enabling`
        // rely on it, as Dave may still write to Carol while she may not write to him.
        Contacts::block(server.state(), carol.uid, dave.uid);
        // Comes after all the writes above, so the clients start from the finished state.
        for (DirectPeer* p : {&alice, &bob, &carol, &dave, &erin})
            if (!sync(*p))
                return false;
        return server.ok();
    }

    // Takes one of the five names in the table; another name would yield a null pointer and is not
    // checked for.
    DirectPeer& peer(const QString& name)
    {
        const QHash<QString, DirectPeer*> byName{{"alice", &alice}, {"bob", &bob}, {"carol", &carol},
                                                 {"dave", &dave},   {"erin", &erin}};
        return *byName.value(name);
    }

    // A window over the peer's client, shown and in front; over a main window with `inMain`.
    GroupWindow& open(DirectPeer& p, bool inMain = false)
    {
        QWidget* parent = nullptr;
        if (inMain) {
            // To be used once per fixture: a second main window would replace the first and take
            // along a child that `windows` still owns.
            main = std::make_unique<QMainWindow>();
            parent = main.get();
        }
        windows.push_back(std::make_unique<GroupWindow>(p.client, parent));
        // The reference stays valid when more windows are opened, since the vector holds pointers
        // and a growing vector moves those, not the windows.
        GroupWindow& w = *windows.back();
        w.resize(900, 600);
        w.show();
        // The two waits that follow drop their results: a platform that does not activate windows
        // costs time here but does not fail the test.
        w.activateWindow();
        (void)QTest::qWaitForWindowActive(&w);
        (void)QTest::qWaitFor([&] { return w.property("compactWidth").isValid(); });
        return w;
    }

    // Whether the server's role rules let `who` run the request: any answer but a refusal of the
    // right itself (an invitation of someone who is no friend, say, is a right used).
    bool serverAllows(DirectPeer& who, QJsonObject request)
    {
        // Sent to the server under the person's own token, past the client and its menu. The
        // request is taken by value because the group and the token are added to it.
        request.insert("gid", gid);
        request.insert("token", who.access.token());
        const QJsonObject reply = server.call(request);
        const QString code = text(reply, "error");
        // Three codes count as a refusal. A reply with ok false and a different code still counts
        // as allowed, because the request got past the question of rank.
        return reply.value("ok").toBool()
               || (code != "forbidden" && code != "owner_must_transfer" && code != "invalid_input");
    }
    // Puts the four roles back after a request that may have promoted, removed or replaced
    // somebody. It leaves mutes, invitations and the group itself as they are.
    void restore(bool daveAdmin)
    {
        GroupFixture::setRole(server, gid, alice.uid, GroupState::kOwner);
        GroupFixture::setRole(server, gid, bob.uid, GroupState::kAdmin);
        GroupFixture::setRole(server, gid, carol.uid, GroupState::kMember);
        GroupFixture::setRole(server, gid, dave.uid, daveAdmin ? GroupState::kAdmin : GroupState::kMember);
    }

    // Empty when the file cannot be opened, so a caller comparing two readings first makes sure
    // that one of them is not empty.
    QByteArray storeFile(DirectPeer& p)
    {
        QFile f(p.access.storePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Read from the server and not from a client, so a change shows here before any window has
    // been refreshed.
    QStringList memberUids()
    {
        QStringList out;
        for (const QJsonValue& v : GroupFixture::group(server, gid).value("members").toArray())
            out << text(v.toObject(), "uid");
        return out;
    }
    QString roleOn(const QString& uid) { return GroupState::roleOf(GroupFixture::group(server, gid), uid); }
};

} // namespace

// Each test builds its own `Members`, so no server or client is carried over from one to the next;
// what is shared is static, and `cleanup` resets it.
class TestGroupMembers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    void cleanup()
    {
        // A failed check returns from the test at once and can leave an armed answer behind, which
        // would then reply to a dialog of the next test.
        stopModalWatchers();
        // The watcher set by `report` refers to a local variable of that test, so it must not
        // outlive it.
        ReportDialog::setWatcher({});
        AppState::set(Qt::ApplicationActive);
    }

    // The entries in their order, with the separator before leaving and dissolving, the checkable
    // ones, and the count of join applications in the second one's text.
    void menuLayout()
    {
        Members m;
        QVERIFY(m.ready());
        // Three waiting applications are what the "(3)" in the second entry counts.
        for (int i = 0; i < 3; ++i)
            GroupFixture::addApplication(m.server, m.gid,
                                         {{"uid", QStringLiteral("u%1").arg(i)}, {"answer", "hi"}, {"created", 1}});
        QVERIFY(reload(m.alice));
        GroupWindow& w = m.open(m.alice);
        QMenu* menu = at<QToolButton>(w, "manage")->menu();
        QVERIFY(menu);
        QStringList names, texts, checkable;
        for (QAction* a : menu->actions()) {
            // Separators have no object name, so a dash stands for them and their place in the
            // order is compared as well.
            names << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
            texts << a->text();
            if (a->isCheckable())
                checkable << a->objectName();
        }
        QCOMPARE(names, (QStringList{"groupSettings", "groupApplications", "groupLinkSettings", "group_pinned",
                                     "group_muted", "groupMarkUnread", "mentionsOnly", "groupTyping",
                                     "groupReadReceipts", "reportGroup", "groupMemberProfile", "messageMember",
                                     "inviteMember", "promoteMember", "demoteMember", "muteMember", "unmuteMember",
                                     "removeMember", "transferGroup", "-", "leaveGroup", "dissolveGroup"}));
        QCOMPARE(texts.mid(0, 3), (QStringList{"群资料和权限", "入群申请 (3)", "群邀请链接"}));
        QCOMPARE(checkable, (QStringList{"group_pinned", "group_muted", "mentionsOnly", "groupTyping",
                                         "groupReadReceipts"}));

        // The picture of the open menu for a person to look at: the owner with Carol selected.
        QVERIFY(select(w, m.carol.uid));
        // Pictures are taken only when the variable names a folder; a normal run skips the block.
        if (!qEnvironmentVariable("ZENDRA_SHOTS").isEmpty()) {
            // Unlike exec, popup returns at once, so the open menu can be photographed by the
            // lines below.
            menu->popup(w.mapToGlobal(at<QToolButton>(w, "manage")->geometry().bottomLeft()));
            QTRY_VERIFY(menu->isVisible());
            QTest::qWait(300); // a picture only: a real display paints the popup on its own time
            saveShot(*menu, "manage-menu.png");
            // Under a real display the whole screen, the window with its menu open.
            if (QGuiApplication::platformName() == QLatin1String("xcb"))
                QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(
                    QDir(qEnvironmentVariable("ZENDRA_SHOTS")).filePath("manage-menu-screen.png")));
            menu->close();
        }

        // The server's group is copied, changed and put back whole. With no applications left the
        // text is expected without any count, not with "(0)".
        QJsonObject g = GroupFixture::group(m.server, m.gid);
        g.insert("applications", QJsonArray());
        GroupState::putGroup(m.server.state(), g);
        QVERIFY(reload(m.alice));
        QTRY_COMPARE(entry(w, "groupApplications")->text(), QStringLiteral("入群申请"));
    }

    // Who may do what to whom, by the own role and the selected member's, and the server's rules
    // agree on every right the menu grants or withholds.
    void enabling_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("daveAdmin");
        QTest::addColumn<bool>("memberInvite");
        QTest::addColumn<QStringList>("expected");
        // Shared by the rows whose viewer is the owner or an admin. It goes in front because
        // kRuled starts with these two entries.
        const QStringList admin{"groupApplications", "groupLinkSettings"};
        // Bob is an admin already, so he can be demoted but not promoted. He is not muted, and as
        // a friend of Alice's he needs no message request, so those entries stay off.
        QTest::newRow("owner on an admin")
            << "alice" << "bob" << false << false
            << admin + QStringList{"groupMemberProfile", "inviteMember", "demoteMember", "muteMember",
                                   "removeMember", "transferGroup", "dissolveGroup"};
        // A muted member can be muted again as well as unmuted, so both entries are on.
        QTest::newRow("owner on a muted member")
            << "alice" << "carol" << false << false
            << admin + QStringList{"groupMemberProfile", "inviteMember", "promoteMember", "muteMember",
                                   "unmuteMember", "removeMember", "transferGroup", "dissolveGroup"};
        // On the own row the entries that act on a person are off apart from the profile. The
        // owner can dissolve the group but not leave it.
        QTest::newRow("owner's own row") << "alice" << "alice" << false << false
                                         << admin + QStringList{"groupMemberProfile", "inviteMember", "dissolveGroup"};
        // Without a row even the profile has nobody to show; what remains concerns the group as a
        // whole.
        QTest::newRow("owner, no row") << "alice" << "" << false << false
                                       << admin + QStringList{"inviteMember", "dissolveGroup"};
        // An admin has no power over the owner, and sends no message request because Alice is his
        // friend.
        QTest::newRow("admin on the owner") << "bob" << "alice" << false << false
                                            << admin + QStringList{"groupMemberProfile", "inviteMember", "leaveGroup"};
        // Equal rank: with Dave as an admin, Bob may neither mute nor remove him, but may write to
        // him as someone who is no friend.
        QTest::newRow("admin on an admin")
            << "bob" << "dave" << true << false
            << admin + QStringList{"groupMemberProfile", "messageMember", "inviteMember", "leaveGroup"};
        QTest::newRow("admin on a muted friend")
            << "bob" << "carol" << false << false
            << admin + QStringList{"groupMemberProfile", "inviteMember", "muteMember", "unmuteMember",
                                   "removeMember", "leaveGroup"};
        // The same pair with Dave as a plain member. Compared with the row for two admins,
        // muteMember and removeMember come on.
        QTest::newRow("admin on a stranger")
            << "bob" << "dave" << false << false
            << admin + QStringList{"groupMemberProfile", "messageMember", "inviteMember", "muteMember",
                                   "removeMember", "leaveGroup"};
        QTest::newRow("admin's own row") << "bob" << "bob" << false << false
                                         << admin + QStringList{"groupMemberProfile", "inviteMember", "leaveGroup"};
        QTest::newRow("member on a friend") << "carol" << "bob" << false << false
                                            << QStringList{"groupMemberProfile", "leaveGroup"};
        // Carol and Dave are no friends, so a message request would be offered, were it not for
        // her block.
        QTest::newRow("member on a blocked member") << "carol" << "dave" << false << false
                                                    << QStringList{"groupMemberProfile", "leaveGroup"};
        // The reverse of the row above: Dave's menu does offer the message, although Carol has
        // blocked him.
        QTest::newRow("member on a stranger") << "dave" << "carol" << false << false
                                              << QStringList{"groupMemberProfile", "messageMember", "leaveGroup"};
        // The same people as in the previous row; the group's policy alone adds inviteMember.
        QTest::newRow("member where members invite")
            << "dave" << "carol" << false << true
            << QStringList{"groupMemberProfile", "messageMember", "inviteMember", "leaveGroup"};
    }
    void enabling()
    {
        QFETCH(QString, viewer);
        QFETCH(QString, selected);
        QFETCH(bool, daveAdmin);
        QFETCH(bool, memberInvite);
        QFETCH(QStringList, expected);
        Members m;
        QVERIFY(m.ready(daveAdmin, memberInvite));
        DirectPeer& me = m.peer(viewer);
        // An empty name becomes an empty uid, which makes `select` clear the current row.
        const QString peer = selected.isEmpty() ? QString() : m.peer(selected).uid;
        GroupWindow& w = m.open(me);
        QVERIFY(select(w, peer));
        QCOMPARE(enabledEntries(w), expected);
        // The entries outside kRuled, such as the options and the report, have to be enabled for
        // every viewer and selection in the table.
        for (QAction* a : at<QToolButton>(w, "manage")->menu()->actions())
            if (!a->isSeparator() && !kRuled.contains(a->objectName()))
                QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));

        // Each right the menu decides on, asked of the server directly, state put back after each.
        if (peer.isEmpty())
            return;
        // The order counts: dissolving is last because the roles are restored before each request,
        // which takes a group that still exists. The invitation names Erin, since the selected
        // member is in the group already.
        const QList<std::pair<QString, QJsonObject>> asks{
            {"promoteMember", {{"op", "group_role"}, {"peer", peer}, {"role", "admin"}}},
            {"demoteMember", {{"op", "group_role"}, {"peer", peer}, {"role", "member"}}},
            {"muteMember", {{"op", "group_mute"}, {"peer", peer}, {"seconds", 300}}},
            {"removeMember", {{"op", "group_remove"}, {"peer", peer}}},
            {"transferGroup", {{"op", "group_transfer"}, {"peer", peer}}},
            {"inviteMember", {{"op", "group_invite"}, {"peer", m.erin.uid}}},
            {"leaveGroup", {{"op", "group_leave"}}},
            {"dissolveGroup", {{"op", "group_dissolve"}}}};
        // Read once, before the first request can change it; the loop compares against the role
        // the menu was built for.
        const QString role = m.roleOn(peer);
        for (const auto& [name, request] : asks) {
            // Setting the role a member has is no use of a right; the menu offers only a change.
            if (request.value("op") == "group_role" && request.value("role") == role)
                continue;
            m.restore(daveAdmin);
            // Checks both directions: a right the menu offers must be accepted by the server, and
            // one it withholds must be refused.
            QVERIFY2(m.serverAllows(me, request) == expected.contains(name), qPrintable(name));
        }
    }

    // The whole road: invited, accepted, promoted, demoted, muted, unmuted, removed, handed over,
    // left and dissolved, each through the menu and seen in the other windows.
    void endToEnd()
    {
        Members m;
        QVERIFY(m.ready());
        // The fixture's admin role and mute are taken back first, so that promoting and muting
        // below change something.
        GroupFixture::setRole(m.server, m.gid, m.bob.uid, GroupState::kMember);
        GroupFixture::mute(m.server, m.gid, m.carol.uid, 0);
        for (DirectPeer* p : {&m.alice, &m.bob, &m.carol})
            QVERIFY(reload(*p));
        // Four people watch at the same time. Alice's window is opened last and so ends up in
        // front.
        GroupWindow& erins = m.open(m.erin);
        GroupWindow& carols = m.open(m.carol);
        GroupWindow& bobs = m.open(m.bob);
        GroupWindow& alices = m.open(m.alice);
        auto* members = at<QListWidget>(alices, "memberList");

        // Erin is the one friend of Alice's outside the group.
        QString offered;
        // Armed before the trigger, which does not return until the dialog is closed. The choices
        // are joined with a bar, so a second friend on offer would break the comparison after it.
        whenModal<QInputDialog>([&](QInputDialog* d) {
            offered = d->comboBoxItems().join('|');
            d->setTextValue(d->comboBoxItems().value(0));
            d->accept();
        });
        entry(alices, "inviteMember")->trigger();
        QCOMPARE(offered, QStringLiteral("erin · ") + m.erin.uid);
        QTRY_VERIFY(GroupState::invited(m.server.state(), m.gid, m.erin.uid));
        // The invitation is on the server by now, but Erin's button counts it after her client has
        // fetched it.
        QVERIFY(reload(m.erin));
        QTRY_COMPARE(at<QPushButton>(erins, "invites")->text(), QStringLiteral("邀请 (1)"));
        bool closed = false;
        // A failed comparison in here leaves the handler only, not the test. `closed` is set at
        // its very end, so the check after the click also proves that the handler ran through.
        whenDialog(QStringLiteral("群邀请"), [&](QDialog* d) {
            QCOMPARE(rowTexts(d->findChild<QListWidget*>()), QStringList{"team"});
            d->findChild<QPushButton*>(QStringLiteral("acceptGroup"))->click();
            closed = !d->isVisible();
        });
        at<QPushButton>(erins, "invites")->click();
        QVERIFY(closed);
        // Accepting also moves Erin's window to the group she joined.
        QTRY_COMPARE(erins.groupId(), m.gid);
        QCOMPARE(at<QPushButton>(erins, "invites")->text(), QStringLiteral("邀请"));
        QTRY_VERIFY(m.memberUids().contains(m.erin.uid));

        // Promoted and demoted, at once.
        QVERIFY(reload(m.alice));
        QVERIFY(select(alices, m.bob.uid));
        entry(alices, "promoteMember")->trigger();
        // Polled, because the new role comes back with the server's answer. The current row has to
        // remain Bob's through the refill of the list, or the next entry would act on someone
        // else.
        QTRY_COMPARE(members->currentItem()->text(), QStringLiteral("bob · 管理员"));
        QVERIFY(entry(alices, "demoteMember")->isEnabled());
        entry(alices, "demoteMember")->trigger();
        QTRY_COMPARE(members->currentItem()->text(), QStringLiteral("bob · 成员"));

        // Muted for the preset 300 seconds; Carol's composer says so until the unmute.
        QVERIFY(select(alices, m.carol.uid));
        int preset = 0, lowest = 0, highest = 0;
        whenModal<QInputDialog>([&](QInputDialog* d) {
            preset = d->intValue();
            lowest = d->intMinimum();
            highest = d->intMaximum();
            d->accept();
        });
        entry(alices, "muteMember")->trigger();
        // The number offered at first and the limits of the box, read while it was open; accepting
        // it unchanged sends the 300.
        QCOMPARE((QList<int>{preset, lowest, highest}), (QList<int>{300, 1, 604800}));
        QTRY_VERIFY(entry(alices, "unmuteMember")->isEnabled());
        const qint64 until = GroupFixture::group(m.server, m.gid).value("mutes").toObject().value(m.carol.uid).toInteger();
        // The server stores the end of the mute, so the present time and the 300 seconds are
        // subtracted. If it ends at 1300 and is read at 1002, the difference is -2, within the 5
        // seconds allowed for a slow run.
        QVERIFY(qAbs(until - QDateTime::currentSecsSinceEpoch() - 300) <= 5);
        // Alice muted Carol, so Carol's client has to fetch the group before her composer can say
        // so.
        QVERIFY(reload(m.carol));
        QTRY_COMPARE(at<ChatEditor>(carols, "groupEditor")->placeholderText(), QStringLiteral("你已被禁言"));
        entry(alices, "unmuteMember")->trigger();
        QTRY_VERIFY(!entry(alices, "unmuteMember")->isEnabled());
        QVERIFY(reload(m.carol));
        QTRY_COMPARE(at<ChatEditor>(carols, "groupEditor")->placeholderText(), QStringLiteral("输入群消息…"));

        // Removed after a question that names the uid.
        QVERIFY(select(alices, m.dave.uid));
        QString asked;
        // `asked` receives the text of the question, which is compared once the entry has
        // returned.
        answerMessageBox(QMessageBox::Yes, &asked);
        entry(alices, "removeMember")->trigger();
        QCOMPARE(asked, QStringLiteral("将 %1 移出群聊？").arg(m.dave.uid));
        QTRY_VERIFY(!m.memberUids().contains(m.dave.uid));

        // Handed over: Alice stays as an admin.
        QTRY_VERIFY(select(alices, m.bob.uid));
        answerMessageBox(QMessageBox::Yes, &asked);
        entry(alices, "transferGroup")->trigger();
        QCOMPARE(asked, QStringLiteral("将群主权限转让给 %1？").arg(m.bob.uid));
        // The two roles change places while the rows do not. The rights follow: Alice can no
        // longer dissolve the group but can now leave it.
        QTRY_COMPARE(rowTexts(members).mid(0, 2), (QStringList{"alice · 管理员", "bob · 群主"}));
        QVERIFY(!entry(alices, "dissolveGroup")->isEnabled());
        QVERIFY(entry(alices, "leaveGroup")->isEnabled());

        // Carol leaves; Bob dissolves what is left, and it goes from every window.
        QVERIFY(reload(m.carol));
        answerMessageBox(QMessageBox::Yes, &asked);
        entry(carols, "leaveGroup")->trigger();
        QCOMPARE(asked, QStringLiteral("确定退出群聊「team」？"));
        QTRY_COMPARE(at<QListWidget>(carols, "groupList")->count(), 0);
        QVERIFY(reload(m.bob));
        // Bob's window must know that he is the owner now, as a disabled entry ignores a trigger
        // and no question would come.
        QTRY_VERIFY(entry(bobs, "dissolveGroup")->isEnabled());
        answerMessageBox(QMessageBox::Yes, &asked);
        entry(bobs, "dissolveGroup")->trigger();
        QCOMPARE(asked, QStringLiteral("确定解散群聊「team」？"));
        QTRY_VERIFY(GroupFixture::group(m.server, m.gid).isEmpty());
        // Bob and Carol ended their membership through their own windows; the other two fetch the
        // news.
        for (DirectPeer* p : {&m.alice, &m.erin})
            QVERIFY(reload(*p));
        for (GroupWindow* w : {&alices, &bobs, &carols, &erins})
            QTRY_COMPARE(at<QListWidget>(*w, "groupList")->count(), 0);
        // None of the steps Alice took may have been recorded as a failed request.
        QVERIFY(m.alice.failed.isEmpty());
    }

    // A question's text is shown as written, and any answer but Yes sends nothing.
    void questions_data()
    {
        // Leaving is asked by Bob, because the owner's menu does not offer it; the other three are
        // Alice's to do.
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected"); // %1: Dave's uid
        QTest::newRow("leave") << "bob" << "leaveGroup" << "确定退出群聊「<b>群</b>」？";
        QTest::newRow("dissolve") << "alice" << "dissolveGroup" << "确定解散群聊「<b>群</b>」？";
        QTest::newRow("remove") << "alice" << "removeMember" << "将 %1 移出群聊？";
        QTest::newRow("transfer") << "alice" << "transferGroup" << "将群主权限转让给 %1？";
    }
    void questions()
    {
        QFETCH(QString, viewer);
        QFETCH(QString, action);
        QFETCH(QString, expected);
        Members m;
        QVERIFY(m.ready());
        QJsonObject g = GroupFixture::group(m.server, m.gid);
        // A name with tags in it: shown as rich text, the tags would vanish from the question.
        g.insert("name", "<b>群</b>");
        GroupState::putGroup(m.server.state(), g);
        DirectPeer& me = m.peer(viewer);
        QVERIFY(reload(me));
        GroupWindow& w = m.open(me);
        // The selected member matters to remove and transfer alone; the other two questions name
        // the group.
        QVERIFY(select(w, m.dave.uid));
        // Watches what the client begins, so a request is noticed even if it never reaches the
        // server.
        ClientRequests began(me.client);
        m.server.hooks().setRecording(true);
        for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Escape}) {
            QString seen;
            // Starts as the automatic format, so the check for plain text cannot pass unless a box
            // was really read.
            Qt::TextFormat format = Qt::AutoText;
            // Escape is sent as a key press instead of a button click, to cover the way a box is
            // dismissed from the keyboard.
            if (answer == QMessageBox::Escape)
                whenModal<QMessageBox>([&](QMessageBox* box) {
                    seen = box->text();
                    format = box->textFormat();
                    QTest::keyClick(box, Qt::Key_Escape);
                });
            else
                answerMessageBox(answer, &seen, &format);
            entry(w, action)->trigger();
            // The uid is filled in only where the text has a place for it; arg() on a string
            // without one prints a warning.
            QCOMPARE(seen, expected.contains("%1") ? expected.arg(m.dave.uid) : expected);
            QCOMPARE(format, Qt::PlainText);
        }
        // All four requests are checked in each row, so a question wired to the wrong action is
        // caught too.
        for (const char* op : {"group_leave", "group_dissolve", "group_remove", "group_transfer"})
            QVERIFY2(began.begun(QLatin1String(op)) == 0, op);
    }

    // Mute and remove act on the member selected when their dialog opened, whatever the
    // selection became meanwhile.
    void actsOnTheMemberChosenFirst_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("mute") << "muteMember";
        QTest::newRow("remove") << "removeMember";
    }
    void actsOnTheMemberChosenFirst()
    {
        QFETCH(QString, action);
        Members m;
        QVERIFY(m.ready());
        GroupWindow& w = m.open(m.alice);
        QVERIFY(select(w, m.dave.uid));
        m.server.hooks().setRecording(true);
        // Accepts whichever modal comes first, since muting opens an input dialog and removing a
        // message box. Bob is selected while it is still open and before it is answered.
        whenModalWidget([](QWidget*) { return true; },
                        [&](QWidget* modal) {
                            (void)select(w, m.bob.uid);
                            if (auto* box = qobject_cast<QMessageBox*>(modal))
                                box->button(QMessageBox::Yes)->click();
                            else
                                qobject_cast<QDialog*>(modal)->accept();
                        },
                        5000);
        entry(w, action)->trigger();
        const QString op = action == "muteMember" ? "group_mute" : "group_remove";
        QTRY_COMPARE(m.server.hooks().requests(op).size(), 1);
        // The request has to name Dave although the window's selection is Bob's by now. The check
        // after it confirms that the selection did move, without which the test would prove
        // nothing.
        QCOMPARE(text(m.server.hooks().requests(op).first(), "peer"), m.dave.uid);
        QCOMPARE(w.memberUid(), m.bob.uid);
    }

    // A sign-out while a question or input dialog is open takes the window and the dialog with
    // it; the handler then does nothing. A dialog under a question of its own goes with the
    // window too, the question first.
    void signingOutDuringADialog_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("nested"); // a button of the dialog that asks over it; "" for none
        QTest::addColumn<QString>("op");
        QTest::newRow("leave question") << "leaveGroup" << "" << "group_leave";
        QTest::newRow("mute length") << "muteMember" << "" << "group_mute";
        // "invites" is a button of the window and not a menu entry; the test body tells the two
        // apart.
        QTest::newRow("invitations") << "invites" << "" << "group_accept";
        QTest::newRow("profile and permissions, clearing the picture") << "groupSettings" << "清除头像" << "group_edit";
        QTest::newRow("invite link, revoking") << "groupLinkSettings" << "撤销链接" << "group_link";
        QTest::newRow("member profile, a message request") << "groupMemberProfile" << "发送消息请求"
                                                           << "stranger_send";
    }
    void signingOutDuringADialog()
    {
        QFETCH(QString, action);
        QFETCH(QString, nested);
        QFETCH(QString, op);
        Members m;
        QVERIFY(m.ready());
        // Made with new and deleted on close, not through `open`, whose owning pointer would
        // delete the window a second time. The guarded pointer turns null when the window is gone.
        QPointer<GroupWindow> w = new GroupWindow(m.bob.client, nullptr);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        // Dave shares the group with Bob and is no friend of his.
        QVERIFY(select(*w, m.dave.uid));
        ClientRequests sent(m.bob.client);
        bool shown = false;
        // `shown` is set before the sign-out, which may take down the dialog this code was called
        // from.
        const auto signOut = [&] {
            shown = true;
            m.bob.client.logout();
        };
        whenModalWidget([](QWidget*) { return true; },
                        [&](QWidget* first) {
                            if (nested.isEmpty()) {
                                signOut();
                                return;
                            }
                            // Armed before the click, because the click blocks while the second
                            // question is open. The first dialog is still modal then and has to be
                            // passed over, or the handler would sign out without any question on
                            // top.
                            whenModalWidget([first](QWidget* modal) { return modal != first; },
                                            [&](QWidget*) { signOut(); }, 5000);
                            QAbstractButton* asks = nullptr;
                            (void)QTest::qWaitFor([&] {
                                // The button is awaited until it is visible and enabled, as a
                                // dialog may still be waiting for its data when it appears.
                                for (QAbstractButton* b : first->findChildren<QAbstractButton*>())
                                    if (b->text() == nested && b->isVisible() && b->isEnabled())
                                        asks = b;
                                return asks != nullptr;
                            }, 5000);
                            if (asks)
                                asks->click();
                        },
                        5000);
        if (action == QLatin1String("invites"))
            at<QPushButton>(*w, "invites")->click();
        else
            entry(*w, action)->trigger();
        // Makes sure that the sign-out really happened while the dialog was open; otherwise no
        // request being sent would mean little.
        QVERIFY(shown);
        // The trigger above has returned into a window that was going away, and the test gets here
        // only if the handler left it alone.
        QTRY_VERIFY(!w);
        QCOMPARE(sent.begun(op), 0);
    }

    // Re-reading the options writes nothing, not even into another group's; a click on an entry
    // writes its option.
    void optionsAreReadNotWritten()
    {
        Members m;
        QVERIFY(m.ready());
        // A second group of the same owner whose options were never set, to be the one that a
        // stray write would change.
        const QString other = GroupFixture::make(m.server, m.alice.uid, {m.bob.uid}, QStringLiteral("other"));
        QVERIFY(reload(m.alice));
        ChatClient& alice = m.alice.client;
        // Set through the client, before the window exists, so the checked entries below can come
        // only from reading.
        for (const char* key : {"pinned", "muted", "typing", "readReceipts", "mentionsOnly"})
            QVERIFY(alice.setConversationOption(true, m.gid, QLatin1String(key), true));
        GroupWindow& w = m.open(m.alice);
        QVERIFY(w.openConversation(m.gid));
        const QStringList options{"group_pinned", "group_muted", "mentionsOnly", "groupTyping", "groupReadReceipts"};
        for (const QString& name : options)
            QVERIFY2(entry(w, name)->isChecked(), qPrintable(name));

        // Compared byte by byte later. It must not be empty, or two failed readings would count as
        // equal.
        const QByteArray before = m.storeFile(m.alice);
        QVERIFY(!before.isEmpty());
        QVERIFY(w.openConversation(other));
        // Moving from a group with all options on to one without any changes all five check marks,
        // the moment at which a toggle handler could write.
        for (const QString& name : options)
            QVERIFY2(!entry(w, name)->isChecked(), qPrintable(name));
        // Back, refreshed and over to the other group again, so the marks are filled in both
        // directions before the file is compared.
        QVERIFY(w.openConversation(m.gid));
        QVERIFY(reload(m.alice));
        QVERIFY(w.openConversation(other));
        QCOMPARE(m.storeFile(m.alice), before);
        // Undefined, not false: the key must be absent, since even a false would mean that
        // something was written.
        QCOMPARE(alice.conversationOptions(true, other).value("typing"), QJsonValue(QJsonValue::Undefined));

        QSignalSpy changed(&alice, &ChatClient::changed);
        // A trigger flips a checkable entry as a click does, so the option goes from unset to
        // true, and the client reports exactly one change for it.
        entry(w, "groupTyping")->trigger();
        QCOMPARE(alice.conversationOptions(true, other).value("typing"), QJsonValue(true));
        QCOMPARE(changed.size(), 1);
        entry(w, "group_pinned")->trigger();
        QCOMPARE(alice.conversationOptions(true, other).value("pinned"), QJsonValue(true));
        QVERIFY(entry(w, "group_pinned")->isChecked());
        entry(w, "groupReadReceipts")->trigger();
        QCOMPARE(alice.conversationOptions(true, other).value("readReceipts"), QJsonValue(true));
        // The first group's options stayed as they were.
        for (const char* key : {"pinned", "muted", "typing", "readReceipts", "mentionsOnly"})
            QCOMPARE(alice.conversationOptions(true, m.gid).value(QLatin1String(key)), QJsonValue(true));
        // Not a checkable entry: it acts once, and its effect is read from the store.
        entry(w, "groupMarkUnread")->trigger();
        QVERIFY(alice.conversationOptions(true, other).value("manualUnread").toBool());
    }

    // The friends outside the group, and none to invite.
    void inviteCandidates()
    {
        Members m;
        QVERIFY(m.ready());
        GroupWindow& w = m.open(m.alice);
        QStringList offered;
        whenModal<QInputDialog>([&](QInputDialog* d) {
            offered = d->comboBoxItems();
            // These checks run in the handler; the dialog cannot be typed into, so an answer is
            // one of the offered friends.
            QVERIFY(!d->isComboBoxEditable());
            QCOMPARE(d->windowTitle(), QStringLiteral("邀请好友"));
            QCOMPARE(d->labelText(), QStringLiteral("选择好友"));
            d->reject();
        });
        // Recording starts before the first trigger, so a request sent in spite of the rejected
        // dialog would bring the count above the 1 expected later.
        m.server.hooks().setRecording(true);
        entry(w, "inviteMember")->trigger();
        QCOMPARE(offered, QStringList{QStringLiteral("erin · ") + m.erin.uid});

        // Invited: not offered again, though the group does not list her yet.
        whenModal<QInputDialog>([&](QInputDialog* d) {
            d->setTextValue(d->comboBoxItems().value(0));
            d->accept();
        });
        entry(w, "inviteMember")->trigger();
        QTRY_COMPARE(m.server.hooks().requests("group_invite").size(), 1);
        bool askedAgain = false;
        // This watcher is expected to find no dialog, so it would stay armed; it is deleted below.
        // The guarded pointer is null if the timer is already gone, and deleting null does
        // nothing.
        const QPointer<QTimer> again = whenModal<QInputDialog>([&](QInputDialog* d) {
            askedAgain = true;
            d->reject();
        });
        entry(w, "inviteMember")->trigger();
        // With nobody to offer, the window answers in its status line. Erin is out of the list
        // because of the pending invitation, while the server does not have her as a member.
        QCOMPARE(at<QLabel>(w, "groupStatus")->text(), QStringLiteral("没有可邀请的好友。"));
        // A dialog would have been answered before the trigger returned.
        QVERIFY(!askedAgain);
        delete again.data();

        // Erin in the group too: nobody left, and no dialog.
        GroupFixture::setRole(m.server, m.gid, m.erin.uid, GroupState::kMember, true);
        QVERIFY(reload(m.alice));
        {
            // The block limits both observers to this one trigger, so the invitation sent earlier
            // is not counted here.
            ClientRequests sent(m.alice.client);
            const ModalsShown shown;
            entry(w, "inviteMember")->trigger();
            QCOMPARE(at<QLabel>(w, "groupStatus")->text(), QStringLiteral("没有可邀请的好友。"));
            QCOMPARE(shown.titles(), QStringList());
            QCOMPARE(sent.begun("group_invite"), 0);
        }
        // The server has seen one invitation in the whole test: neither the rejected dialog nor
        // the two attempts without a candidate sent another.
        QCOMPARE(m.server.hooks().requests("group_invite").size(), 1);
    }

    // The invitations dialog: empty, refilled while open, declined; one answer per opening, and
    // a sign-out closes it.
    void invitations()
    {
        Members m;
        QVERIFY(m.ready());
        // Erin is in no group, so an invitation is the one way in for her, and her list of groups
        // stays empty after a refusal.
        GroupWindow& w = m.open(m.erin);
        auto* invites = at<QPushButton>(w, "invites");

        // Opens the dialog, hands it to `act` and rejects it if it is still up, since the click
        // below does not return before it is closed. The result says whether a dialog came at all.
        const auto run = [&](const std::function<void(QDialog*)>& act) {
            bool shown = false;
            whenDialog(QStringLiteral("群邀请"), [&](QDialog* d) {
                shown = true;
                act(d);
                if (d->isVisible())
                    d->reject();
            });
            invites->click();
            return shown;
        };
        // The accepting button has an object name; the note and the refusing button are found by
        // their text. Whatever is not found comes back as null, which is why the note is tested
        // before use.
        const auto parts = [](QDialog* d) {
            auto* list = d->findChild<QListWidget*>();
            QLabel* none = nullptr;
            for (QLabel* l : d->findChildren<QLabel*>())
                if (l->text() == QStringLiteral("没有待处理的邀请。"))
                    none = l;
            QPushButton* decline = nullptr;
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("拒绝"))
                    decline = b;
            return std::tuple{list, none, d->findChild<QPushButton*>(QStringLiteral("acceptGroup")), decline};
        };

        QVERIFY(run([&](QDialog* d) {
            auto [list, none, join, decline] = parts(d);
            QVERIFY(none && none->isVisible());
            QVERIFY(!list->isVisible());
            QVERIFY(!join->isEnabled() && !decline->isEnabled());
            // An invitation arrives while the dialog is open.
            GroupFixture::invite(m.server, m.gid, m.erin.uid, m.alice.uid);
            // Refreshes the client from inside the open dialog, whose list is expected to follow
            // without being reopened.
            QVERIFY(reload(m.erin));
            QTRY_COMPARE(rowTexts(list), QStringList{"team"});
            // The first row to arrive becomes current by itself, which is what enables the two
            // buttons.
            QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), m.gid);
            QVERIFY(list->isVisible() && !none->isVisible());
            QVERIFY(join->isEnabled() && decline->isEnabled());
            saveShot(*d, "group-invites.png");
            decline->click();
            // One answer closes the dialog; the refusal on the server is awaited outside, after it
            // has gone.
            QVERIFY(!d->isVisible());
        }));
        QTRY_VERIFY(!GroupState::invited(m.server.state(), m.gid, m.erin.uid));
        QVERIFY(reload(m.erin));
        QVERIFY(m.erin.client.groups().isEmpty());
        QCOMPARE(invites->text(), QStringLiteral("邀请"));

        // Two invitations: one accepted, the other still waits.
        const QString other = GroupFixture::make(m.server, m.alice.uid, {}, QStringLiteral("other"));
        GroupFixture::invite(m.server, m.gid, m.erin.uid, m.alice.uid);
        GroupFixture::invite(m.server, other, m.erin.uid, m.alice.uid);
        QVERIFY(reload(m.erin));
        QVERIFY(run([&](QDialog* d) {
            auto [list, none, join, decline] = parts(d);
            QCOMPARE(list->count(), 2);
            // The second row, not the one current from the start, shows that accepting goes by the
            // selection. Its group id is read before the click, as the dialog closes with it.
            list->setCurrentRow(1);
            const QString chosen = list->currentItem()->data(Qt::UserRole).toString();
            join->click();
            QVERIFY(!d->isVisible());
            QTRY_COMPARE(GroupState::roleOf(GroupFixture::group(m.server, chosen), m.erin.uid), GroupState::kMember);
            // The other invitation has to survive the acceptance: two before, one after.
            QTRY_COMPARE(GroupState::invitesOf(m.server.state(), m.erin.uid).size(), 1);
        }));

        // Signed out with the dialog open.
        QVERIFY(run([&](QDialog* d) {
            // The client itself closes the dialog here, so `run` finds it hidden and does not
            // reject it.
            m.erin.client.logout();
            QTRY_VERIFY(!d->isVisible());
        }));
    }

    // A first message to a member who is no friend: sent as typed, unless it is blank.
    void messageRequest_data()
    {
        // A null string means that the dialog is cancelled. It is told apart from blank input by
        // isNull, since blank input is accepted and has to be stopped by the window.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("sent");
        QTest::newRow("padded") << " 你好 \n" << true;
        QTest::newRow("blank") << " \n\t " << false;
        QTest::newRow("cancelled") << QString() << false;
    }
    void messageRequest()
    {
        QFETCH(QString, typed);
        QFETCH(bool, sent);
        Members m;
        QVERIFY(m.ready());
        GroupWindow& w = m.open(m.bob);
        QVERIFY(select(w, m.dave.uid));
        QString title, label;
        whenModal<QInputDialog>([&](QInputDialog* d) {
            title = d->windowTitle();
            label = d->labelText();
            if (typed.isNull()) {
                d->reject();
                return;
            }
            d->setTextValue(typed);
            d->accept();
        });
        m.server.hooks().setRecording(true);
        ClientRequests began(m.bob.client);
        entry(w, "messageMember")->trigger();
        QCOMPARE(title, QStringLiteral("向同群成员发消息"));
        QCOMPARE(label, QStringLiteral("第一条消息将进入对方的请求箱"));
        if (!sent) {
            // For a blank or cancelled text not even the lookup begins, so nothing at all goes out
            // about the other person.
            QCOMPARE(began.begun("lookup"), 0);
            return;
        }
        QTRY_COMPARE(m.server.hooks().requests("stranger_send").size(), 1);
        // The request lands in Dave's inbox on the server; his client has to ask for it.
        m.dave.client.refreshStrangers();
        QTRY_COMPARE(m.dave.client.strangerRequests().size(), 1);
        // The padding is still there: " 你好 \n" arrives with its spaces and line break. Being blank
        // is a test on the text, not a change to it.
        QCOMPARE(text(m.dave.client.strangerRequests().at(0).toObject(), "text"), typed);
    }

    // A name trimmed of white space makes a group; a blank one or a cancel makes none.
    void createGroup_data()
    {
        // An empty `made` marks the rows that must not create a group.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("made");
        QTest::newRow("padded") << "  新群 " << "新群";
        QTest::newRow("blank") << "   " << "";
        QTest::newRow("cancelled") << QString() << "";
    }
    void createGroup()
    {
        QFETCH(QString, typed);
        QFETCH(QString, made);
        Members m;
        QVERIFY(m.ready());
        // Erin belongs to no group, so the list holds the new one alone afterwards.
        GroupWindow& w = m.open(m.erin);
        m.server.hooks().setRecording(true);
        ClientRequests began(m.erin.client);
        QString title;
        whenModal<QInputDialog>([&](QInputDialog* d) {
            title = d->windowTitle() + "/" + d->labelText();
            if (typed.isNull())
                d->reject();
            else {
                d->setTextValue(typed);
                d->accept();
            }
        });
        at<QPushButton>(w, "createGroup")->click();
        QCOMPARE(title, QStringLiteral("建群/群名称"));
        if (made.isEmpty()) {
            // Checked on both sides: the client began no request and the server has no group of
            // hers.
            QCOMPARE(began.begun("group_create"), 0);
            QVERIFY(GroupState::groupsOf(m.server.state(), m.erin.uid).isEmpty());
            return;
        }
        QTRY_COMPARE(m.server.hooks().requests("group_create").size(), 1);
        // The spaces are gone before the name is sent, "  新群 " becoming "新群", so the server is not
        // what trims it.
        QCOMPARE(text(m.server.hooks().requests("group_create").first(), "name"), made);
        QTRY_COMPARE(rowTexts(at<QListWidget>(w, "groupList")), QStringList{made});
        // The heading shows that the new group is opened at once and not merely listed.
        QCOMPARE(at<QLabel>(w, "heading")->text(), made);
    }

    // The entries and the join button open their dialogs over the window, editable for managers.
    void dialogsOverTheWindow_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("trigger"); // an entry, or the button "joinByLink"
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shot");
        // Owner and admin get the title with 编辑, the plain member the one without, so the title
        // tells whether the dialog is the editable one.
        QTest::newRow("settings, owner") << "alice" << "groupSettings" << "编辑群资料和权限" << "group-profile.png";
        QTest::newRow("settings, admin") << "bob" << "groupSettings" << "编辑群资料和权限" << "";
        QTest::newRow("settings, member") << "carol" << "groupSettings" << "群资料和权限" << "";
        QTest::newRow("applications") << "alice" << "groupApplications" << "入群申请" << "";
        QTest::newRow("invite link") << "bob" << "groupLinkSettings" << "群邀请链接" << "";
        QTest::newRow("member profile") << "carol" << "groupMemberProfile" << "用户资料" << "";
        QTest::newRow("join by link") << "erin" << "joinByLink" << "申请加入群聊" << "group-join.png";
    }
    void dialogsOverTheWindow()
    {
        QFETCH(QString, viewer);
        QFETCH(QString, trigger);
        QFETCH(QString, title);
        QFETCH(QString, shot);
        Members m;
        QVERIFY(m.ready());
        GroupWindow& w = m.open(m.peer(viewer));
        // The profile entry needs a selected member; the other dialogs open without one.
        if (trigger == QLatin1String("groupMemberProfile"))
            QVERIFY(select(w, m.dave.uid));
        // Stays null if no dialog with the expected title turns up, so the one comparison at the
        // end covers the title, the opening and the parent.
        QWidget* parent = nullptr;
        whenDialog(title, [&](QDialog* d) {
            parent = d->parentWidget();
            if (!shot.isEmpty())
                saveShot(*d, shot);
            d->reject();
        });
        if (trigger == QLatin1String("joinByLink"))
            at<QPushButton>(w, "joinByLink")->click();
        else
            entry(w, trigger)->trigger();
        QCOMPARE(parent, &w);
    }

    // A report of the group goes through the main window that made the group window; without
    // one there is nothing to put the dialog over.
    void report_data()
    {
        QTest::addColumn<bool>("inMain");
        QTest::newRow("over the main window") << true;
        QTest::newRow("without one") << false;
    }
    void report()
    {
        QFETCH(bool, inMain);
        Members m;
        QVERIFY(m.ready());
        QStringList asked;
        // Called with the kind, the target, the sender and the message id of a report. The list is
        // filled by reference and stays empty if no report is started.
        ReportDialog::setWatcher([&](const QString& kind, const QString& target, const QString& from,
                                     const QString& id) { asked = {kind, target, from, id}; });
        GroupWindow& w = m.open(m.carol, inMain);
        // A member is selected on purpose: the report has to name the group all the same, with
        // sender and message left empty.
        QVERIFY(select(w, m.dave.uid));
        entry(w, "reportGroup")->trigger();
        QCOMPARE(asked, (inMain ? QStringList{"group", m.gid, "", ""} : QStringList()));
    }
};

QTEST_MAIN(TestGroupMembers)
#include "tst_groupmembers.moc"
