/*
 * Takes the sign-in page through saving a password in the credential vault, unlocking it later and
 * deleting it, and checks when the record must stay or go. page() registers "alice" on a local
 * test server, SavedCredentials drives the form, and Chooser answers the modal unlock dialog from
 * a timer, because the click that opens it returns after it closes. Most tests run
 * signInKeeping(), then signOutAndType(), then act on the saved record. The vault derives its keys
 * in the background, so tests wait for its signals or for derivationsRunning() to reach zero.
 */
#include "account/credentialvault.h"
#include "app/accountpage.h"
#include "app/unlock.h"
#include "core/chatclient.h"
#include "tests/support/accounts.h"
#include "tests/support/clientrequests.h"
#include "tests/support/modal.h"
#include "tests/support/settle.h"
#include "tests/support/signinpage.h"
#include "tests/support/testserver.h"
#include "tests/support/uisettings.h"

#include <QCheckBox>
#include <QDialog>
#include <QMessageBox>
#include <QtTest>

namespace {

const QString kPassword = Accounts::kPassword;
// Differs from the account password, so mixing up the two would show as a failed unlock or
// sign-in.
const QString kUnlock = QStringLiteral("local unlock 12345");

// Answers every unlock chooser that opens while it lives: types `secret` into the shown fields
// and confirms, or cancels when `secret` is null. Other dialogs are left to their own handlers.
class Chooser {
public:
    // Null and empty differ here: a null secret cancels the dialog, an empty one would confirm it
    // with nothing typed.
    explicit Chooser(QString secret)
        : m_secret(std::move(secret))
    {
        m_watch.setInterval(5);
        // The timer also fires inside the nested event loop of a modal dialog. It is a member, so
        // the polling ends with this object and no later dialog is answered.
        QObject::connect(&m_watch, &QTimer::timeout, [this] { answer(); });
        m_watch.start();
    }
    // Dialogs answered so far. A value of 0 shows that none came up while this object lived.
    int seen = 0;

private:
    void answer()
    {
        // Null when no dialog is open. The name check leaves message boxes alone, and the
        // visibility check skips a dialog that is already closed.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("credentialPrompt") || !dialog->isVisible())
            return;
        ++seen;
        if (m_secret.isNull()) {
            dialog->reject();
            return;
        }
        // Both fields must exist in the dialog, but a hidden one is skipped, so the same code
        // serves saving and unlocking.
        for (const char* name : {"localUnlockPassword", "repeatUnlockPassword"}) {
            auto* field = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
            if (field->isVisible())
                QTest::keyClicks(field, m_secret);
        }
        dialog->accept();
    }

    QString m_secret;
    QTimer m_watch;
};

// Test view of one page, built as s{*p}. The vault is looked up through p, so p has to stay the
// first member, and the page must outlive this object.
struct SavedCredentials {
    SignInPage& p;
    CredentialVault* vault = p.page->findChild<CredentialVault*>();

    QCheckBox* keep() const { return p.widget<QCheckBox>("retainCredential"); }
    // isVisibleTo() tells whether the buttons would show if the page did, so the answer holds even
    // when the page itself is not on screen.
    bool buttonsShown() const
    {
        return p.button("unlockCredential")->isVisibleTo(p.page.get())
            && p.button("deleteCredential")->isVisibleTo(p.page.get());
    }
    // Records belong to a server and an account together; the account may be given as the typed
    // name or as the uid.
    QStringList methods(const QString& account) const { return vault->methods(p.page->destination(), account); }
    // Counts what reached the server, which works because init() turns recording on.
    int logins(TestServer& server) const { return int(server.hooks().requests(QStringLiteral("login")).size()); }

    bool signedIn() const
    {
        // Ends on success or on failure, so a refused sign-in does not use up the 10 seconds; the
        // second condition tells the two apart.
        return QTest::qWaitFor([&] { return !p.client.uid().isEmpty() || !p.failed.isEmpty(); }, 10000)
            && !p.client.uid().isEmpty();
    }
    // Signs "alice" in from the form with the keep box checked; true once the vault stored it.
    bool signInKeeping()
    {
        // Created before the click, so a record stored while the sign-in is still being waited for
        // is counted.
        QSignalSpy stored(vault, &CredentialVault::stored);
        p.type(QStringLiteral("alice"), kPassword);
        keep()->setChecked(true);
        // Has to be alive before the click, which blocks until the dialog is answered.
        Chooser chooser(kUnlock);
        p.button("loginButton")->click();
        // The count is looked at first: wait() reacts to new signals alone and would time out if
        // the record were already stored.
        return signedIn() && (stored.count() > 0 || stored.wait(20000));
    }
    // Back on the signed-out form with the saved name typed, as after a restart.
    void signOutAndType()
    {
        p.client.logout();
        QTRY_VERIFY(p.client.uid().isEmpty());
        // No main window is here to report the sign-out, so the page is told directly.
        p.page->signedOut();
        // Cleared first because setText() with unchanged text emits no textChanged, and the page
        // would then not look for the record again.
        p.field("identity")->clear();
        p.field("identity")->setText(QStringLiteral("alice"));
    }
    // False when a derivation is still running after 20 seconds.
    bool settled() const
    {
        return QTest::qWaitFor([] { return CredentialVault::derivationsRunning() == 0; }, 20000);
    }
};

}

class TestSavedCredentials : public QObject {
    Q_OBJECT

    std::unique_ptr<TempSettings> settings;
    std::unique_ptr<TestServer> server;
    QString uid;
    // Read once, when the test object is built and before any test swaps the function, so init()
    // and cleanup() can restore the real one.
    std::function<bool(const CredentialVault&, const QString&)> production = Unlock::available;

    // A signed-out page on the test server whose "alice" is registered with this page's device.
    std::unique_ptr<SignInPage> page()
    {
        auto p = std::make_unique<SignInPage>(*server);
        // Without a confirmed server nobody is registered and uid is not set; the tests notice
        // through uid or a failed sign-in.
        if (p->confirmServer())
            uid = Accounts::registerUser(*server, p->client, QStringLiteral("alice"));
        return p;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
        QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
    }
    void init()
    {
        settings = std::make_unique<TempSettings>();
        server = std::make_unique<TestServer>();
        QVERIFY(server->ok());
        server->hooks().setRecording(true);
        Unlock::available = production;
    }
    // A derivation may outlive the test that began it, so it gets time to end before the server
    // and settings are removed. The result is ignored: after 20 seconds cleanup goes on
    // regardless.
    void cleanup()
    {
        (void)QTest::qWaitFor([] { return CredentialVault::derivationsRunning() == 0; }, 20000);
        server.reset();
        settings.reset();
        Unlock::available = production;
    }

    void uncheckedBoxStagesNothing()
    {
        auto p = page();
        QVERIFY(!uid.isEmpty());
        SavedCredentials s{*p};
        // Present although no dialog is expected: one that opened by mistake would be answered and
        // counted instead of blocking the test.
        Chooser chooser(kUnlock);
        p->type(QStringLiteral("alice"), kPassword);
        p->button("loginButton")->click();
        QVERIFY(s.signedIn());
        runPosted();
        QCOMPARE(chooser.seen, 0);
        QVERIFY(s.methods(QStringLiteral("alice")).isEmpty());
        // Checked under the uid as well, since a record can be found by either name.
        QVERIFY(s.methods(uid).isEmpty());
    }

    void cancelledChooserSignsNothingIn()
    {
        auto p = page();
        SavedCredentials s{*p};
        p->type(QStringLiteral("alice"), kPassword);
        s.keep()->setChecked(true);
        // Braces are needed: with parentheses the line would declare a function. The null string
        // makes the chooser cancel.
        Chooser chooser{QString()};
        p->button("loginButton")->click();
        // Can be read right after the click, because the dialog was opened and cancelled inside
        // it.
        QCOMPARE(p->status(), QStringLiteral("未保存凭据，可取消勾选后手动登录。"));
        QVERIFY(!p->busy());
        // The chooser comes before the request, so cancelling leaves the server without a login.
        QCOMPARE(s.logins(*server), 0);
        QVERIFY(p->client.uid().isEmpty());
    }

    // The whole road as a user takes it: save at sign-in, come back signed out, unlock, signed in.
    void savedAtSignInAndUnlockedLater()
    {
        auto p = page();
        SavedCredentials s{*p};
        QVERIFY(s.signInKeeping());
        QCOMPARE(p->client.uid(), uid);
        QCOMPARE(s.methods(QStringLiteral("alice")), QStringList{QStringLiteral("password")});
        QCOMPARE(s.methods(uid), QStringList{QStringLiteral("password")});
        // The box clears itself after saving, so keeping a password has to be chosen anew next
        // time.
        QVERIFY(!s.keep()->isChecked());

        s.signOutAndType();
        QVERIFY(s.buttonsShown());
        Chooser chooser(kUnlock);
        p->button("unlockCredential")->click();
        QCOMPARE(chooser.seen, 1);
        // The dialog is closed by now but the vault is still deriving the key, so the page shows
        // the step in between.
        QCOMPARE(p->status(), QStringLiteral("正在验证本机身份…"));
        QVERIFY(s.signedIn());
        QCOMPARE(p->client.uid(), uid);
        // The sign-in used the name as typed and the password the vault gave back.
        const QJsonObject login = server->hooks().requests(QStringLiteral("login")).last();
        QCOMPARE(login.value(QStringLiteral("password")).toString(), kPassword);
        // The unlocked password must not be left in the visible field.
        QVERIFY(p->field("password")->text().isEmpty());
    }

    void editingTheIdentityFollowsTheRecord()
    {
        auto p = page();
        SavedCredentials s{*p};
        QVERIFY(s.signInKeeping());
        s.signOutAndType();
        QVERIFY(s.buttonsShown());
        s.keep()->setChecked(true);
        p->field("identity")->setText(QStringLiteral("alicia"));
        // Consent to keep a password belongs to the name it was given for, so another name takes
        // the tick away.
        QVERIFY(!s.keep()->isChecked());
        QVERIFY(!s.buttonsShown());
        // Surrounding spaces do not count: "  alice " finds the record of "alice".
        p->field("identity")->setText(QStringLiteral("  alice "));
        QVERIFY(s.buttonsShown());
        // The record is found by the uid as well.
        p->field("identity")->setText(uid);
        QVERIFY(s.buttonsShown());
    }

    void wrongUnlockSecretKeepsTheRecord()
    {
        auto p = page();
        SavedCredentials s{*p};
        QVERIFY(s.signInKeeping());
        s.signOutAndType();
        QSignalSpy failed(s.vault, &CredentialVault::failed);
        Chooser chooser(QStringLiteral("not the unlock password"));
        p->button("unlockCredential")->click();
        QVERIFY(failed.wait(20000));
        // The page shows the vault's own message unchanged.
        QCOMPARE(p->status(), failed.first().at(0).toString());
        QVERIFY(!p->busy());
        QVERIFY(p->client.uid().isEmpty());
        // The record survives a wrong secret, so the user can try again.
        QVERIFY(s.buttonsShown());
    }

    // Three things that can happen between confirming the dialog and the vault's answer, each
    // making that answer out of date.
    void lateUnlockStartsNothing_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("identity edited") << QStringLiteral("identity");
        QTest::newRow("server edited") << QStringLiteral("server");
        QTest::newRow("signed in another way") << QStringLiteral("signed in");
    }
    void lateUnlockStartsNothing()
    {
        QFETCH(QString, meanwhile);
        auto p = page();
        SavedCredentials s{*p};
        QVERIFY(s.signInKeeping());
        s.signOutAndType();
        // Taken before the unlock, so any login beyond this number comes from the steps below.
        const int before = s.logins(*server);
        Chooser chooser(kUnlock);
        p->button("unlockCredential")->click();
        QCOMPARE(p->status(), QStringLiteral("正在验证本机身份…"));
        if (meanwhile == QLatin1String("identity"))
            p->field("identity")->setText(QStringLiteral("alice2"));
        else if (meanwhile == QLatin1String("server"))
            p->field("serverHost")->setText(QStringLiteral("localhost"));
        else
            QVERIFY(Accounts::signIn(p->client, QStringLiteral("username:alice")));
        const int afterMeanwhile = s.logins(*server);
        // Lets the real answer arrive first, so what is checked afterwards covers both it and the
        // one sent by hand.
        QVERIFY(s.settled());
        // Even an answer that still arrives (the vault's own late delivery) starts nothing.
        ClientRequests began(p->client);
        Q_EMIT s.vault->unlocked(QStringLiteral("alice"), kPassword);
        runPosted();
        // Counts requests begun by the client since the line above, which catches one that has not
        // reached the server yet; the next check covers those that have.
        QCOMPARE(began.begun(QStringLiteral("login")), 0);
        QCOMPARE(s.logins(*server), afterMeanwhile);
        // How many "login" requests the other sign-in takes is its own affair (a device sign-in
        // may take two); what matters here is that the late answer adds none.
        if (meanwhile == QLatin1String("signed in"))
            QVERIFY(afterMeanwhile > before);
        else
            QCOMPARE(afterMeanwhile, before);
        QVERIFY(!p->busy());
    }

    void noAvailableMethodOpensNoChooser()
    {
        auto p = page();
        SavedCredentials s{*p};
        QVERIFY(s.signInKeeping());
        s.signOutAndType();
        // Makes the method unavailable while the record stays in the vault. cleanup() puts the
        // real function back.
        Unlock::available = [](const CredentialVault&, const QString&) { return false; };
        Chooser chooser(kUnlock);
        p->button("unlockCredential")->click();
        runPosted();
        QCOMPARE(chooser.seen, 0);
        QCOMPARE(p->status(), QStringLiteral("本机验证方式暂不可用，请手动输入账号密码。"));
        // The record is merely unusable for now, so it must not be deleted.
        QVERIFY(s.buttonsShown());
    }

    void rejectedSavedPasswordDeletesTheRecord()
    {
        auto p = page();
        SavedCredentials s{*p};
        QVERIFY(s.signInKeeping());
        s.signOutAndType();
        // As after a password change made on another device.
        server->hooks().setReply(QStringLiteral("login"), {{QStringLiteral("ok"), false},
                                                          {QStringLiteral("error"), QStringLiteral("invalid_credentials")}});
        Chooser chooser(kUnlock);
        p->button("unlockCredential")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!p->failed.isEmpty(), 20000);
        // A saved password the server refuses is of no more use, so the record goes, under the
        // name and under the uid.
        QVERIFY(s.methods(QStringLiteral("alice")).isEmpty());
        QVERIFY(s.methods(uid).isEmpty());
        QVERIFY(!s.buttonsShown());
        QVERIFY(!p->busy());
        QCOMPARE(p->status(), p->failed.last().at(0).toString());
    }

    // The counterpart of the test before: the refused password came from the keyboard and says
    // nothing about the saved one.
    void aTypedWrongPasswordLeavesTheRecord()
    {
        auto p = page();
        SavedCredentials s{*p};
        QVERIFY(s.signInKeeping());
        s.signOutAndType();
        p->field("password")->setText(QStringLiteral("typed wrong"));
        p->button("loginButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!p->failed.isEmpty(), 10000);
        // Still listed after the refusal, so the saved password can be used for the next attempt.
        QCOMPARE(s.methods(QStringLiteral("alice")), QStringList{QStringLiteral("password")});
        QVERIFY(s.buttonsShown());
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QString>("status");
        QTest::newRow("yes") << true << QMessageBox::Yes << QStringLiteral("本机登录凭据已删除。");
        QTest::newRow("cancel") << true << QMessageBox::Cancel << QString();
        // Confirming with no record leaves the status empty, since nothing was deleted.
        QTest::newRow("nothing saved") << false << QMessageBox::Yes << QString();
    }
    void deleteAsksFirst()
    {
        QFETCH(bool, saved);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QString, status);
        auto p = page();
        SavedCredentials s{*p};
        if (saved) {
            QVERIFY(s.signInKeeping());
            s.signOutAndType();
        } else {
            // A name with markup in it shows whether the box displays tags literally, as the
            // plain-text check below demands.
            p->field("identity")->setText(QStringLiteral("<b>alice</b>"));
        }
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::StandardButton preset = QMessageBox::NoButton;
        // Registered before the click, which blocks while the box is open. The values are copied
        // out because the box may be gone when the click returns.
        whenModal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            format = box->textFormat();
            preset = box->standardButton(box->defaultButton());
            box->button(answer)->click();
        });
        p->button("deleteCredential")->click();
        const QString shownName = p->field("identity")->text();
        QCOMPARE(text, QStringLiteral("删除此服务器上账号 %1 的本机登录凭据？").arg(shownName));
        QCOMPARE(format, Qt::PlainText);
        // Cancel is the preset button, so pressing Enter by reflex deletes nothing.
        QCOMPARE(preset, QMessageBox::Cancel);
        QCOMPARE(p->status(), status);
        // True for the "cancel" row alone. With "yes" the record was deleted, and with "nothing
        // saved" there was none, so both expect no methods and hidden buttons.
        const bool kept = saved && answer == QMessageBox::Cancel;
        QCOMPARE(!s.methods(QStringLiteral("alice")).isEmpty(), kept);
        QCOMPARE(s.buttonsShown(), kept);
    }

    void passwordChangeRevokesTheSavedPassword()
    {
        auto p = page();
        SavedCredentials s{*p};
        QVERIFY(s.signInKeeping());
        // The sign-in still has work under way after the uid appears; the password change waits
        // until that is over.
        QVERIFY(Accounts::settleSignIn(p->client, p->failed));
        QSignalSpy revoked(&p->client, &ChatClient::savedCredentialRevoked);
        p->client.changePassword(kPassword, QStringLiteral("a new password 2026"));
        // A successful change signs the client out by itself, so the empty uid marks its end.
        QTRY_VERIFY_WITH_TIMEOUT(p->client.uid().isEmpty(), 10000);
        QCOMPARE(revoked.count(), 1);
        // The old password no longer fits the account, so its record must be gone under both
        // names.
        QVERIFY(s.methods(uid).isEmpty());
        QVERIFY(s.methods(QStringLiteral("alice")).isEmpty());
    }
};

QTEST_MAIN(TestSavedCredentials)
#include "tst_savedcredentials.moc"
