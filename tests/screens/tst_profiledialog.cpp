/*
 * Opens the profile dialog over real clients of a test server and checks what it shows, saves and
 * passes on. People sets up five accounts with different relations, inProfile runs showUserProfile
 * and hands the open dialog to a callback, and View finds the widgets in it. Saves are checked
 * twice, in the dialog's feedback and in the server's own record. Where a test must decide which
 * profile or error arrives, it holds back the server's reply and emits the client's signal itself.
 */
#include "core/chatclient.h"
#include "groupui/reportdialog.h"
#include "screens/profiledialog.h"
#include "server/accountrecords.h"
#include "server/passwords.h"
#include "tests/support/directpeer.h"
#include "tests/support/friendpair.h"
#include "tests/support/groupfixture.h"
#include "tests/support/modal.h"
#include "tests/support/peercall.h"
#include "tests/support/pictures.h"
#include "tests/support/testserver.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

using PeerCall::call;

namespace {

// The tests wait for these exact texts to tell a confirmed save from a pending one.
const QString kSaved = QStringLiteral("资料已保存");
const QString kAvatarSaved = QStringLiteral("头像已保存");

// A missing member and one that is not a string both give an empty string, so comparing with empty
// also accepts an absent key.
QString text(const QJsonObject& o, const char* name)
{
    return o.value(QLatin1String(name)).toString();
}

// The open dialog's widgets by their object names.
struct View {
    // Borrowed, and good only while the callback of inProfile runs.
    QDialog* d = nullptr;

    template<class W>
    W* at(const char* name) const
    {
        // Needs both the name and the class to match, and gives null otherwise.
        return d->findChild<W*>(QLatin1String(name));
    }
    QPushButton* button(const char* name) const { return at<QPushButton>(name); }
    // The same button saves one's own profile and asks for friendship on someone else's; its
    // caption tells which.
    QPushButton* submit() const { return button("profileSubmit"); }
    QPushButton* choose() const { return button("chooseProfileAvatar"); }
    // Looked up by its caption, and found even while hidden.
    QPushButton* clearAvatar() const
    {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("清除头像"))
                return b;
        return nullptr;
    }
    QLineEdit* field(const char* name) const { return at<QLineEdit>(name); }
    QAbstractButton* toggle(const char* key) const { return at<QAbstractButton>(key); }
    QString username() const { return at<QTextEdit>("profileUsername")->toPlainText(); }
    QString feedback() const { return at<QLabel>("profileFeedback")->text(); }
    // isVisibleTo asks whether the widget would show along with the dialog, so the answer does not
    // depend on the dialog being on screen.
    bool feedbackShown() const { return at<QLabel>("profileFeedback")->isVisibleTo(d); }
    // A widget that does not exist counts as not shown.
    bool shown(QWidget* w) const { return w && w->isVisibleTo(d); }
    // The field of the form row "在线信息".
    QString presence() const
    {
        for (QFormLayout* form : d->findChildren<QFormLayout*>())
            for (int row = 0; row < form->rowCount(); ++row) {
                // itemAt gives null for a role the row does not fill, such as the label of a row
                // that has only a field, so it is tested before its widget is asked for.
                auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)
                                                        ? form->itemAt(row, QFormLayout::LabelRole)->widget()
                                                        : nullptr);
                QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
                if (label && field && label->text() == QStringLiteral("在线信息"))
                    if (auto* shown = qobject_cast<QLabel*>(field->widget()))
                        return shown->text();
            }
        return {};
    }
    // Both buttons have to be disabled; one alone may be disabled for another reason.
    bool busy() const { return !choose()->isEnabled() && !submit()->isEnabled(); }
};

// Opens the dialog and runs `act` in it; a dialog `act` left open is closed. False when no
// dialog came.
bool inProfile(ChatClient& client, const std::function<void(View)>& act, const QString& query = QString(),
               const QString& group = QString(), bool allowRequest = true, QWidget* parent = nullptr)
{
    bool ran = false;
    whenModalWidget([](QWidget* w) { return w->objectName() == QStringLiteral("profileDialog"); },
                    [&](QWidget* w) {
                        auto* d = qobject_cast<QDialog*>(w);
                        ran = true;
                        // Runs when the callback returns, also after a failed check has left it
                        // early. A dialog left open would keep showUserProfile from returning and
                        // hang the test.
                        const auto close = qScopeGuard([d] {
                            if (d->isVisible())
                                d->reject();
                        });
                        act(View{d});
                    },
                    5000);
    // Blocks while the dialog is open, so the handler above does its work inside this call.
    showUserProfile(client, parent, query, group, allowRequest);
    // When no dialog came the watcher is still waiting. It holds references to `ran` and `act`, so
    // it must not outlive this function or catch the dialog of a later call.
    stopModalWatchers();
    return ran;
}

// Alice and the accounts she meets: Bob shares a group with her, Carol is her friend, Dave
// shares the group but she blocked him, Erin shares nothing with her.
struct People {
    // Declared before the peers because they are built on it; members are destroyed in reverse, so
    // the server also goes last.
    TestServer server;
    DirectPeer alice{server, QStringLiteral("alice")};
    DirectPeer bob{server, QStringLiteral("bob")};
    DirectPeer carol{server, QStringLiteral("carol")};
    DirectPeer dave{server, QStringLiteral("dave")};
    DirectPeer erin{server, QStringLiteral("erin")};
    // Empty until ready has made the group.
    QString gid;

    // Must succeed before a test opens the dialog. False means the block was refused, the server
    // has a problem, or Alice's lists did not arrive within five seconds.
    bool ready()
    {
        DirectPeer::befriend(server, alice.uid, carol.uid);
        gid = GroupFixture::make(server, alice.uid, {bob.uid, dave.uid});
        if (PeerCall::outcome(call(server, alice, QStringLiteral("block"), {{"peer", dave.uid}})) != u"ok")
            return false;
        // Alice syncs after the friendship, group and block exist on the server. Waiting for both
        // lists keeps the dialog from opening while her client still knows neither friends nor
        // groups.
        return server.ok() && FriendPair::sync(alice)
               && QTest::qWaitFor([&] { return !alice.client.groups().isEmpty() && !alice.client.friends().isEmpty(); },
                                  5000);
    }
    // Reads the server's record directly, so it tells what was stored and not what a client
    // believes.
    QJsonObject stored(const QString& uid) { return AccountRecords::find(server.state(), uid); }
    // Data rows are built before the accounts exist, so they carry placeholders: "$bob" becomes
    // Bob's uid, while "@bob" or "alice" passes through unchanged.
    QString fill(QString t) const
    {
        return t.replace(QStringLiteral("$alice"), alice.uid)
            .replace(QStringLiteral("$bob"), bob.uid)
            .replace(QStringLiteral("$carol"), carol.uid)
            .replace(QStringLiteral("$dave"), dave.uid)
            .replace(QStringLiteral("$erin"), erin.uid);
    }
};

// A profile as the client emits it; `changes` over a plain one of uid 100000000042.
QJsonObject profileWith(const QJsonObject& changes)
{
    QJsonObject p{{"uid", "100000000042"}, {"username", "bob"}, {"publicUid", "7000000"}, {"nickname", "B"},
                  {"signature", ""}, {"status", ""}, {"avatar", ""}};
    // A JSON null removes the member and other values replace it. An empty string therefore stays
    // in the profile as a present but empty member, which differs from a missing one.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            p.remove(it.key());
        else
            p.insert(it.key(), it.value());
    }
    return p;
}

}

class TestProfileDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Switched on once, ahead of the tests, as each of them sets up five accounts with People.
    void initTestCase() { Passwords::setLightHashing(true); }
    void cleanup()
    {
        // Both kinds of watcher may hold references to a test's locals. Clearing them here also
        // covers a test that returned early on a failed check.
        stopModalWatchers();
        ReportDialog::setWatcher({});
    }

    // Edits survive another device's change of the profile; the save confirms once the stored
    // profile comes back, blanks around the texts included.
    void ownProfileSaves()
    {
        People p;
        QVERIFY(p.ready());
        // A second client signed in to Alice's account, playing her other device.
        DirectPeer second{p.server, p.alice};
        QVERIFY(inProfile(p.alice.client, [&](View v) {
            QCOMPARE(v.d->windowTitle(), QStringLiteral("我的资料和隐私"));
            // The name appears with the first load. Typing before that could be mixed up with the
            // values it brings.
            QTRY_COMPARE(v.username(), QStringLiteral("@alice"));
            QCOMPARE(v.at<QLabel>("profileIdentity")->text(), QStringLiteral("UID  ") + p.alice.uid);
            QVERIFY(v.submit()->isEnabled());
            QVERIFY(v.toggle("showOnline")->isChecked());
            QVERIFY(v.at<QLabel>("profileFeedback")->isHidden());
            // Saves a screenshot only when the variable names a folder, so a normal run skips it.
            if (const QString shots = qEnvironmentVariable("ZENDRA_SHOTS"); !shots.isEmpty())
                QVERIFY(v.d->grab().save(QDir(shots).filePath(QStringLiteral("own-profile.png"))));

            v.field("profileNickname")->setText(QStringLiteral("  Ally  "));
            v.field("profileSignature")->setText(QStringLiteral("signed "));
            v.field("profileStatus")->setText(QStringLiteral(" away"));
            // Both switches start on, so one click each turns them off, as the stored values
            // confirm below.
            v.toggle("discoverable")->click();
            v.toggle("allowStrangers")->click();

            // Changes two values the dialog will save itself, nickname and showOnline, and one
            // that only shows up in the presence row.
            second.client.updateProfile({{"nickname", "Other"}, {"showOnline", false}, {"showLastSeen", false}});
            // The fetch must come after the change is stored, or it would bring back the old
            // profile and prove nothing.
            QTRY_COMPARE(text(p.stored(p.alice.uid), "nickname"), QStringLiteral("Other"));
            p.alice.client.fetchProfile(QString()); // as another window would
            // The presence row is not editable and follows the new load, so its change is the sign
            // that the reload has reached the dialog and the checks below look at the state after
            // it.
            QTRY_COMPARE(v.presence(), QStringLiteral("未公开"));
            QCOMPARE(v.field("profileNickname")->text(), QStringLiteral("  Ally  "));
            // Not touched by the user, yet it keeps its state too: a reload does not overwrite
            // switches on which the other device disagrees.
            QVERIFY(v.toggle("showOnline")->isChecked());
            QVERIFY(!v.toggle("discoverable")->isChecked());

            v.submit()->click();
            // Holds as soon as the click returns, so a second save cannot be started while the
            // first is under way.
            QVERIFY(v.busy());
            QTRY_COMPARE(v.feedback(), kSaved);
            QVERIFY(v.feedbackShown());
            QVERIFY(!v.busy());
        }));
        const QJsonObject stored = p.stored(p.alice.uid);
        QCOMPARE(text(stored, "nickname"), QStringLiteral("  Ally  "));
        QCOMPARE(text(stored, "signature"), QStringLiteral("signed "));
        QCOMPARE(text(stored, "status"), QStringLiteral(" away"));
        // The other device had stored false. The save sends what the dialog showed, so true is
        // written back.
        QCOMPARE(stored.value(QStringLiteral("showOnline")), QJsonValue(true));
        QCOMPARE(stored.value(QStringLiteral("discoverable")), QJsonValue(false));
        QCOMPARE(stored.value(QStringLiteral("allowStrangers")), QJsonValue(false));
    }

    // A load that differs in a saved key leaves the save pending; a refusal ends it and keeps
    // what was typed.
    void pendingSaves()
    {
        People p;
        QVERIFY(p.ready());
        QVERIFY(inProfile(p.alice.client, [&](View v) {
            QTRY_COMPARE(v.username(), QStringLiteral("@alice"));
            v.field("profileNickname")->setText(QStringLiteral("Ally"));
            // Keeps the real reply away for three seconds, so the signals emitted below are the
            // first thing the waiting save hears.
            p.server.hooks().setDelay(QStringLiteral("profile_set"), 3000);
            v.submit()->click();
            // "Al" is not the "Ally" being saved, so this load cannot be the confirmation, though
            // it belongs to the same account.
            QJsonObject differing{{"uid", p.alice.uid}, {"username", "alice"}, {"nickname", "Al"}, {"avatar", ""}};
            Q_EMIT p.alice.client.profileLoaded(differing);
            QVERIFY(v.busy());
            QVERIFY(v.feedback().isEmpty());

            // A failure releases the buttons at once, even though the server's delayed reply is
            // still to come.
            Q_EMIT p.alice.client.failed(QStringLiteral("参数无效"));
            QVERIFY(!v.busy());
            QCOMPARE(v.feedback(), QStringLiteral("参数无效"));

            p.server.hooks().setDelay(QStringLiteral("profile_set"), 0);
            // From here the server itself refuses, so the same path is taken by a real error reply
            // and not by a signal from the test.
            p.server.hooks().setReply(QStringLiteral("profile_set"), {{"ok", false}, {"error", "invalid_input"}});
            v.field("profileStatus")->setText(QStringLiteral("busy"));
            v.submit()->click();
            QVERIFY(v.busy());
            QTRY_VERIFY(!v.busy());
            // The wording for this error is left open; it must say something and must not claim
            // success.
            QVERIFY(v.feedback() != kSaved && !v.feedback().isEmpty());
            QCOMPARE(v.field("profileNickname")->text(), QStringLiteral("Ally"));
            QCOMPARE(v.field("profileStatus")->text(), QStringLiteral("busy"));
        }));
    }

    // A picture chosen, cropped and saved, then cleared: each confirmed by the stored profile.
    void avatarSetAndCleared()
    {
        People p;
        QVERIFY(p.ready());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("me.png"));
        QVERIFY(Pictures::filled(120, 120, Qt::darkCyan).save(path));
        QVERIFY(inProfile(p.alice.client, [&](View v) {
            QTRY_COMPARE(v.username(), QStringLiteral("@alice"));
            QVERIFY(!v.shown(v.clearAvatar()));
            // Both handlers are queued before the click, since choosing a picture opens the file
            // dialog and then the crop dialog in a row.
            answerFileDialog(path, [](QFileDialog* f) {
                QCOMPARE(f->windowTitle(), QStringLiteral("选择头像"));
                QCOMPARE(f->nameFilters(), QStringList{QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp)")});
            });
            // The crop dialog is recognised by its confirm button, and pressing that accepts the
            // crop it starts with.
            whenModalWidget([](QWidget* w) { return w->findChild<QPushButton*>(QStringLiteral("avatarCropConfirm")) != nullptr; },
                            [](QWidget* w) { w->findChild<QPushButton*>(QStringLiteral("avatarCropConfirm"))->click(); },
                            5000);
            v.choose()->click();
            QTRY_COMPARE(v.feedback(), kAvatarSaved);
            QVERIFY(!v.busy());
            QVERIFY(v.shown(v.clearAvatar()));
            // The picture itself is not compared; a hash in the account record shows that one was
            // stored.
            QVERIFY(!text(p.stored(p.alice.uid), "avatarHash").isEmpty());

            QString asked;
            whenModal<QMessageBox>([&](QMessageBox* box) {
                asked = box->text();
                box->button(QMessageBox::Yes)->click();
            });
            // Setting and clearing report the same text. Without emptying the label the wait below
            // would pass at once on the message of the first save.
            v.at<QLabel>("profileFeedback")->clear();
            v.clearAvatar()->click();
            QCOMPARE(asked, QStringLiteral("清除当前头像？"));
            QTRY_COMPARE(v.feedback(), kAvatarSaved);
            // With no picture left there is nothing to clear, so the button goes away again.
            QVERIFY(!v.shown(v.clearAvatar()));
            QCOMPARE(text(p.stored(p.alice.uid), "avatarHash"), QString());
        }));
    }

    // Who is shown with which actions. "$x" stands for x's uid.
    void modesAndActions_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("allowRequest");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("submit"); // "" hidden, else "on"/"off"
        QTest::addColumn<bool>("messageRequest");
        QTest::addColumn<bool>("report");
        QTest::addColumn<bool>("noteRow");
        QTest::addColumn<QString>("relation"); // the line that says why there is nothing to ask

        const QString own = QStringLiteral("我的资料和隐私");
        const QString other = QStringLiteral("用户资料");
        const QString self = QStringLiteral("这是你自己的账号");
        const QString friends = QStringLiteral("你们已经是好友");
        QTest::newRow("empty query") << "" << true << own << "on" << false << false << false << "";
        QTest::newRow("own uid") << "$alice" << true << own << "on" << false << false << false << "";
        // Only the uid or an empty query opens the editable form. One's own user name opens the
        // view used for others, with a line saying whose account it is.
        QTest::newRow("own user name") << "alice" << true << other << "" << false << false << false << self;
        QTest::newRow("group member") << "$bob" << true << other << "on" << true << true << true << "";
        QTest::newRow("group member by @ name") << "@bob" << true << other << "on" << true << true << true << "";
        // A friend has nothing to be asked for, so the button and the note are hidden and the
        // relation line gives the reason.
        QTest::newRow("friend") << "$carol" << true << other << "" << false << true << false << friends;
        QTest::newRow("friend, from a friend dialog") << "$carol" << false << other << "" << false << true << false
                                                      << friends;
        // Dave shares the group just as Bob does, so the missing message button is due to the
        // block alone.
        QTest::newRow("blocked member") << "$dave" << true << other << "on" << false << true << true << "";
        QTest::newRow("no shared group") << "$erin" << true << other << "on" << false << true << true << "";
        // Dropping the friend request takes the note with it, but the message to a group member
        // stays, and no relation line appears.
        QTest::newRow("no request offered") << "$bob" << false << other << "" << true << true << false << "";
    }
    void modesAndActions()
    {
        QFETCH(QString, query);
        QFETCH(bool, allowRequest);
        QFETCH(QString, title);
        QFETCH(QString, submit);
        QFETCH(bool, messageRequest);
        QFETCH(bool, report);
        QFETCH(bool, noteRow);
        QFETCH(QString, relation);
        People p;
        QVERIFY(p.ready());
        // The title decides the mode, and the checks below that depend on it use this instead of a
        // column of their own.
        const bool own = title == QStringLiteral("我的资料和隐私");
        QVERIFY(inProfile(
            p.alice.client,
            [&](View v) {
                QCOMPARE(v.d->windowTitle(), title);
                // The title is there at once, but the copy button is enabled only when a profile
                // has been taken. Waiting for it makes the remaining checks look at the loaded
                // state.
                QTRY_VERIFY(v.at<QToolButton>("copyProfileUid")->isEnabled());
                QCOMPARE(v.shown(v.submit()), !submit.isEmpty());
                if (!submit.isEmpty())
                    QCOMPARE(v.submit()->isEnabled(), submit == u"on");
                QCOMPARE(v.submit()->text(), own ? QStringLiteral("保存资料") : QStringLiteral("申请好友"));
                auto* message = v.button("profileMessageRequest");
                // Hidden and disabled both count as not offered.
                QCOMPARE(v.shown(message) && message->isEnabled(), messageRequest);
                auto* reportButton = v.button("reportProfile");
                // One's own profile has no report button at all, so the lookup gives null and not
                // a hidden widget.
                QCOMPARE(reportButton != nullptr, !own);
                if (reportButton)
                    QCOMPARE(reportButton->isEnabled(), report);
                QCOMPARE(v.shown(v.field("profileFriendNote")), noteRow);
                // The note's label goes with its field.
                auto* form = v.field("profileFriendNote")->parentWidget()->findChild<QFormLayout*>();
                if (QWidget* label = form ? form->labelForField(v.field("profileFriendNote")) : nullptr)
                    QCOMPARE(v.shown(label), noteRow);
                auto* line = v.d->findChild<QLabel*>(QStringLiteral("profileRelation"));
                // A line that is absent or hidden reads as empty, so one comparison covers the
                // rows without a relation.
                QCOMPARE(line && v.shown(line) ? line->text() : QString(), relation);
                QCOMPARE(v.shown(v.toggle("showOnline")), own);
                QCOMPARE(v.shown(v.choose()), own);
                QCOMPARE(v.field("profileNickname")->isReadOnly(), !own);
            },
            p.fill(query), QString(), allowRequest));
    }

    // Profiles the client emits for other windows' queries are not taken: exact forms only.
    void acceptedProfiles_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QJsonObject>("profile"); // over profileWith's; null drops a member
        QTest::addColumn<QString>("identity");    // empty: not taken

        const QJsonObject plain;
        // The public number is preferred over the uid; the last row, where it is empty, falls back
        // to the uid.
        const QString number = QStringLiteral("UID  7000000");
        QTest::newRow("uid") << "100000000042" << plain << number;
        QTest::newRow("uid form") << "uid:100000000042" << plain << number;
        QTest::newRow("public number") << "7000000" << plain << number;
        QTest::newRow("public number, uid form") << "uid:7000000" << plain << number;
        QTest::newRow("user name") << "bob" << plain << number;
        QTest::newRow("@ user name") << "@bob" << plain << number;
        QTest::newRow("user name form") << "username:bob" << plain << number;
        // Names are compared with their case, so "@Bob" does not take the profile of "bob"
        // although "@bob" does.
        QTest::newRow("@ user name, other case") << "@Bob" << plain << "";
        QTest::newRow("user name, other case") << "Bob" << plain << "";
        QTest::newRow("another account") << "carol" << plain << "";
        QTest::newRow("no uid") << "bob" << QJsonObject{{"uid", ""}} << "";
        QTest::newRow("empty public number") << "uid:100000000042" << QJsonObject{{"publicUid", ""}}
                                             << "UID  100000000042";
    }
    void acceptedProfiles()
    {
        QFETCH(QString, query);
        QFETCH(QJsonObject, profile);
        QFETCH(QString, identity);
        People p;
        QVERIFY(p.ready());
        // Holds back the server's answer to the dialog's own query, so the profile emitted below
        // is the only one it can take.
        p.server.hooks().setDelay(QStringLiteral("profile_get"), 3000);
        QVERIFY(inProfile(
            p.alice.client,
            [&](View v) {
                Q_EMIT p.alice.client.profileLoaded(profileWith(profile));
                QCOMPARE(v.at<QLabel>("profileIdentity")->text(), identity);
                QCOMPARE(v.at<QToolButton>("copyProfileUid")->isEnabled(), !identity.isEmpty());
                QCOMPARE(v.button("reportProfile")->isEnabled(), !identity.isEmpty());
                // A profile that was not taken leaves nothing to copy.
                if (identity.isEmpty())
                    return;
                v.at<QToolButton>("copyProfileUid")->click();
                // "UID  " with its two blanks is five characters long, so "UID  7000000" must have
                // been copied as "7000000".
                QCOMPARE(QApplication::clipboard()->text(), identity.mid(5));
            },
            query));
    }

    // What the presence row says, and names and texts of others shown as the characters they are.
    void presence_data()
    {
        QTest::addColumn<QJsonObject>("profile");
        QTest::addColumn<QString>("shown");
        const qint64 seen = 1767225600; // 2026-01-01T00:00:00Z
        // Worked out in the local time zone, so the expected text holds wherever the test runs.
        const QString local = QDateTime::fromSecsSinceEpoch(seen).toString(Qt::ISODate);
        QTest::newRow("nothing shared") << QJsonObject{} << "未公开";
        // Zero means no time was given; it is not shown as a date in 1970.
        QTest::newRow("last seen 0") << QJsonObject{{"lastSeen", 0}} << "未公开";
        QTest::newRow("online") << QJsonObject{{"online", true}} << "在线";
        // "离线" needs an explicit false. In the next row the member is missing, so just the time is
        // shown and nothing is said about being offline.
        QTest::newRow("offline, last seen") << QJsonObject{{"online", false}, {"lastSeen", seen}}
                                            << QStringLiteral("离线 · 最后在线 ") + local;
        QTest::newRow("last seen only") << QJsonObject{{"lastSeen", seen}} << QStringLiteral("最后在线 ") + local;
    }
    void presence()
    {
        QFETCH(QJsonObject, profile);
        QFETCH(QString, shown);
        People p;
        QVERIFY(p.ready());
        // The emitted profile has to stand alone, as a real answer would replace its presence and
        // names.
        p.server.hooks().setDelay(QStringLiteral("profile_get"), 3000);
        // Replaces "bob", so the dialog is opened with the public number 7000000, which still
        // matches the emitted profile.
        profile.insert(QStringLiteral("username"), QStringLiteral("<img src=x>"));
        profile.insert(QStringLiteral("nickname"), QStringLiteral("<i>n</i>"));
        QVERIFY(inProfile(
            p.alice.client,
            [&](View v) {
                Q_EMIT p.alice.client.profileLoaded(profileWith(profile));
                QCOMPARE(v.presence(), shown);
                QCOMPARE(v.username(), QStringLiteral("@<img src=x>"));
                QCOMPARE(v.field("profileNickname")->text(), QStringLiteral("<i>n</i>"));
                // These labels can carry text from other people. The format is checked because a
                // label left on automatic detection would render such markup.
                for (QLabel* label : v.d->findChildren<QLabel*>())
                    if (label->text() == shown || label->objectName() == u"profileIdentity"
                        || label->objectName() == u"profileFeedback")
                        QCOMPARE(label->textFormat(), Qt::PlainText);
            },
            QStringLiteral("7000000")));
    }

    // A first message to a member of a shared group lands in their request inbox as typed; one
    // of blanks sends nothing.
    void messageRequest()
    {
        People p;
        QVERIFY(p.ready());
        // Bob's client is brought up to date first, since the message is read from his side at the
        // end.
        QVERIFY(FriendPair::sync(p.bob));
        bool accepted = false;
        QVERIFY(inProfile(
            p.alice.client,
            [&](View v) {
                auto* message = v.button("profileMessageRequest");
                QTRY_VERIFY(message->isVisibleTo(v.d));
                // Answers the input dialog with blanks. The click returns once it has closed, and
                // the profile must still be open because nothing was sent.
                answerInput(QStringLiteral("   "));
                message->click();
                QVERIFY(v.d->isVisible());
                QString title;
                whenModal<QInputDialog>([&](QInputDialog* input) {
                    // Title and label are joined with a bar so that one comparison checks both.
                    title = input->windowTitle() + u'|' + input->labelText();
                    input->setTextValue(QStringLiteral(" 你好 "));
                    input->accept();
                });
                message->click();
                QCOMPARE(title, QStringLiteral("向同群成员发消息|第一条消息将进入对方的请求箱"));
                // Taken inside the callback, while the dialog still exists. Sending closes the
                // profile as accepted.
                accepted = !v.d->isVisible() && v.d->result() == QDialog::Accepted;
            },
            p.bob.uid));
        QVERIFY(accepted);
        // The message may reach the inbox some time after it was sent, so the list is requested
        // again about every half second, for up to ten seconds.
        QVERIFY(QTest::qWaitFor([&] {
            p.bob.client.refreshStrangers();
            return QTest::qWaitFor([&] { return p.bob.client.strangerRequests().size() == 1; }, 500);
        }, 10000));
        const QJsonObject row = p.bob.client.strangerRequests().at(0).toObject();
        QCOMPARE(text(row, "uid"), p.alice.uid);
        // The blanks around the text arrive too: they matter only for deciding whether there is
        // something to send.
        QCOMPARE(text(row, "text"), QStringLiteral(" 你好 "));
    }

    // The friend request goes through the add-friend dialog with the group and the note; the
    // report through the report dialog of the main window the profile was opened over.
    void handsOnRequestsAndReports()
    {
        People p;
        QVERIFY(p.ready());
        // The profile is opened over a child of this window, so the report has to find its way up
        // from there to the main window.
        QMainWindow window;
        QWidget* inner = new QWidget(&window);
        window.setCentralWidget(inner);
        QStringList reported;
        // Records each report as four strings in a row, which the comparison below takes as one
        // list.
        ReportDialog::setWatcher([&](const QString& kind, const QString& target, const QString& from, const QString& id) {
            reported << kind << target << from << id;
        });
        QString searched, note;
        bool accepted = false;
        QVERIFY(inProfile(
            p.alice.client,
            [&](View v) {
                QTRY_VERIFY(v.button("reportProfile")->isEnabled());
                v.button("reportProfile")->click();
                // A report on a user carries the kind and the uid; the last two values stay empty.
                // The profile remains open behind it.
                QCOMPARE(reported, (QStringList{"user", p.bob.uid, "", ""}));
                QVERIFY(v.d->isVisible());

                v.field("profileFriendNote")->setText(QStringLiteral("群里见过"));
                // Queued before the submit click, which opens this dialog and waits for it.
                whenDialog(QStringLiteral("添加好友"), [&](QDialog* find) {
                    searched = find->findChild<QLineEdit*>(QStringLiteral("friendSearch"))->text();
                    note = find->findChild<QLineEdit*>(QStringLiteral("friendNote"))->text();
                    QPushButton* send = find->findChild<QPushButton*>(QStringLiteral("submitFriend"));
                    // The send button becomes usable after the search for the uid has found Bob,
                    // and it disappears once the request has gone out.
                    QTRY_VERIFY(send->isVisible() && send->isEnabled());
                    send->click();
                    QTRY_VERIFY(!send->isVisible());
                    // Closes the search by rejecting it, yet the profile below still ends as
                    // accepted.
                    find->reject();
                });
                v.submit()->click();
                accepted = !v.d->isVisible() && v.d->result() == QDialog::Accepted;
            },
            p.bob.uid, p.gid, true, inner));
        QCOMPARE(searched, p.bob.uid);
        QCOMPARE(note, QStringLiteral("群里见过"));
        QVERIFY(accepted);
        // Looks at what the client sent to the server, since the source and the group are not
        // visible in either dialog.
        const QList<QJsonObject> requests = p.server.hooks().requests(QStringLiteral("request"));
        QVERIFY(!requests.isEmpty());
        const QJsonObject sent = requests.last();
        // Follows from the group id given when the profile was opened: it becomes the context, and
        // the source says "group".
        QCOMPARE(text(sent, "source"), QStringLiteral("group"));
        QCOMPARE(text(sent, "context"), p.gid);
    }

    void signingOutCloses()
    {
        People p;
        QVERIFY(p.ready());
        bool closed = false;
        QVERIFY(inProfile(p.alice.client, [&](View v) {
            QTRY_COMPARE(v.username(), QStringLiteral("@alice"));
            p.alice.client.logout();
            // Read before inProfile would close a dialog left open, so a true value means the
            // sign-out itself closed it, as a rejection.
            closed = !v.d->isVisible() && v.d->result() == QDialog::Rejected;
        }));
        QVERIFY(closed);
        // Once signed out, the call returns without opening a dialog, so the callback never runs
        // and inProfile gives false.
        QVERIFY(!inProfile(p.alice.client, [](View) {}));
    }
};

QTEST_MAIN(TestProfileDialog)
#include "tst_profiledialog.moc"
