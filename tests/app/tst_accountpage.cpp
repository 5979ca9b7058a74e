/*
 * Drives the sign-in page through its widgets, found by object name, against a server started for
 * each test. A typical test confirms the server, prepares an account, fills in the fields, clicks,
 * checks the busy state and status text at once, and then polls until the reply has arrived.
 * Server hooks delay, replace or count requests, while p.access puts the client into states
 * without a server exchange. Modal prompts block the click that opens them, so their answers are
 * queued before that click.
 */
#include "account/verifylink.h"
#include "app/accountpage.h"
#include "app/mainwindow.h"
#include "core/chatclient.h"
#include "tests/support/accounts.h"
#include "tests/support/clientrequests.h"
#include "tests/support/modal.h"
#include "tests/support/signinpage.h"
#include "tests/support/testserver.h"
#include "tests/support/uisettings.h"
#include "screens/qrcodes.h"

#include <QCheckBox>
#include <QStackedWidget>
#include <QDialog>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QToolButton>
#include <QtTest>

namespace {

const QString kPassword = Accounts::kPassword;

// findChild() searches all descendants and gives null while there is no such dialog, so tests can
// poll this until it appears. It also ties the dialog to the page as its parent.
QDialog* recoveryDialog(const SignInPage& p)
{
    return p.page->findChild<QDialog*>(QStringLiteral("accountRecoveryKey"));
}

// Waits for either outcome, so a refused sign-in returns false at once instead of using up the ten
// seconds. Clients must be signed out before the attempt, as an existing uid would end the wait
// immediately.
bool signedIn(const SignInPage& p)
{
    return QTest::qWaitFor([&] { return !p.client.uid().isEmpty() || !p.failed.isEmpty(); }, 10000)
        && !p.client.uid().isEmpty();
}

}

class TestAccountPage : public QObject {
    Q_OBJECT

    std::unique_ptr<TempSettings> settings;
    // Created anew in init() and dropped in cleanup(), so no account or setting passes from one
    // test to the next. Pages and clients are locals of the test functions and are therefore gone
    // before the server is reset.
    std::unique_ptr<TestServer> server;

private Q_SLOTS:
    void initTestCase()
    {
        // Qt derives the default place of QSettings from these two names, so they are set once,
        // before init() first prepares the settings.
        QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
        QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
    }
    void init()
    {
        settings = std::make_unique<TempSettings>();
        server = std::make_unique<TestServer>();
        QVERIFY(server->ok());
        // Several tests count requests or read their fields afterwards, so recording starts before
        // any client connects.
        server->hooks().setRecording(true);
    }
    void cleanup()
    {
        server.reset();
        settings.reset();
    }

    void formStartsIdleWithPanelsClosed()
    {
        SignInPage p(*server);
        // isVisibleTo() tells whether the widget would be visible if the page were shown.
        // isVisible() would be false for everything on a page not on screen, and these checks
        // would prove nothing.
        QVERIFY(!p.widget("loginOptionsPanel")->isVisibleTo(p.page.get()));
        QVERIFY(!p.widget("connectionSettings")->isVisibleTo(p.page.get()));
        QVERIFY(!p.button("pairingCode")->isVisibleTo(p.page.get()));
        QVERIFY(!p.field("enrollmentKey")->isVisibleTo(p.page.get()));
        QCOMPARE(p.field("password")->echoMode(), QLineEdit::Password);
        QCOMPARE(p.widget<QLabel>("authStatus")->textFormat(), Qt::PlainText);

        auto* options = p.widget<QToolButton>("loginOptions");
        options->click();
        QVERIFY(p.widget("loginOptionsPanel")->isVisibleTo(p.page.get()));
        QCOMPARE(options->arrowType(), Qt::DownArrow);
        p.widget<QToolButton>("connectionToggle")->click();
        QVERIFY(p.widget("connectionSettings")->isVisibleTo(p.page.get()));
        // Closing the outer panel is done with the connection settings still open, so the arrow
        // and the panel must follow the button whatever is open inside.
        options->click();
        QCOMPARE(options->arrowType(), Qt::RightArrow);
        QVERIFY(!p.widget("loginOptionsPanel")->isVisibleTo(p.page.get()));
    }

    // Registration shows the code masked; Close keeps it pending (it comes back at the next
    // sign-in), the account ending closes the dialog, and only "saved" lets the seed go.
    void recoveryKeyDialogFollowsTheAccount()
    {
        SignInPage p(*server);
        QVERIFY(p.confirmServer());
        p.type(QStringLiteral("alice"), kPassword);
        p.button("registerButton")->click();
        // Status and busy state are read without waiting: the page must set both before the click
        // returns.
        QCOMPARE(p.status(), QStringLiteral("正在注册…"));
        QVERIFY(p.busy());
        QTRY_VERIFY_WITH_TIMEOUT(recoveryDialog(p) != nullptr, 15000);
        QVERIFY(!p.client.uid().isEmpty());
        QVERIFY(!p.busy());
        // The password leaves the field as soon as the account exists, so every later sign-in in
        // this test has to type it again.
        QVERIFY(p.field("password")->text().isEmpty());

        // A QPointer turns null when the dialog is deleted, so the waits below check that it is
        // destroyed and not merely hidden.
        QPointer<QDialog> dialog = recoveryDialog(p);
        QVERIFY(!dialog->isModal());
        auto* code = dialog->findChild<QLineEdit*>(QStringLiteral("recoveryCode"));
        QVERIFY(code->text().startsWith(QStringLiteral("ZDR1-")));
        QCOMPARE(code->echoMode(), QLineEdit::Password);
        // The button is found by its caption, which changes with the click. The pointer is kept,
        // so the same button can be checked under its new caption.
        QPushButton* toggle = nullptr;
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("显示密钥"))
                toggle = b;
        QVERIFY(toggle);
        toggle->click();
        QCOMPARE(code->echoMode(), QLineEdit::Normal);
        QCOMPARE(toggle->text(), QStringLiteral("隐藏密钥"));
        toggle->click();
        QCOMPARE(code->echoMode(), QLineEdit::Password);
        // The whole key fits the field, and copying it says so.
        QVERIFY(code->width() > code->fontMetrics().horizontalAdvance(code->text()));
        dialog->findChild<QPushButton*>(QStringLiteral("copyRecoveryCode"))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), code->text());
        QVERIFY(!dialog->findChild<QLabel*>(QStringLiteral("recoveryCodeCopied"))->text().isEmpty());

        // The path is read while the key is pending and reused to the end: the file must outlive
        // Close and both sign-outs, and disappear only after "saved".
        const QString seedFile = p.access.pendingRecoveryFile();
        QVERIFY(QFile::exists(seedFile));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
        QTRY_VERIFY(dialog.isNull());
        QVERIFY(QFile::exists(seedFile));

        // Still pending: the next sign-in shows it again, and signing out closes it.
        p.client.logout();
        p.type(QStringLiteral("alice"), kPassword);
        p.button("loginButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(recoveryDialog(p) != nullptr, 15000);
        dialog = recoveryDialog(p);
        // Nobody answers the dialog here; the end of the session alone must close it, and that
        // must not count as having saved the key.
        p.client.logout();
        QTRY_VERIFY(dialog.isNull());
        QVERIFY(QFile::exists(seedFile));

        p.type(QStringLiteral("alice"), kPassword);
        p.button("loginButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(recoveryDialog(p) != nullptr, 15000);
        dialog = recoveryDialog(p);
        dialog->findChild<QPushButton*>(QStringLiteral("recoveryKeySaved"))->click();
        QTRY_VERIFY(dialog.isNull());
        QVERIFY(!QFile::exists(seedFile));
        // Confirming the key ends only the reminder, not the session.
        QVERIFY(!p.client.uid().isEmpty());
    }

    void signsInWithUserName_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::newRow("plain name") << QStringLiteral("alice");
        QTest::newRow("with at sign") << QStringLiteral("@alice");
        // The page has to strip the blanks before the at sign, or "  @alice " would not begin with
        // "@" and would name no account.
        QTest::newRow("blanks around") << QStringLiteral("  @alice ");
    }
    void signsInWithUserName()
    {
        QFETCH(QString, identity);
        SignInPage p(*server);
        QVERIFY(p.confirmServer()); // the device identity is kept per server
        const QString uid = Accounts::registerUser(*server, p.client, QStringLiteral("alice"));
        QVERIFY(!uid.isEmpty());
        p.type(identity, kPassword);
        p.button("loginButton")->click();
        QCOMPARE(p.status(), QStringLiteral("正在登录…"));
        QVERIFY(signedIn(p));
        // The same uid shows that the typed name led to the registered account, not merely to a
        // successful sign-in.
        QCOMPARE(p.client.uid(), uid);
        QVERIFY(p.status().isEmpty());
        QVERIFY(p.field("password")->text().isEmpty());
        QVERIFY(!p.busy());
    }

    // In the window: a failure lands on the page, a sign-in replaces it by the chat view, and the
    // end of the session brings back an idle page.
    void signingInReplacesThePageWithTheChat()
    {
        // Declared before the window and so destroyed after it: the profile stays in place for as
        // long as the window can use it.
        TempProfile profile;
        qputenv("ZENDRA_SERVER_HOST", server->host().toUtf8());
        qputenv("ZENDRA_SERVER_PORT", QByteArray::number(server->port()));
        qputenv("ZENDRA_CA_FILE", server->caFile().toUtf8());
        MainWindow window;
        // The window must have read the variables in its constructor. They are removed right away
        // so that they do not reach later tests in this process.
        qunsetenv("ZENDRA_SERVER_HOST");
        qunsetenv("ZENDRA_SERVER_PORT");
        qunsetenv("ZENDRA_CA_FILE");
        AccountPage& page = window.signInPage();
        auto* pages = qobject_cast<QStackedWidget*>(window.centralWidget());
        auto* status = page.findChild<QLabel*>(QStringLiteral("authStatus"));
        auto* identity = page.findChild<QLineEdit*>(QStringLiteral("identity"));
        auto* password = page.findChild<QLineEdit*>(QStringLiteral("password"));
        auto* card = page.findChild<QGroupBox*>(QStringLiteral("accountCard"));
        // Queued first, because configure() asks its question in a message box and returns only
        // once that is answered.
        answerMessageBox(QStringLiteral("切换服务器"));
        QVERIFY(page.configure());
        QVERIFY(!Accounts::registerUser(*server, window.chatClient(), QStringLiteral("alice")).isEmpty());

        identity->setText(QStringLiteral("@alice"));
        password->setText(QStringLiteral("wrong password"));
        page.submit(false);
        // An enabled card marks the end of the attempt. This relies on submit() having disabled it
        // before returning; otherwise the wait would end at once, before the server had replied.
        QTRY_VERIFY_WITH_TIMEOUT(card->isEnabled(), 10000);
        QVERIFY(!status->text().isEmpty());
        QCOMPARE(pages->currentIndex(), 0);

        password->setText(kPassword);
        page.submit(false);
        // Index 0 of the stack is the sign-in page and index 1 the chat view. The failure above
        // had to stay on 0.
        QTRY_COMPARE_WITH_TIMEOUT(pages->currentIndex(), 1, 10000);
        QVERIFY(password->text().isEmpty());

        window.chatClient().logout();
        QTRY_COMPARE(pages->currentIndex(), 0);
        QVERIFY(card->isEnabled());
        QVERIFY(status->text().isEmpty());
    }

    void wrongPasswordShowsTheServersSentence()
    {
        SignInPage p(*server);
        QVERIFY(p.confirmServer()); // the device identity is kept per server
        QVERIFY(!Accounts::registerUser(*server, p.client, QStringLiteral("alice")).isEmpty());
        p.type(QStringLiteral("alice"), QStringLiteral("not the password"));
        p.button("loginButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!p.failed.isEmpty(), 10000);
        // The first argument of the failure signal must appear unchanged. The next check is needed
        // because two empty texts would be equal as well.
        QCOMPARE(p.status(), p.failed.last().at(0).toString());
        QVERIFY(!p.status().isEmpty());
        QVERIFY(!p.busy());
        QVERIFY(p.client.uid().isEmpty());
    }

    // While a sign-in runs the card is busy: neither the return key nor a second submit sends.
    void returnKeyDuringSignInStartsNothing()
    {
        SignInPage p(*server);
        QVERIFY(p.confirmServer()); // the device identity is kept per server
        QVERIFY(!Accounts::registerUser(*server, p.client, QStringLiteral("alice")).isEmpty());
        // Holds back the reply so that the second key press and the direct call below surely fall
        // within the running sign-in.
        server->hooks().setDelay(QStringLiteral("login"), 400);
        p.type(QStringLiteral("alice"), kPassword);
        QTest::keyClick(p.field("password"), Qt::Key_Return);
        QVERIFY(p.busy());
        QTest::keyClick(p.field("password"), Qt::Key_Return);
        // A direct call bypasses the disabled card, so submit() itself has to refuse while a
        // request is running.
        p.page->submit(false);
        QVERIFY(signedIn(p));
        // Counted after the sign-in has finished, when a second request would have had time to
        // reach the server.
        QCOMPARE(server->hooks().requests(QStringLiteral("login")).size(), 1);
    }

    void blankInput_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("sent");
        QTest::newRow("identity of blanks") << QStringLiteral("   ") << kPassword << false;
        QTest::newRow("no password") << QStringLiteral("alice") << QString() << false;
        // Blanks are trimmed from the identity but belong to a password: three blanks are a
        // password of three characters and must be sent as typed.
        QTest::newRow("password of blanks") << QStringLiteral("alice") << QStringLiteral("   ") << true;
    }
    void blankInput()
    {
        QFETCH(QString, identity);
        QFETCH(QString, password);
        QFETCH(bool, sent);
        SignInPage p(*server);
        QVERIFY(p.confirmServer());
        // Starts counting before the click. A refusal happens within the click itself, so the zero
        // below can be checked without waiting.
        ClientRequests began(p.client);
        p.type(identity, password);
        p.button("loginButton")->click();
        if (!sent) {
            QCOMPARE(p.status(), QStringLiteral("请输入账号和密码。"));
            QVERIFY(!p.busy());
            QCOMPARE(began.begun(QStringLiteral("login")), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(server->hooks().requests(QStringLiteral("login")).size(), 1, 10000);
        QCOMPARE(server->hooks().requests(QStringLiteral("login")).first().value(QStringLiteral("password")).toString(),
                 password);
    }

    // A second device asks to join; the first device rejects one request and approves the next.
    void addingThisDeviceWaitsForTheTrustedDevice()
    {
        TempProfile firstProfile;
        ChatClient trusted;
        // This client plays the device already signed in, and stays signed in to see and answer
        // the requests.
        server->configure(trusted);
        QVERIFY(!Accounts::signUp(*server, trusted, QStringLiteral("alice")).isEmpty());

        SignInPage p(*server);
        QVERIFY(p.confirmServer());
        // Runs one whole request and leaves exactly one entry in the trusted client's list. The
        // password is typed on each run because the page clears it once the request is made.
        const auto ask = [&] {
            p.type(QStringLiteral("alice"), kPassword);
            p.button("enrollDevice")->click();
            QTRY_COMPARE_WITH_TIMEOUT(p.status(), QStringLiteral("请在已登录设备上核对本次申请。"), 10000);
            QVERIFY(!p.busy());
            QVERIFY(p.field("password")->text().isEmpty());
            QVERIFY(!p.field("enrollmentKey")->isVisibleTo(p.page.get()));
            QVERIFY(p.button("pairingCode")->isVisibleTo(p.page.get()));
            QCOMPARE(p.button("pairingCode")->text(), QStringLiteral("查看登录申请"));
            // The trusted client is told to fetch its list here, so the test does not depend on
            // when it would learn of the request by itself.
            trusted.refreshLoginRequests();
            QTRY_COMPARE_WITH_TIMEOUT(trusted.loginRequests().size(), 1, 10000);
        };
        // Takes the first entry, so it may be called only after ask() has waited for the list to
        // hold one.
        const auto requestId = [&] {
            return trusted.loginRequests().first().toObject().value(QStringLiteral("requestId")).toString();
        };

        ask();
        trusted.rejectLoginRequest(requestId());
        QTRY_COMPARE_WITH_TIMEOUT(p.status(), QStringLiteral("登录申请已被拒绝。"), 10000);
        QVERIFY(!p.button("pairingCode")->isVisibleTo(p.page.get()));
        QVERIFY(p.client.uid().isEmpty());

        // Without this wait, the rejected request could satisfy the size check in the second
        // ask(), and requestId() would then return the old ID for approval.
        QTRY_VERIFY_WITH_TIMEOUT(trusted.loginRequests().isEmpty(), 10000);
        ask();
        trusted.approveLoginRequest(requestId());
        // Approval alone completes the sign-in: the page needs neither another click nor the
        // password, which ask() found already cleared.
        QTRY_VERIFY_WITH_TIMEOUT(!p.client.uid().isEmpty(), 15000);
        QVERIFY(!p.busy());
        QVERIFY(!p.button("pairingCode")->isVisibleTo(p.page.get()));
    }

    // The page cuts the name to 64 characters before the client filters it (to 24 letters): here
    // only characters past the 64th are letters, so the cut leaves the client nothing to keep.
    void deviceNameIsCutTo64Characters()
    {
        const auto previous = AccountPage::machineName;
        // 80 characters: 64 "!" and then 16 "b". Cut at 64, only "!" remains and the filter leaves
        // nothing, so "linux" is sent. Without the cut all 16 letters would pass, being fewer than
        // 24, and the name would be "bbbbbbbbbbbbbbbb".
        AccountPage::machineName = []() -> QString { return QString(64, u'!') + QString(16, u'b'); };
        SignInPage p(*server);
        TempProfile firstProfile;
        ChatClient trusted;
        server->configure(trusted);
        QVERIFY(!Accounts::signUp(*server, trusted, QStringLiteral("alice")).isEmpty());
        QVERIFY(p.confirmServer());
        p.type(QStringLiteral("alice"), kPassword);
        p.button("enrollDevice")->click();
        // The trusted device's own sign-in sent the first one.
        QTRY_COMPARE_WITH_TIMEOUT(server->hooks().requests(QStringLiteral("device_prove")).size(), 2, 10000);
        // machineName is static and outlives the test, so the old value returns as soon as the
        // request with the long name has been received.
        AccountPage::machineName = previous;
        QCOMPARE(server->hooks().requests(QStringLiteral("device_prove")).last().value(QStringLiteral("deviceName")),
                 QJsonValue(QStringLiteral("linux")));
    }

    void pendingLoginStatus_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("button");
        QTest::addColumn<QString>("text");
        const QString unchanged = QStringLiteral("unchanged");
        // Only "pending" keeps the button. The marker text shows which states write a status:
        // approved, revoked and no login at all must leave it alone.
        QTest::newRow("pending") << QStringLiteral("pending") << true << unchanged;
        QTest::newRow("approved") << QStringLiteral("approved") << false << unchanged;
        QTest::newRow("rejected") << QStringLiteral("rejected") << false << QStringLiteral("登录申请已被拒绝。");
        QTest::newRow("cancelled") << QStringLiteral("cancelled") << false << QStringLiteral("登录申请已取消。");
        QTest::newRow("expired") << QStringLiteral("expired") << false << QStringLiteral("登录申请已过期，请重新申请。");
        QTest::newRow("revoked") << QStringLiteral("revoked") << false << unchanged;
        QTest::newRow("no pending login") << QString() << false << unchanged;
    }
    void pendingLoginStatus()
    {
        QFETCH(QString, state);
        QFETCH(bool, button);
        QFETCH(QString, text);
        SignInPage p(*server);
        p.page->showError(QStringLiteral("unchanged"));
        // Shown by force, so that a hidden button at the end is the work of the signal and not
        // just the initial state.
        p.button("pairingCode")->show();
        // A null state stands for no pending login and gives an empty object, unlike an object
        // whose status is an empty string. The state is stored before the signal, which carries no
        // data itself.
        p.access.setPendingLogin(state.isNull() ? QJsonObject() : QJsonObject{{QStringLiteral("status"), state}});
        Q_EMIT p.client.pendingLoginChanged();
        QCOMPARE(p.button("pairingCode")->isVisibleTo(p.page.get()), button);
        QCOMPARE(p.status(), text);
        if (button)
            QCOMPARE(p.button("pairingCode")->text(), QStringLiteral("查看登录申请"));
    }

    // A server that still speaks the first pairing version keeps the device waiting with its key
    // shown for comparison; editing the identity hides it.
    void firstVersionWaitingShowsThisDevicesKey()
    {
        TempProfile firstProfile;
        ChatClient trusted;
        server->configure(trusted);
        QVERIFY(!Accounts::signUp(*server, trusted, QStringLiteral("alice")).isEmpty());
        // Set only after signUp(), because the trusted device's own sign-in sends device_prove too
        // and would otherwise receive this answer. The reply says "pending" but names no request.
        server->hooks().setReply(QStringLiteral("device_prove"),
                                 {{QStringLiteral("ok"), true}, {QStringLiteral("pending"), true}});

        SignInPage p(*server);
        QSignalSpy requested(&p.client, &ChatClient::deviceRequested);
        QVERIFY(p.confirmServer());
        p.type(QStringLiteral("alice"), kPassword);
        p.button("enrollDevice")->click();
        QTRY_COMPARE_WITH_TIMEOUT(requested.size(), 1, 10000);
        // With no request named in the reply, there is no pending login to follow; the page must
        // take this path from deviceRequested, whose first argument is the key to show.
        QVERIFY(p.client.pendingLogin().isEmpty());
        QVERIFY(!p.busy());
        QVERIFY(p.field("enrollmentKey")->isVisibleTo(p.page.get()));
        QCOMPARE(p.field("enrollmentKey")->text(), requested.first().at(0).toString());
        QVERIFY(p.status().startsWith(QStringLiteral("在已登录设备打开「账号 → 登录设备」")));
        QVERIFY(p.field("password")->text().isEmpty());

        // One letter less names another account, so the key on display no longer belongs to what
        // is typed. It has to be cleared as well as hidden.
        p.field("identity")->setText(QStringLiteral("alic"));
        QVERIFY(!p.field("enrollmentKey")->isVisibleTo(p.page.get()));
        QVERIFY(p.field("enrollmentKey")->text().isEmpty());
    }

    // Without an authorization controller to present a login request, the button shows the
    // version 1 link with its safety code, and nothing without a link.
    void pairingButtonFallsBackToTheLink()
    {
        SignInPage p(*server);
        QVERIFY(p.confirmServer());
        bool shown = false;
        // Only a trap: if the click opened a dialog, this would record and close it, so the test
        // would fail instead of hanging.
        QPointer<QTimer> early = whenModal<QDialog>([&shown](QDialog* dialog) {
            shown = true;
            dialog->reject();
        }, 300);
        p.button("pairingCode")->click();
        QVERIFY(!shown);
        // Removed before the real dialog opens, which it would otherwise reject too early. The
        // QPointer is null if the timer has already gone, and deleting null does nothing.
        delete early;

        const QString key = QStringLiteral("Pn8M++GpXdLG8g+bvq9MGiDPe9jg8f+zrB4PR9CynF0=");
        // Encoding turns "+" into %2B and "=" into %3D, so "Pn8M++Gp" becomes "Pn8M%2B%2BGp". A
        // bare "+" may be read as a blank in a query.
        const QString link = QStringLiteral("zendra://device-pair?v=1&uid=100000000042&key=")
            + QString::fromLatin1(QUrl::toPercentEncoding(key));
        // The link is stored before the signal, so the client already holds it when the page
        // reacts and when the button is clicked.
        p.access.setShownPairingLink(link);
        Q_EMIT p.client.pairingReady(link);
        QVERIFY(p.button("pairingCode")->isVisibleTo(p.page.get()));
        QString title;
        QString shownLink;
        QStringList captions;
        // Collects everything while the dialog is open, since its widgets may be gone afterwards.
        // The click below returns only after reject(), so the captured locals are filled by the
        // time they are compared.
        whenModal<QDialog>([&](QDialog* dialog) {
            title = dialog->windowTitle();
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                // A label with a picture carries the link, which is decoded back to text. The
                // others are captions, except the notice for copying, which is left out so that
                // the list holds just the code.
                if (!label->pixmap().isNull())
                    shownLink = Pairing::decodeImage(label->pixmap().toImage());
                else if (label->objectName() != u"codeCopied")
                    captions << label->text();
            }
            dialog->reject();
        });
        p.button("pairingCode")->click();
        QCOMPARE(title, QStringLiteral("让已登录设备核对并批准"));
        QCOMPARE(shownLink, link);
        // The code covers the server's label as well as the uid and key. fingerprint() returns an
        // empty text for input it refuses, so that is ruled out before comparing.
        const QString code = Identity::fingerprint(p.client.endpointLabel(), QStringLiteral("100000000042"), key);
        QVERIFY(!code.isEmpty());
        QCOMPARE(captions, QStringList{code});
    }

    void connectionTest_data()
    {
        QTest::addColumn<bool>("otherCa");
        QTest::newRow("server's CA") << false;
        QTest::newRow("another CA") << true;
    }
    void connectionTest()
    {
        QFETCH(bool, otherCa);
        // The same server is used in both rows; only the CA file given to the client differs, so a
        // failure can come only from checking the certificate.
        SignInPage p(*server, otherCa ? TestServer::otherCaFile() : QString());
        QVERIFY(p.confirmServer());
        p.button("testConnection")->click();
        QCOMPARE(p.status(), QStringLiteral("正在检查 TLS 连接…"));
        QVERIFY(p.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!p.busy(), 10000);
        if (otherCa)
            QVERIFY2(p.status().startsWith(QStringLiteral("TLS 证书验证失败")), qPrintable(p.status()));
        else
            QCOMPARE(p.status(), QStringLiteral("服务器证书和协议版本验证通过。"));
    }

    void policyTextIsShownAsPlainText()
    {
        // Set before the click, so the request never reaches the server's real policy.
        server->hooks().setReply(QStringLiteral("service_policy"),
                                 {{QStringLiteral("ok"), true},
                                  {QStringLiteral("policy"), QJsonObject{{QStringLiteral("operator"),
                                                                          QStringLiteral("<b>Örtlich</b>")}}}});
        SignInPage p(*server);
        QVERIFY(p.confirmServer());
        p.page->show();
        p.button("servicePolicy")->click();
        // Reading the policy does not lock the form, unlike a sign-in or a connection test.
        QVERIFY(!p.busy());
        QMessageBox* box = nullptr;
        // The assignment is repeated with each poll, so box holds the message box once the wait
        // succeeds. It can be found at all only because it is opened without blocking the click.
        QTRY_VERIFY_WITH_TIMEOUT((box = p.page->findChild<QMessageBox*>()) != nullptr, 10000);
        QCOMPARE(box->windowTitle(), QStringLiteral("本服运营说明"));
        // This is the check that matters: text() returns the tags unchanged in any format, while
        // the default format would detect them and draw bold letters.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QVERIFY(box->text().contains(QStringLiteral("<b>Örtlich</b>")));
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        // The box must delete itself when closed, or each click would leave another one under the
        // page.
        QPointer<QMessageBox> gone = box;
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(gone.isNull());
    }

    void recoveryInput_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("reported");
        QTest::newRow("cancelled") << QString() << false;
        // Blanks count as no answer, just like cancelling, and are not reported as a malformed
        // key.
        QTest::newRow("blanks") << QStringLiteral("   ") << false;
        QTest::newRow("malformed") << QStringLiteral(" ZDR1-NOPE ") << true;
    }
    void recoveryInput()
    {
        QFETCH(QString, answer);
        QFETCH(bool, reported);
        SignInPage p(*server);
        QVERIFY(p.confirmServer());
        // A marker that has to survive both the typing and a cancelled prompt.
        p.page->showError(QStringLiteral("before"));
        p.type(QStringLiteral("alice"), kPassword);
        // Queued before the click, since the prompt is modal and would wait for input.
        answerInput(answer);
        ClientRequests began(p.client);
        p.button("recoverDevice")->click();
        QVERIFY(!p.busy());
        QCOMPARE(p.status(), reported ? QStringLiteral("账户恢复密钥格式或校验码错误。") : QStringLiteral("before"));
        QCOMPARE(p.failed.size(), reported ? 1 : 0);
        // A malformed key is found by its form alone, so in no row may a login be sent.
        QCOMPARE(began.begun(QStringLiteral("login")), 0);
    }

    void recoveryAndApprovalNeedIdentityAndPassword_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("add device") << QStringLiteral("enrollDevice");
        QTest::newRow("recovery") << QStringLiteral("recoverDevice");
    }
    void recoveryAndApprovalNeedIdentityAndPassword()
    {
        QFETCH(QString, button);
        SignInPage p(*server);
        // The identity is a single blank while the password is filled in, so only trimming reveals
        // what is missing. The server is not confirmed and no prompt is answered: the check must
        // come before either is needed.
        p.type(QStringLiteral(" "), kPassword);
        p.page->findChild<QPushButton*>(button)->click();
        QCOMPARE(p.status(), QStringLiteral("先输入已有账号和密码。"));
        QVERIFY(!p.busy());
    }
};

// Widgets need a full QApplication, which this macro creates, unlike the guiless variant.
QTEST_MAIN(TestAccountPage)
#include "tst_accountpage.moc"
