/*
 * Drives the group dialogs for reviewing applications, managing the invite link and joining by
 * link, with several clients working against one server object. The fixture opens a dialog, runs a
 * test's steps while it is up, and reports whether those steps closed it. Tests check both sides:
 * what the widgets show, and what the server stored or recorded as requests. Server state written
 * directly through the fixture helpers is followed by a sync where a client's own view of it
 * matters.
 */
#include "core/chatclient.h"
#include "groupui/groupjoin.h"
#include "groupui/grouppolicy.h"
#include "server/groupstate.h"
#include "tests/support/clientrequests.h"
#include "tests/support/grouppeers.h"
#include "tests/support/modal.h"
#include "tests/support/shots.h"
#include "tests/support/testclock.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

namespace {

// The first three strings are window titles by which the modal watcher finds a dialog, so they
// must match the dialogs' titles exactly. The rest are texts expected inside them.
const QString kApplications = QStringLiteral("入群申请");
const QString kLinks = QStringLiteral("群邀请链接");
const QString kJoin = QStringLiteral("申请加入群聊");
const QString kNoApplications = QStringLiteral("没有待审批的申请。");
const QString kShareNote = QStringLiteral("可复制链接并发送给希望加入的人。");
const QString kRevoked = QStringLiteral("链接已撤销");
const QString kAnswerFirst = QStringLiteral("请填写入群问题的回答。");

QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// Any of the three dialogs by its widgets' object names.
struct Dialog {
    // Borrowed, not owned. The wrapper is built inside the watcher's callback and is meant for use
    // while that callback runs.
    QDialog* d = nullptr;

    template<class W>
    W* at(const char* name) const
    {
        // Gives null when no child of that type has the name, so the names used here must stay in
        // step with the object names set in the dialogs.
        return d->findChild<W*>(QLatin1String(name));
    }
    QPushButton* button(const QString& label) const
    {
        // Matches the whole caption, which suits buttons looked up without an object name, such as
        // the revoke button.
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == label)
                return b;
        return nullptr;
    }
    QLabel* label(const QString& shown) const
    {
        // Finds hidden labels too, so a test can ask whether a given notice is present but hidden.
        for (QLabel* l : d->findChildren<QLabel*>())
            if (l->text() == shown)
                return l;
        return nullptr;
    }
    bool open() const { return d->isVisible(); }

    // The applications dialog.
    QListWidget* requests() const { return at<QListWidget>("joinRequests"); }
    QStringList rows() const
    {
        // Copies the item texts in display order. As the tests expect them, a row is the name, a
        // middle dot and the uid, then the answer on a second line.
        QStringList out;
        for (int i = 0; i < requests()->count(); ++i)
            out.append(requests()->item(i)->text());
        return out;
    }
    QString currentUid() const
    {
        // An empty string means that no row is current.
        return requests()->currentItem() ? requests()->currentItem()->data(Qt::UserRole).toString() : QString();
    }
    bool select(const QString& uid) const
    {
        // Searches by the uid stored in the item's user role rather than by the shown text. False
        // means the applicant is not listed, which lets a caller's QVERIFY catch it before a
        // button acts on another row.
        for (int i = 0; i < requests()->count(); ++i)
            if (requests()->item(i)->data(Qt::UserRole).toString() == uid) {
                requests()->setCurrentRow(i);
                return true;
            }
        return false;
    }

    // The link dialog.
    QSpinBox* validity() const { return d->findChild<QSpinBox*>(); }
    QLineEdit* link() const { return at<QLineEdit>("groupLink"); }
    QString note() const
    {
        // The one word-wrapped label of the form.
        for (QLabel* l : d->findChildren<QLabel*>())
            if (l->wordWrap())
                return l->text();
        return QString();
    }

    // The join dialog.
    QLineEdit* joinLink() const { return at<QLineEdit>("joinLink"); }
    QPushButton* inspect() const { return at<QPushButton>("inspectGroup"); }
    QLabel* name() const { return at<QLabel>("joinGroupName"); }
    QLabel* question() const { return at<QLabel>("joinGroupQuestion"); }
    QLineEdit* answer() const { return at<QLineEdit>("joinAnswer"); }
    QLabel* status() const { return at<QLabel>("joinStatus"); }
    QPushButton* apply() const { return at<QPushButton>("applyGroup"); }
    // Both halves count: a refused or cleared inspection leaves the name empty and the apply
    // button disabled.
    bool previewed() const { return !name()->text().isEmpty() && apply()->isEnabled(); }
};

// Never means the watcher met no dialog with the title, Closed that the dialog was gone by the end
// of the test's steps, and LeftOpen that it was still visible and run() had to close it.
enum class Ended { Never, Closed, LeftOpen };

// Alice owns the group, Bob is its admin, Carol a plain member; Dave, Erin and Frank are outsiders.
struct Joining : GroupPeers {
    // These peers connect to the server of the base class, which is constructed before the members
    // of this struct.
    DirectPeer dave{server, QStringLiteral("dave")};
    DirectPeer erin{server, QStringLiteral("erin")};
    DirectPeer frank{server, QStringLiteral("frank")};
    QWidget window;

    bool ready()
    {
        // The base must succeed first, because the lines below use the group id and Bob's uid.
        if (!GroupPeers::ready())
            return false;
        // The role and the question are written on the server side, so the syncs at the end of
        // ready() must come after them for the clients to learn of them.
        GroupFixture::setRole(server, gid, bob.uid, GroupState::kAdmin);
        GroupFixture::setPolicy(server, gid, {{"joinQuestion", "哪座山？"}});
        // Tests count and read back requests by name, which relies on recording being on before
        // their own steps begin.
        server.hooks().setRecording(true);
        // Frank is left out because the tests use nothing of his but the uid.
        return sync(alice) && sync(bob) && FriendPair::sync(dave) && FriendPair::sync(erin);
    }
    QStringList storedApplicants()
    {
        // Reads the server's own record, not a client's copy, and keeps the stored order, so
        // comparisons also check who applied first.
        QStringList out;
        for (const QJsonValue& v : GroupFixture::group(server, gid).value("applications").toArray())
            out.append(text(v.toObject(), "uid"));
        return out;
    }

    // Runs `show` (one of the three dialogs) and `act` inside the dialog titled `title`; a dialog
    // `act` leaves open is closed afterwards.
    static Ended run(const QString& title, const std::function<void()>& show, const std::function<void(Dialog&)>& act)
    {
        // Keeps this value if the callback does not run, so a wrong title or a dialog that fails
        // to open shows up in the caller's comparison.
        Ended ended = Ended::Never;
        // The watcher is armed before show() because a modal dialog blocks there, and the callback
        // has to run while it does. A failing QVERIFY inside `act` leaves just that lambda, so the
        // outcome is still recorded and the dialog still closed.
        whenDialog(title, [&](QDialog* d) {
            Dialog dialog{d};
            act(dialog);
            ended = d->isVisible() ? Ended::LeftOpen : Ended::Closed;
            // Without this, show() would keep waiting on a dialog nobody closes.
            if (d->isVisible())
                d->reject();
        });
        show();
        // A watcher that did not fire holds references to this call's locals, so it must not
        // survive to catch a later dialog.
        stopModalWatchers();
        return ended;
    }
    Ended applications(DirectPeer& who, const std::function<void(Dialog&)>& act)
    {
        return run(kApplications, [&] { showGroupApplications(who.client, &window, gid); }, act);
    }
    Ended links(DirectPeer& who, const std::function<void(Dialog&)>& act)
    {
        return run(kLinks, [&] { manageGroupLink(who.client, &window, gid); }, act);
    }
    Ended join(DirectPeer& who, const std::function<void(Dialog&)>& act)
    {
        return run(kJoin, [&] { applyWithGroupLink(who.client, &window); }, act);
    }
    // A new link of the owner's through the link dialog, valid for `seconds`.
    QString makeLink(int seconds = 86400)
    {
        // Stays empty if no link arrives within ten seconds, since the QVERIFY below returns from
        // the lambda and not from makeLink().
        QString made;
        links(alice, [&](Dialog& d) {
            d.validity()->setValue(seconds);
            d.at<QPushButton>("generateGroupLink")->click();
            QVERIFY(QTest::qWaitFor([&] { return !d.link()->text().isEmpty(); }, 10000));
            made = d.link()->text();
        });
        return made;
    }
    // Inspects `link` in an open join dialog and waits for the answer.
    static bool inspected(Dialog& d, const QString& link)
    {
        d.joinLink()->setText(link);
        d.inspect()->click();
        // The inspect button is disabled while a request is under way, so being enabled again
        // means the answer is in. True therefore covers a refusal as well as a preview; callers
        // check which one they got.
        return QTest::qWaitFor([&] { return d.inspect()->isEnabled(); }, 10000);
    }
};

}

// Each test that runs its steps builds its own Joining, so no group, link or application carries
// over from one to the next.
class TestGroupJoin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after every test function and data row, including failed ones, so a
    // watcher left armed by an early return cannot reach the next test.
    void cleanup() { stopModalWatchers(); }

    // The owner makes a link, an outsider applies through it, the owner approves.
    void joiningThroughALink()
    {
        Joining j;
        QVERIFY(j.ready());
        // With nothing to review, the notice takes the list's place and neither decision can be
        // clicked.
        QCOMPARE(j.applications(j.alice, [&](Dialog& d) {
            QVERIFY(d.requests()->isHidden());
            QVERIFY(!d.label(kNoApplications)->isHidden());
            QVERIFY(!d.at<QPushButton>("approveApplicant")->isEnabled());
            QVERIFY(!d.at<QPushButton>("rejectApplicant")->isEnabled());
        }), Ended::LeftOpen);

        QString link;
        j.links(j.alice, [&](Dialog& d) {
            // The value is in seconds: one day by default, with a range from one minute to seven
            // days.
            QCOMPARE(d.validity()->value(), 86400);
            QCOMPARE(d.validity()->minimum(), 60);
            QCOMPARE(d.validity()->maximum(), 604800);
            QVERIFY(d.link()->text().isEmpty());
            QVERIFY(d.link()->isReadOnly());
            QCOMPARE(d.note(), QStringLiteral("生成或撤销链接后，原链接和通过它提交的待审申请会失效。"));
            d.at<QPushButton>("generateGroupLink")->click();
            QTRY_VERIFY(!d.link()->text().isEmpty());
            QCOMPARE(d.note(), kShareNote);
            link = d.link()->text();
        });
        // Confirms that the untouched default reached the server as the requested lifetime.
        QCOMPARE(j.server.hooks().requests("group_link").last().value("seconds").toInt(), 86400);

        // Erin's application is stored directly, ahead of Dave's, which fixes the order that the
        // later comparisons rely on.
        GroupFixture::addApplication(j.server, j.gid, {{"uid", j.erin.uid}, {"username", "erin"}, {"answer", "合欢山"}});
        QCOMPARE(j.join(j.dave, [&](Dialog& d) {
            QVERIFY(!d.apply()->isEnabled());
            // Spaces around a pasted link must not spoil the lookup.
            QVERIFY(Joining::inspected(d, "  " + link + " "));
            QCOMPARE(d.name()->text(), QStringLiteral("team"));
            QCOMPARE(d.question()->text(), QStringLiteral("哪座山？"));
            QVERIFY(d.apply()->isEnabled());
            // The spaces around this answer are deliberate: unlike those around the link they are
            // kept, and show up again in Dave's row below.
            d.answer()->setText(QStringLiteral(" 玉山 "));
            d.apply()->click();
            QTRY_VERIFY(!d.open());
        }), Ended::Closed);
        QCOMPARE(j.storedApplicants(), (QStringList{j.erin.uid, j.dave.uid}));
        // An empty answer still gives a two-line row, whose text ends with the newline.
        GroupFixture::addApplication(j.server, j.gid, {{"uid", j.frank.uid}, {"username", "frank"}, {"answer", ""}});
        QVERIFY(GroupPeers::sync(j.alice));

        QCOMPARE(j.applications(j.alice, [&](Dialog& d) {
            QCOMPARE(d.rows(), (QStringList{"erin · " + j.erin.uid + "\n合欢山", "dave · " + j.dave.uid + "\n 玉山 ",
                                            "frank · " + j.frank.uid + "\n"}));
            QVERIFY(d.label(kNoApplications)->isHidden());
            QCOMPARE(d.currentUid(), j.erin.uid);
            QVERIFY(d.select(j.dave.uid));
            d.at<QPushButton>("approveApplicant")->click();
            QTRY_COMPARE(d.requests()->count(), 2);
            // The list held Erin, Dave and Frank with Dave current. Once Dave's row goes, the
            // selection falls back to the first row, Erin. Rejecting Frank below ends the same
            // way.
            QCOMPARE(d.currentUid(), j.erin.uid);
            // A refill keeps the chosen row.
            QVERIFY(d.select(j.frank.uid));
            d.at<QPushButton>("rejectApplicant")->click();
            QTRY_COMPARE(d.requests()->count(), 1);
            QCOMPARE(d.currentUid(), j.erin.uid);
            QVERIFY(d.open());
        }), Ended::LeftOpen);
        // Approval is checked on the server first, then after a sync in Dave's client, which must
        // now know the group.
        QCOMPARE(GroupState::roleOf(GroupFixture::group(j.server, j.gid), j.dave.uid), GroupState::kMember);
        QVERIFY(GroupPeers::sync(j.dave));
        QVERIFY(!groupById(j.dave.client, j.gid).isEmpty());
        QVERIFY(j.alice.failed.isEmpty());
    }

    // A revoked or expired link is refused, and the join dialog shows the server's refusal.
    void refusedLinks_data()
    {
        QTest::addColumn<bool>("revoke");
        QTest::newRow("revoked") << true;
        QTest::newRow("expired") << false;
    }
    void refusedLinks()
    {
        QFETCH(bool, revoke);
        // Declared before the fixture, so it is in place when the server and clients are built and
        // outlives them.
        TestClock clock;
        Joining j;
        QVERIFY(j.ready());
        QString link;
        j.links(j.alice, [&](Dialog& d) {
            d.validity()->setValue(60);
            d.at<QPushButton>("generateGroupLink")->click();
            QTRY_VERIFY(!d.link()->text().isEmpty());
            link = d.link()->text();
            // The expired case needs just the link itself; time does the rest after the dialog has
            // closed.
            if (!revoke)
                return;
            // The answer is arranged before the click because the confirmation box blocks inside
            // it. Declining must leave the link in place.
            answerMessageBox(QMessageBox::No);
            {
                ClientRequests began(j.alice.client);
                d.button(QStringLiteral("撤销链接"))->click();
                QTRY_VERIFY(began.idle()); // had a revoke gone out, its answer is in
            }
            QCOMPARE(d.link()->text(), link);
            QString asked;
            answerMessageBox(QMessageBox::Yes, &asked);
            d.button(QStringLiteral("撤销链接"))->click();
            // The click returns once the box has been answered, so the captured question can be
            // compared without waiting.
            QCOMPARE(asked, QStringLiteral("使此前生成的群邀请链接失效？"));
            QTRY_VERIFY(d.link()->text().isEmpty());
            QCOMPARE(d.note(), kRevoked);
        });
        const QList<QJsonObject> rotations = j.server.hooks().requests("group_link");
        // Revoking sends the same request as generating, with zero seconds. The revoked case
        // expects two requests, one to generate and one to revoke, so the declined confirmation
        // must have sent none. The expired case expects the single request for 60 seconds.
        QCOMPARE(rotations.size(), revoke ? 2 : 1);
        QCOMPARE(rotations.last().value("seconds").toInt(), revoke ? 0 : 60);
        // The link was made for 60 seconds, and advancing by exactly that much must already be
        // enough for a refusal.
        if (!revoke)
            clock.advanceSeconds(60);

        QCOMPARE(j.join(j.erin, [&](Dialog& d) {
            QVERIFY(Joining::inspected(d, link));
            QVERIFY(!d.status()->text().isEmpty());
            // The dialog repeats the failure that the client received, and as plain text, so any
            // markup in it would be shown literally.
            QCOMPARE(d.status()->text(), j.erin.lastFailure());
            QCOMPARE(d.status()->textFormat(), Qt::PlainText);
            QVERIFY(d.name()->text().isEmpty());
            QVERIFY(!d.apply()->isEnabled());
            // The field stays editable, so another link can be tried without reopening the dialog.
            QVERIFY(!d.joinLink()->isReadOnly());
        }), Ended::LeftOpen);
        QCOMPARE(j.server.hooks().requests("group_inspect").size(), 1);
        QVERIFY(j.storedApplicants().isEmpty());
    }

    // The join dialog's states: a preview only for the link still in the field, the answer the
    // question asks for, and a failed application that can be sent again.
    void joinDialogStates()
    {
        Joining j;
        QVERIFY(j.ready());
        const QString link = j.makeLink();
        QVERIFY(!link.isEmpty());
        // Makes the server refuse applications until the reply is cleared further down. Inspection
        // is not affected.
        j.server.hooks().setReply("group_apply", {{"ok", false}, {"error", "server_busy"}});

        QCOMPARE(j.join(j.dave, [&](Dialog& d) {
            QVERIFY(Joining::inspected(d, link));
            QVERIFY(d.previewed());
            // A question asks for an answer.
            d.answer()->setText(QStringLiteral("   "));
            // The count before the click is the baseline for the check below that neither the
            // blank answer nor the disabled button sent an application.
            const qsizetype applied = j.server.hooks().requests("group_apply").size();
            d.apply()->click();
            // Compared without waiting: a question answered with nothing but spaces is turned down
            // in the dialog itself.
            QCOMPARE(d.status()->text(), kAnswerFirst);
            QVERIFY(d.apply()->isEnabled());

            // Editing clears the preview; the same link again needs a new inspection.
            d.joinLink()->setText(link + "x");
            QVERIFY(d.name()->text().isEmpty());
            QVERIFY(d.question()->text().isEmpty());
            QVERIFY(!d.apply()->isEnabled());
            d.joinLink()->setText(link);
            QVERIFY(!d.apply()->isEnabled());
            d.answer()->setText(QStringLiteral("玉山"));
            {
                ClientRequests began(j.dave.client);
                d.apply()->click();
                // Counts what the client began, which catches a request that has not yet reached
                // the server. The server's own count is compared next.
                QCOMPARE(began.begun("group_apply"), 0);
            }
            QCOMPARE(j.server.hooks().requests("group_apply").size(), applied);

            // A preview for a link no longer in the field is dropped, but the field is free again.
            j.server.hooks().setDelay("group_inspect", 300);
            d.inspect()->click();
            QVERIFY(d.joinLink()->isReadOnly());
            QVERIFY(!d.inspect()->isEnabled());
            // Read-only blocks typing but not setText(), so the test can still swap the link while
            // the request is pending.
            d.joinLink()->setText(QStringLiteral("zendra://elsewhere"));
            QTRY_VERIFY(d.inspect()->isEnabled());
            QVERIFY(!d.joinLink()->isReadOnly());
            QVERIFY(d.name()->text().isEmpty());
            QVERIFY(!d.apply()->isEnabled());
            j.server.hooks().setDelay("group_inspect", 0);

            // A failed application leaves the inspected link ready to be sent again.
            QVERIFY(Joining::inspected(d, link));
            QVERIFY(d.previewed());
            d.apply()->click();
            // Disabled while the application is under way, so a second click cannot send it twice.
            QVERIFY(!d.apply()->isEnabled());
            // The status may still hold the earlier prompt for an answer, so waiting for just any
            // text could succeed before the server has replied.
            QTRY_VERIFY(!d.status()->text().isEmpty() && d.status()->text() != kAnswerFirst);
            QVERIFY(d.apply()->isEnabled());
            // The answer was typed before the link was changed and inspected again, so this also
            // shows that those steps leave it alone.
            QCOMPARE(text(j.server.hooks().requests("group_apply").last(), "answer"), QStringLiteral("玉山"));
            // With the canned refusal gone, the same click goes through and the dialog closes
            // itself.
            j.server.hooks().clearReply("group_apply");
            d.apply()->click();
            QTRY_VERIFY(!d.open());
        }), Ended::Closed);
        QCOMPARE(j.storedApplicants(), QStringList{j.dave.uid});
    }

    void noQuestionTakesAnEmptyAnswer()
    {
        Joining j;
        QVERIFY(j.ready());
        // Replaces the question that ready() set. The link is made and inspected afterwards, so
        // Dave's preview reflects the change.
        GroupFixture::setPolicy(j.server, j.gid, {{"joinQuestion", ""}});
        const QString link = j.makeLink();
        QCOMPARE(j.join(j.dave, [&](Dialog& d) {
            QVERIFY(Joining::inspected(d, link));
            QVERIFY(d.previewed());
            QVERIFY(d.question()->text().isEmpty());
            d.apply()->click();
            QTRY_VERIFY(!d.open());
        }), Ended::Closed);
        QCOMPARE(j.storedApplicants(), QStringList{j.dave.uid});
    }

    // Replacing the link drops what came through the old one, not what came through the new.
    void applicationsLapseWithTheirLink()
    {
        Joining j;
        QVERIFY(j.ready());
        QString first, second;
        j.links(j.alice, [&](Dialog& d) {
            d.at<QPushButton>("generateGroupLink")->click();
            QTRY_VERIFY(!d.link()->text().isEmpty());
            first = d.link()->text();
            // Applies through the client directly, because the owner's link dialog has to stay
            // open between the two links.
            j.dave.client.applyGroup(first, QStringLiteral("玉山"));
            // The application must be stored before the link is replaced; otherwise there might be
            // nothing to drop.
            QTRY_COMPARE(j.storedApplicants(), QStringList{j.dave.uid});
            d.at<QPushButton>("generateGroupLink")->click();
            // The field already holds the first link, so the wait is for a different text rather
            // than for a non-empty one.
            QTRY_VERIFY(d.link()->text() != first);
            second = d.link()->text();
        });
        j.erin.client.applyGroup(second, QStringLiteral("雪山"));
        // Holding Erin alone proves two things: Dave's application went with the first link, and
        // the second link works.
        QTRY_COMPARE(j.storedApplicants(), QStringList{j.erin.uid});
        QVERIFY(GroupPeers::sync(j.alice));
        j.applications(j.alice, [&](Dialog& d) { QCOMPARE(d.rows(), QStringList{"erin · " + j.erin.uid + "\n雪山"}); });
    }

    // The applications and link dialogs go with the admin role; the join dialog with the session.
    void closing_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("applications") << kApplications;
        QTest::newRow("invite link") << kLinks;
        QTest::newRow("join by link") << kJoin;
    }
    void closing()
    {
        QFETCH(QString, dialog);
        Joining j;
        QVERIFY(j.ready());
        // Bob opens the dialog because, as an admin who is not the owner, he can be demoted while
        // it is up.
        const auto show = [&] {
            if (dialog == kApplications)
                showGroupApplications(j.bob.client, &j.window, j.gid);
            else if (dialog == kLinks)
                manageGroupLink(j.bob.client, &j.window, j.gid);
            else
                applyWithGroupLink(j.bob.client, &j.window);
        };
        QCOMPARE(Joining::run(dialog, show, [&](Dialog& d) {
            j.alice.client.setAdmin(j.gid, j.bob.uid, false);
            // Waiting for the server to record the demotion before syncing keeps Bob from fetching
            // his old role.
            QTRY_COMPARE(GroupState::roleOf(GroupFixture::group(j.server, j.gid), j.bob.uid), GroupState::kMember);
            QVERIFY(GroupPeers::sync(j.bob));
            if (dialog != kJoin) {
                // No waiting here: by the time the sync returns, the loss of the role must already
                // have closed the dialog.
                QVERIFY(!d.open());
                return;
            }
            // Joining by link needs no role in the group, so the demotion leaves this dialog open
            // until the logout.
            QVERIFY(d.open());
            j.bob.client.logout();
            QTRY_VERIFY(!d.open());
        }), Ended::Closed);
    }

    // Pictures for a person to look at, when ZENDRA_SHOTS names a folder: a new link, the join
    // dialog after a preview of a group whose name and question hold markup, and two applications.
    void pictures()
    {
        const QString shots = qEnvironmentVariable("ZENDRA_SHOTS");
        if (shots.isEmpty())
            QSKIP("ZENDRA_SHOTS names no folder");
        Joining j;
        QVERIFY(j.ready());
        j.alice.client.editGroup(j.gid, {{"name", "<b>登山</b>社"}, {"joinQuestion", "你最喜欢哪座<b>山</b>？"}});
        // The edit goes through Alice's client and completes later, so the new name must be on the
        // server before a link is made and previewed.
        QTRY_COMPARE(text(GroupFixture::group(j.server, j.gid), "name"), QStringLiteral("<b>登山</b>社"));
        QString link;
        j.links(j.alice, [&](Dialog& d) {
            d.at<QPushButton>("generateGroupLink")->click();
            QTRY_VERIFY(!d.link()->text().isEmpty());
            link = d.link()->text();
            saveShot(*d.d, QStringLiteral("group-link-dialog.png"));
        });
        j.join(j.dave, [&](Dialog& d) {
            QVERIFY(Joining::inspected(d, link));
            // The label must hold the tags unchanged; whether they are also drawn as plain
            // characters is for the picture to show.
            QCOMPARE(d.name()->text(), QStringLiteral("<b>登山</b>社"));
            d.answer()->setText(QStringLiteral("玉山，因为日出很美"));
            saveShot(*d.d, QStringLiteral("group-join-dialog.png"));
        });
        // The join dialog was closed without applying, so both applications are sent through the
        // clients instead. Erin's answer carries markup for the last picture.
        j.dave.client.applyGroup(link, QStringLiteral("玉山，因为日出很美"));
        j.erin.client.applyGroup(link, QStringLiteral("<i>雪山</i>"));
        // Compares the number alone, since the two requests may arrive in either order.
        QTRY_COMPARE(j.storedApplicants().size(), 2);
        QVERIFY(GroupPeers::sync(j.alice));
        j.applications(j.alice, [&](Dialog& d) {
            QCOMPARE(d.requests()->count(), 2);
            saveShot(*d.d, QStringLiteral("group-applications-dialog.png"));
        });
    }
};

// Supplies a main() with the application object that widgets need. The moc output is included
// below because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(TestGroupJoin)
#include "tst_groupjoin.moc"
