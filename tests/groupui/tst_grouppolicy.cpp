/*
 * Tests how edits in the group policy dialog are reduced to the fields that differ from the stored
 * group, and how that dialog behaves against a test server. The table-driven change() test calls
 * the comparison directly; the tests after it build a Policies fixture, alter server state through
 * GroupFixture, sync a client so it sees that state, and then drive the real dialog inside
 * Policies::open(). Results are read from both ends: ClientRequests counts what a client began,
 * while edits() and storedPolicy() show what reached the server and what it kept. Server changes
 * made behind a client's back need a sync before the dialog is opened or inspected, and request
 * counts are taken before the action so that earlier traffic is not mistaken for its result.
 */
#include "core/chatclient.h"
#include "groupui/grouppolicy.h"
#include "kit/surfaces.h"
#include "server/groupstate.h"
#include "tests/support/avatarfixture.h"
#include "tests/support/clientrequests.h"
#include "tests/support/grouppeers.h"
#include "tests/support/modal.h"
#include "tests/support/pictures.h"
#include "tests/support/shots.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The two titles are how open() recognises the dialog, so they must match the dialog's own wording
// exactly. With a different title the watcher finds nothing and open() reports Ended::Never.
const QString kEditTitle = QStringLiteral("编辑群资料和权限");
const QString kViewTitle = QStringLiteral("群资料和权限");
// Dialog::avatar() finds its label by this tooltip, since it looks up no object name for it.
const QString kAvatarTip = QStringLiteral("头像由在线设备传送，离线时显示本机缓存。");
const QString kUnset = QStringLiteral("未设置");
const QStringList kSwitches{QStringLiteral("adminOnly"), QStringLiteral("memberInvite"), QStringLiteral("memberFiles"),
                            QStringLiteral("memberAll")};

// A missing key or a value that is not a string gives an empty string, so callers can test for
// absence with isEmpty().
QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// The dialog's widgets by their object names.
struct Dialog {
    QDialog* d = nullptr;

    // Gives null when no child of that type has the name, which the read-only test uses to prove
    // that a control is absent. A default-constructed name matches any child of the type, as in
    // the lookup of the button box.
    template<class W>
    W* at(const QString& name) const
    {
        return d->findChild<W*>(name);
    }
    QLineEdit* name() const { return at<QLineEdit>("editGroupName"); }
    QPlainTextEdit* announcement() const { return at<QPlainTextEdit>("groupAnnouncement"); }
    QLineEdit* question() const { return at<QLineEdit>("groupQuestion"); }
    QComboBox* pin() const { return at<QComboBox>("pinnedMessage"); }
    QSpinBox* slow() const { return at<QSpinBox>("slowSeconds"); }
    Surfaces::Switch* toggle(const QString& key) const { return at<Surfaces::Switch>(key); }
    QPushButton* save() const { return at<QPushButton>("saveGroupPolicy"); }
    // Matches the visible label exactly and returns null when no button carries it, so a caller
    // that clicks the result relies on the button being there.
    QPushButton* button(const QString& label) const
    {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == label)
                return b;
        return nullptr;
    }
    QLabel* avatar() const
    {
        for (QLabel* l : d->findChildren<QLabel*>())
            if (l->toolTip() == kAvatarTip)
                return l;
        return nullptr;
    }
    // Both halves matter: the unset state is a text in the same label, so a picture counts as
    // shown only when there is a pixmap and no text. It dereferences avatar() and therefore needs
    // the label to exist.
    bool showsPicture() const { return !avatar()->pixmap().isNull() && avatar()->text().isEmpty(); }
    QStringList pinTexts() const
    {
        QStringList out;
        for (int i = 0; i < pin()->count(); ++i)
            out.append(pin()->itemText(i));
        return out;
    }
    // Compares only the id held in the item data, not the sender. When no row matches it returns
    // false and leaves the current choice alone, so callers check the result before they save.
    bool choosePin(const QString& id)
    {
        for (int i = 0; i < pin()->count(); ++i)
            if (text(pin()->itemData(i).toJsonObject(), "id") == id) {
                pin()->setCurrentIndex(i);
                return true;
            }
        return false;
    }
};

// Never means the callback did not run because no dialog with the expected title was handled.
// Closed and LeftOpen describe the dialog at the moment the callback returned, before open()
// cleans up.
enum class Ended { Never, Closed, LeftOpen };

// Alice owns the group, Bob is its admin, Carol a plain member; every client has its list.
struct Policies : GroupPeers {
    QWidget window;

    // The base fixture comes first because the group and its peers are needed for the role change.
    // The role is written on the server alone, so the three syncs must follow it for the clients
    // to see Bob as an admin. Recording is on from here, which is what edits() reads later.
    bool ready()
    {
        if (!GroupPeers::ready())
            return false;
        GroupFixture::setRole(server, gid, bob.uid, GroupState::kAdmin);
        server.hooks().setRecording(true);
        return sync(alice) && sync(bob) && sync(carol);
    }
    // A text of `who` in the group (or `in`), through the server; its id once the server took it.
    QString say(DirectPeer& who, const QString& body, const QString& in = {})
    {
        if (!who.client.sendGroupText(in.isEmpty() ? gid : in, body, {}, {}, {}))
            return {};
        // The id is taken from the newest entry in the sender's own store straight after the send,
        // before the wait lets other messages arrive and become the last one. An empty result
        // means the send was not started or was still in flight after 10 seconds.
        const QString id = text(who.client.accountStore().value(QStringLiteral("groupMessages")).toArray().last().toObject(), "id");
        const bool sent = QTest::qWaitFor([&] { return !who.access.groupSendInFlight(); }, 10000);
        return sent ? id : QString();
    }
    // Holds the edits of all clients since recording began, so tests compare its size before and
    // after an action or look at its last entry.
    QList<QJsonObject> edits() { return server.hooks().requests(QStringLiteral("group_edit")); }
    // Read afresh from the server on each call, and empty once the group has been dissolved.
    QJsonObject stored() { return GroupFixture::group(server, gid); }
    QJsonObject storedPolicy() { return stored().value(QStringLiteral("policy")).toObject(); }

    // Opens `viewer`'s dialog over its current record and runs `act` inside it; a dialog `act`
    // leaves open is closed afterwards.
    Ended open(DirectPeer& viewer, bool editable, const std::function<void(Dialog&)>& act)
    {
        Ended ended = Ended::Never;
        whenDialog(editable ? kEditTitle : kViewTitle, [&](QDialog* d) {
            Dialog dialog{d};
            act(dialog);
            // Visibility is recorded before reject(), otherwise a dialog that act left open would
            // look closed.
            ended = d->isVisible() ? Ended::LeftOpen : Ended::Closed;
            if (d->isVisible())
                d->reject();
        });
        editGroupPolicy(viewer.client, &window, groupById(viewer.client, gid), editable);
        // The watcher's callback holds references to ended and act, so it is disarmed before they
        // go out of scope.
        stopModalWatchers();
        return ended;
    }
};

// The announcement ends in a blank on purpose: the row that drops this blank shows that trimming
// counts as a change.
QJsonObject fullPolicy()
{
    return {{"announcement", "欢迎 "}, {"joinQuestion", "哪座山？"}, {"slowSeconds", 30}, {"adminOnly", true},
            {"memberInvite", false}, {"memberFiles", true}, {"memberAll", false}, {"pinId", "m1"},
            {"pinFrom", "100000000001"}, {"avatarHash", ""}};
}

// Builds what the dialog would collect if the user touched nothing. The pin is left out because
// change() takes it as separate arguments, and the avatar because its buttons send on their own. A
// key missing from policy stays missing here, since inserting an undefined value adds no key.
QJsonObject collectedFrom(const QJsonObject& policy, const QString& name)
{
    QJsonObject out{{"name", name}};
    for (const char* key : {"announcement", "joinQuestion", "slowSeconds", "adminOnly", "memberInvite", "memberFiles", "memberAll"})
        out.insert(QLatin1String(key), policy.value(QLatin1String(key)));
    return out;
}

// Works on its own copy of the first object, and values in more win where both hold a key, so one
// base object can serve many rows.
QJsonObject with(QJsonObject o, const QJsonObject& more)
{
    for (auto it = more.begin(); it != more.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

}

class TestGroupPolicy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each data row, so a watcher left armed by a failed test cannot
    // answer a dialog of the next one.
    void cleanup() { stopModalWatchers(); }

    // ---- the change Save sends

    void change_data()
    {
        QTest::addColumn<QJsonObject>("policy");
        QTest::addColumn<QJsonObject>("collected");
        QTest::addColumn<QString>("pinId");
        QTest::addColumn<QString>("pinFrom");
        QTest::addColumn<QJsonObject>("expected");
        const QJsonObject full = fullPolicy();
        const QJsonObject same = collectedFrom(full, "team");
        const QString id = "m1", from = "100000000001";
        QJsonObject withoutAll = full;
        withoutAll.remove("memberAll");
        QJsonObject unpinned = full;
        unpinned.remove("pinId");
        unpinned.remove("pinFrom");

        QTest::newRow("nothing changed") << full << same << id << from << QJsonObject();
        QTest::newRow("only the announcement")
            << full << with(same, {{"announcement", "新公告"}}) << id << from << QJsonObject{{"announcement", "新公告"}};
        QTest::newRow("announcement and question compared untrimmed")
            << full << with(same, {{"announcement", "欢迎"}, {"joinQuestion", "哪座山？ "}}) << id << from
            << QJsonObject{{"announcement", "欢迎"}, {"joinQuestion", "哪座山？ "}};
        QTest::newRow("renamed") << full << with(same, {{"name", "hikers"}}) << id << from << QJsonObject{{"name", "hikers"}};
        // An absent switch is not treated as equal to false: the user changed nothing, yet
        // memberAll goes out as false.
        QTest::newRow("a missing switch is always sent")
            << withoutAll << same << id << from << QJsonObject{{"memberAll", false}};
        // The same rule for texts: an empty announcement is sent when the policy has no such key.
        // The collected object has no name here, and none is expected in the result.
        QTest::newRow("a missing text is always sent")
            << QJsonObject{} << QJsonObject{{"announcement", ""}} << QString() << QString() << QJsonObject{{"announcement", ""}};
        QTest::newRow("slow mode and a switch")
            << full << with(same, {{"slowSeconds", 0}, {"adminOnly", false}}) << id << from
            << QJsonObject{{"slowSeconds", 0}, {"adminOnly", false}};
        // JSON numbers may arrive as 30 or 30.0, and both must count as the same slow mode,
        // leaving an empty change.
        QTest::newRow("stored seconds as a double")
            << with(full, {{"slowSeconds", 30.0}}) << same << id << from << QJsonObject();
        // Unpinning sends both keys as empty strings instead of leaving them out, since a key left
        // out means no change.
        QTest::newRow("unpin") << full << same << QString() << QString() << QJsonObject{{"pinId", ""}, {"pinFrom", ""}};
        QTest::newRow("another message")
            << full << same << "m2" << from << QJsonObject{{"pinId", "m2"}, {"pinFrom", from}};
        // A pin is the pair of id and sender. Here the id m1 is unchanged and only the sender
        // differs, yet both keys are sent so that the pair stays together.
        QTest::newRow("same id of another sender")
            << full << same << id << "100000000002" << QJsonObject{{"pinId", id}, {"pinFrom", "100000000002"}};
        // Absent pin keys equal an empty choice, unlike the switches and texts above, where an
        // absent key forces a send.
        QTest::newRow("no pin stored and none chosen") << unpinned << same << QString() << QString() << QJsonObject();
        QTest::newRow("a pin where none was stored")
            << unpinned << same << id << from << QJsonObject{{"pinId", id}, {"pinFrom", from}};
    }
    // Needs neither server nor dialog. The group is named team, the same name that collectedFrom()
    // received, so a name appears in the result only in the row that renames it.
    void change()
    {
        QFETCH(QJsonObject, policy);
        QFETCH(QJsonObject, collected);
        QFETCH(QString, pinId);
        QFETCH(QString, pinFrom);
        const QJsonObject group{{"gid", "g1"}, {"name", "team"}, {"policy", policy}};
        QTEST(GroupPolicy::change(group, collected, pinId, pinFrom), "expected");
    }

    // ---- the dialog against the server

    // What Save sends and what the server then holds, from the owner's dialog.
    void saving_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QJsonObject>("sent"); // {} : nothing sent
        QTest::addColumn<bool>("closes");
        QTest::newRow("only the announcement") << "announcement" << QJsonObject{{"announcement", "周六集合"}} << true;
        QTest::newRow("nothing changed") << "nothing" << QJsonObject() << true;
        QTest::newRow("name padded with blanks") << "padded name" << QJsonObject() << true;
        QTest::newRow("blank name") << "blank name" << QJsonObject() << false;
        QTest::newRow("policy without memberAll") << "no memberAll" << QJsonObject{{"memberAll", false}} << true;
        QTest::newRow("unpin") << "none" << QJsonObject{{"pinId", ""}, {"pinFrom", ""}} << true;
        QTest::newRow("pin Bob's message") << "bob" << QJsonObject{{"pinId", "@bob"}, {"pinFrom", "@bob"}} << true;
        QTest::newRow("switches and slow mode")
            << "switches" << QJsonObject{{"slowSeconds", 0}, {"memberInvite", true}, {"memberAll", true}} << true;
    }
    void saving()
    {
        QFETCH(QString, action);
        QFETCH(QJsonObject, sent);
        QFETCH(bool, closes);
        Policies p;
        QVERIFY(p.ready());
        const QString mine = p.say(p.alice, QStringLiteral("集合地点"));
        const QString bobs = p.say(p.bob, QStringLiteral("收到"));
        QVERIFY(!mine.isEmpty() && !bobs.isEmpty());
        // Pinning Alice's own message puts a known row behind the initial choice, which the
        // callback checks as index 1, after the row for no pin.
        GroupFixture::setPolicy(p.server, p.gid, with(fullPolicy(), {{"pinId", mine}, {"pinFrom", p.alice.uid}}));
        // The key is removed on the server before the sync, so Alice's client opens the dialog on
        // a policy that really lacks memberAll.
        if (action == QLatin1String("no memberAll"))
            GroupFixture::dropPolicy(p.server, p.gid, QStringLiteral("memberAll"));
        QVERIFY(GroupPeers::sync(p.alice));
        if (sent.value("pinId") == QLatin1String("@bob"))
            sent = {{"pinId", bobs}, {"pinFrom", p.bob.uid}};
        const qsizetype before = p.edits().size();
        ClientRequests began(p.alice.client);

        const Ended ended = p.open(p.alice, true, [&](Dialog& d) {
            QCOMPARE(d.pinTexts(), (QStringList{"无", "集合地点", "收到"}));
            QCOMPARE(d.pin()->currentIndex(), 1);
            if (action == QLatin1String("announcement"))
                d.announcement()->setPlainText(QStringLiteral("周六集合"));
            else if (action == QLatin1String("padded name"))
                d.name()->setText(QStringLiteral("  team "));
            else if (action == QLatin1String("blank name"))
                d.name()->setText(QStringLiteral("   "));
            else if (action == QLatin1String("none"))
                d.pin()->setCurrentIndex(0);
            else if (action == QLatin1String("bob"))
                QVERIFY(d.choosePin(bobs));
            else if (action == QLatin1String("switches")) {
                // Against fullPolicy() this turns 30 seconds into 0 and two switches from false to
                // true. The switches adminOnly and memberFiles stay as they were and must not
                // appear in the request.
                d.slow()->setValue(0);
                d.toggle("memberInvite")->click();
                d.toggle("memberAll")->click();
            }
            d.save()->click();
        });
        QCOMPARE(ended, closes ? Ended::Closed : Ended::LeftOpen);
        // With nothing to send, both ends are checked: the client count would reveal a request
        // that had begun but not yet reached the server when its list was read.
        if (sent.isEmpty()) {
            QCOMPARE(began.begun(QStringLiteral("group_edit")), 0);
            QCOMPARE(p.edits().size(), before);
            return;
        }
        // The request travels asynchronously, so the server's list is polled. Waiting for exactly
        // one more entry also makes the next line read this edit and not an older one.
        QTRY_COMPARE(p.edits().size(), before + 1);
        QCOMPARE(p.edits().last().value("fields").toObject(), sent);
        // Failures are looked at only after the client has settled, because an error reply could
        // otherwise still be on its way.
        QVERIFY(GroupPeers::settled(p.alice));
        QVERIFY(p.alice.failed.isEmpty());
        const QJsonObject policy = p.storedPolicy();
        // Compares the sent keys alone; the exact match of the request above already shows that no
        // other field was asked to change.
        for (auto it = sent.begin(); it != sent.end(); ++it)
            QCOMPARE(policy.value(it.key()), it.value());
    }

    // A plain member sees everything and changes nothing; the server refuses the member's edit.
    void plainMemberReadsOnly()
    {
        Policies p;
        QVERIFY(p.ready());
        // The markup in the announcement must show up literally in the editor, not as bold text.
        // Of the four switches memberFiles alone is expected to be on, so the loop below can tell
        // a switch bound to the wrong key.
        GroupFixture::setPolicy(p.server, p.gid, {{"announcement", "<b>公告</b>"}, {"memberFiles", true}, {"slowSeconds", 60}});
        QVERIFY(GroupPeers::sync(p.carol));
        const Ended ended = p.open(p.carol, false, [&](Dialog& d) {
            QCOMPARE(d.name()->text(), QStringLiteral("team"));
            QVERIFY(d.name()->isReadOnly());
            QCOMPARE(d.announcement()->toPlainText(), QStringLiteral("<b>公告</b>"));
            QVERIFY(d.announcement()->isReadOnly());
            QVERIFY(d.question()->isReadOnly());
            QVERIFY(!d.pin()->isEnabled());
            QCOMPARE(d.slow()->value(), 60);
            QVERIFY(!d.slow()->isEnabled());
            for (const QString& key : kSwitches) {
                QVERIFY2(!d.toggle(key)->isEnabled(), qPrintable(key));
                QCOMPARE(d.toggle(key)->isChecked(), key == QLatin1String("memberFiles"));
            }
            QCOMPARE(d.avatar()->text(), kUnset);
            // The editing controls must be absent, not merely disabled, so these lookups expect
            // null.
            QVERIFY(!d.at<QPushButton>("chooseGroupAvatar"));
            QVERIFY(!d.button(QStringLiteral("清除头像")));
            QVERIFY(!d.save());
            // The box is found by its type, and its single button has to be the standard Close.
            // Clicking it is what ends the dialog, hence Ended::Closed below.
            const QList<QAbstractButton*> buttons = d.at<QDialogButtonBox>({})->buttons();
            QCOMPARE(buttons.size(), 1);
            QCOMPARE(d.at<QDialogButtonBox>({})->standardButton(buttons.first()), QDialogButtonBox::Close);
            buttons.first()->click();
        });
        QCOMPARE(ended, Ended::Closed);

        // The dialog offers nothing to send, so the member's own edit is the test's.
        p.carol.client.editGroup(p.gid, {{"announcement", "mine"}});
        // The refusal comes back asynchronously, so it is polled. The stored announcement is
        // compared afterwards, when the server has already decided.
        QTRY_COMPARE(p.carol.lastFailure(), QStringLiteral("服务器返回 forbidden"));
        QCOMPARE(text(p.storedPolicy(), "announcement"), QStringLiteral("<b>公告</b>"));
    }

    // The editable dialog closes with the role, a read-only one only with the group.
    void closesWhenTheGroundGoes_data()
    {
        QTest::addColumn<bool>("editable");
        QTest::newRow("admin's editable dialog") << true;
        QTest::newRow("member's read-only dialog") << false;
    }
    // One event is played against both viewers: Alice takes away Bob's admin role. Bob's editable
    // dialog must vanish once his client has synced, while Carol's read-only one stays until the
    // group itself is dissolved.
    void closesWhenTheGroundGoes()
    {
        QFETCH(bool, editable);
        Policies p;
        QVERIFY(p.ready());
        DirectPeer& viewer = editable ? p.bob : p.carol;
        const qsizetype edits = p.edits().size();
        ClientRequests began(viewer.client);
        const Ended ended = p.open(viewer, editable, [&](Dialog& d) {
            // Gives the dialog something that could be saved, so the zero edits at the end show
            // that closing by itself discards the text instead of sending it.
            d.announcement()->setPlainText(QStringLiteral("unsaved"));
            p.alice.client.setAdmin(p.gid, p.bob.uid, false);
            // The server must hold the new role before the viewer syncs, or the sync could bring
            // back the old record and the visibility check would prove nothing.
            QTRY_COMPARE(GroupState::roleOf(p.stored(), p.bob.uid), GroupState::kMember);
            QVERIFY(GroupPeers::sync(viewer));
            if (editable) {
                QVERIFY(!d.d->isVisible());
                // Leaves only the callback; the checks after open() still run for this row.
                return;
            }
            QVERIFY(d.d->isVisible());
            p.alice.client.dissolveGroup(p.gid);
            QTRY_VERIFY(p.stored().isEmpty());
            QVERIFY(GroupPeers::sync(viewer));
            QVERIFY(!d.d->isVisible());
        });
        QCOMPARE(ended, Ended::Closed);
        QCOMPARE(began.begun(QStringLiteral("group_edit")), 0);
        QCOMPARE(p.edits().size(), edits);
    }

    // Only sent or received messages of this group are offered, shortened; the user's choice
    // survives a refresh while the list is open.
    void pinnedChoices()
    {
        Policies p;
        QVERIFY(p.ready());
        // 120 characters, 5 of white space and 78 more make 203. The list is expected to show the
        // first 80, all from the leading run, with no ellipsis.
        const QString longText = QString(120, u'长') + QStringLiteral("  \n  ") + QString(78, u'尾');
        const QString mine = p.say(p.alice, longText);
        const QString bobs = p.say(p.bob, QStringLiteral("  bob's\tnote  "));
        const QString other = GroupFixture::make(p.server, p.alice.uid, {p.bob.uid}, QStringLiteral("other"));
        QVERIFY(GroupPeers::sync(p.alice));
        QVERIFY(!p.say(p.alice, QStringLiteral("elsewhere"), other).isEmpty());
        // Scripted replies produce two further states in Alice's store: admin_only ends as failed
        // and server_busy as pending. The ids of these sends are ignored, as only the resulting
        // statuses matter.
        p.server.hooks().setReply(QStringLiteral("group_send"), {{"ok", false}, {"error", "admin_only"}});
        p.say(p.alice, QStringLiteral("refused"));
        p.server.hooks().setReply(QStringLiteral("group_send"), {{"ok", false}, {"error", "server_busy"}});
        p.say(p.alice, QStringLiteral("waiting"));
        QVERIFY(GroupPeers::sync(p.alice));
        QStringList statuses;
        for (const QJsonValue& v : p.alice.client.groupMessages())
            statuses.append(text(v.toObject(), "status"));
        // Five messages are in the store, in sending order. The list may offer two of them: the
        // third belongs to the other group, and the last two are neither accepted nor received.
        QCOMPARE(statuses, (QStringList{"accepted", "received", "accepted", "failed", "pending"}));
        // A pin the list does not hold leaves "无" current.
        GroupFixture::setPolicy(p.server, p.gid, {{"pinId", "gone"}, {"pinFrom", p.bob.uid}});
        QVERIFY(GroupPeers::sync(p.alice));
        // The scripted refusal has to go before the dialog opens, because Carol's message is sent
        // from inside it and must be accepted.
        p.server.hooks().clearReply(QStringLiteral("group_send"));

        QString carols;
        const Ended ended = p.open(p.alice, true, [&](Dialog& d) {
            // Bob's text shows the other half of the shortening: outer blanks are dropped and the
            // tab becomes a single space.
            const QString shortened = QString(120, u'长').left(80);
            QCOMPARE(d.pinTexts(), (QStringList{"无", shortened, "bob's note"}));
            QCOMPARE(d.pin()->currentIndex(), 0);
            // The row for no pin carries an empty object, so reading id and from out of it gives
            // the empty strings that mean unpinned.
            QCOMPARE(d.pin()->itemData(0).toJsonObject(), QJsonObject());
            QCOMPARE(d.pin()->itemData(2).toJsonObject(), (QJsonObject{{"id", bobs}, {"from", p.bob.uid}}));
            QCOMPARE(d.pin()->itemData(1).toJsonObject(), (QJsonObject{{"id", mine}, {"from", p.alice.uid}}));

            QVERIFY(d.choosePin(bobs));
            // The popup is open while Carol's message arrives, the moment when rebuilding the list
            // could lose the user's choice. The new row must appear and Bob's message must still
            // be current.
            d.pin()->showPopup();
            carols = p.say(p.carol, QStringLiteral("carol too"));
            QVERIFY(GroupPeers::sync(p.alice));
            QTRY_VERIFY(d.pinTexts().contains(QStringLiteral("carol too")));
            QCOMPARE(d.pin()->currentData().toJsonObject(), (QJsonObject{{"id", bobs}, {"from", p.bob.uid}}));
            d.pin()->hidePopup();
            d.save()->click();
        });
        QCOMPARE(ended, Ended::Closed);
        QVERIFY(!carols.isEmpty());
        QTRY_VERIFY(!p.edits().isEmpty());
        // This test made no earlier edit, so the last one is from Save. It carries just the pin
        // pair, replacing the stored pin that the list could not show.
        QCOMPARE(p.edits().last().value("fields").toObject(), (QJsonObject{{"pinId", bobs}, {"pinFrom", p.bob.uid}}));
        QTRY_COMPARE(text(p.storedPolicy(), "pinId"), bobs);
    }

    // The avatar buttons send at once; the picture follows the refreshed record.
    void avatars_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("sends");
        QTest::newRow("a picture chosen") << "choose" << true;
        QTest::newRow("an unusable picture") << "unusable" << false;
        QTest::newRow("cleared with Yes") << "clear" << true;
        QTest::newRow("clearing declined") << "keep" << false;
    }
    void avatars()
    {
        QFETCH(QString, action);
        QFETCH(bool, sends);
        Policies p;
        QVERIFY(p.ready());
        QTemporaryDir dir;
        const bool starting = action == QLatin1String("clear") || action == QLatin1String("keep");
        const QByteArray png = Pictures::encode(Pictures::filled(64, 64, Qt::red));
        if (starting) {
            // The starting picture goes through the client's normal edit, and the wait is on
            // Alice's local record because the dialog is built from that.
            p.alice.client.editGroup(p.gid, {{"avatar", QString::fromLatin1(png.toBase64())}});
            QTRY_VERIFY(!text(groupById(p.alice.client, p.gid).value("policy").toObject(), "avatar").isEmpty());
        }
        const QString picture = dir.filePath(QStringLiteral("picture.png"));
        QFile out(picture);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(action == QLatin1String("unusable") ? QByteArray("not a picture") : Pictures::encode(Pictures::filled(120, 120, Qt::blue)));
        // Closing flushes the bytes to disk before the dialog reads the file.
        out.close();
        // Both counters start after the initial picture was uploaded, so that edit is not taken
        // for one made by the buttons.
        const qsizetype before = p.edits().size();
        ClientRequests avatarBegan(p.alice.client);

        QString warning, question, fileTitle, filter;
        const Ended ended = p.open(p.alice, true, [&](Dialog& d) {
            QCOMPARE(d.showsPicture(), starting);
            if (starting) {
                // The answer is armed before the click, since the click does not return until the
                // question has been dealt with. The same order holds for the file dialog and the
                // crop window below.
                answerMessageBox(action == QLatin1String("clear") ? QMessageBox::Yes : QMessageBox::No, &question);
                d.button(QStringLiteral("清除头像"))->click();
            } else {
                answerFileDialog(picture, [&](QFileDialog* f) {
                    fileTitle = f->windowTitle();
                    filter = f->nameFilters().join(u';');
                });
                // The two files lead to different follow-ups: unreadable bytes end in a warning
                // box, a real picture in a crop window, recognised by its confirm button.
                if (action == QLatin1String("unusable"))
                    answerMessageBox(QMessageBox::Ok, &warning);
                else
                    whenModalWidget([](QWidget* w) { return w->findChild<QPushButton*>("avatarCropConfirm") != nullptr; },
                                    [](QWidget* w) { w->findChild<QPushButton*>("avatarCropConfirm")->click(); }, 5000);
                d.at<QPushButton>("chooseGroupAvatar")->click();
                // The title and filter can be compared here because the click returns only after
                // the file dialog has been answered and both strings filled.
                QCOMPARE(fileTitle, QStringLiteral("选择群头像"));
                QCOMPARE(filter, QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp)"));
            }
            QVERIFY(d.d->isVisible());
            if (sends) {
                QTRY_COMPARE(p.edits().size(), before + 1);
                QVERIFY(GroupPeers::settled(p.alice));
                // Cleared: no picture after the refresh; chosen: the new one.
                QTRY_COMPARE(d.showsPicture(), action == QLatin1String("choose"));
                if (action == QLatin1String("clear"))
                    QCOMPARE(d.avatar()->text(), kUnset);
            }
        });
        // The avatar buttons leave the dialog open whether they sent something or not; open()
        // closes it afterwards without Save.
        QCOMPARE(ended, Ended::LeftOpen);
        if (starting)
            QCOMPARE(question, QStringLiteral("清除当前头像？"));
        if (action == QLatin1String("unusable"))
            QCOMPARE(warning, QStringLiteral("请选择尺寸较小的图片。"));
        QCOMPARE(avatarBegan.begun(QStringLiteral("group_edit")), sends ? 1 : 0);
        // Waiting until the client is idle gives a surplus request time to reach the server, so
        // the final count would include it.
        QTRY_VERIFY(avatarBegan.idle());
        QCOMPARE(p.edits().size(), before + (sends ? 1 : 0));
        if (!sends)
            return;
        // The request itself tells the two sending cases apart: clearing carries an empty hash,
        // choosing a non-empty one. The server must then hold the same value.
        const QString hash = text(p.edits().last().value("fields").toObject(), "avatarHash");
        QCOMPARE(hash.isEmpty(), action == QLatin1String("clear"));
        QCOMPARE(text(p.storedPolicy(), "avatarHash"), hash);
    }

    // A picture of the owner's dialog for a person to look at, when ZENDRA_SHOTS names a folder.
    void picture()
    {
        const QString shots = qEnvironmentVariable("ZENDRA_SHOTS");
        if (shots.isEmpty())
            QSKIP("ZENDRA_SHOTS names no folder");
        Policies p;
        QVERIFY(p.ready());
        QVERIFY(!p.say(p.alice, QStringLiteral("周六早上八点在山脚集合，记得带水和雨衣。")).isEmpty());
        GroupFixture::setPolicy(p.server, p.gid,
                                {{"announcement", "<b>本周路线</b>：北线，约六小时。"}, {"joinQuestion", "你最喜欢哪座山？"},
                                 {"slowSeconds", 30}, {"memberInvite", true}});
        QVERIFY(GroupPeers::sync(p.alice));
        p.open(p.alice, true, [&](Dialog& d) {
            // Row 1 is the message sent above, so the picture shows a filled pin field instead of
            // the empty choice.
            d.pin()->setCurrentIndex(1);
            saveShot(*d.d, QStringLiteral("group-policy-dialog.png"));
        });
    }
};

// Supplies main() with the application object that the widgets need. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestGroupPolicy)
#include "tst_grouppolicy.moc"
