#include "core/chatclient.h"
#include "platform/appstate.h"
#include "screens/authorizationcard.h"
#include "screens/authorizationcontroller.h"
#include "screens/loginnearby.h"
#include "tests/support/loginfixture.h"
#include "tests/support/modal.h"
#include "tests/support/testclock.h"

#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <sodium.h>


using LoginFixture::Device;
using LoginFixture::Pair;

namespace {

QString text(const char* source)
{
    return QString::fromUtf8(source);
}

// The main window as the controller sees it: visible, with a status bar.
struct Shell {
    QMainWindow window;
    AuthorizationController* controller;

    explicit Shell(ChatClient& client, QSize size = {900, 640})
        : controller(new AuthorizationController(client, window))
    {
        window.resize(size);
        window.show();
        // The platform's own activation would overrule a state a test sets.
        (void)QTest::qWaitForWindowActive(&window);
    }
    // The card on screen; one closed a moment ago may not be deleted yet.
    AuthorizationCard* card() const
    {
        for (AuthorizationCard* each : window.findChildren<AuthorizationCard*>())
            if (each->isVisible())
                return each;
        return nullptr;
    }
    QString cardId() const { return card() ? card()->requestId() : QString(); }
    QDialog* inbox() const
    {
        for (QDialog* each : window.findChildren<QDialog*>(QStringLiteral("loginRequestInbox")))
            if (each->isVisible())
                return each;
        return nullptr;
    }
    QListWidget* inboxList() const { return inbox()->findChild<QListWidget*>(QStringLiteral("pendingLoginList")); }
    QString inboxText() const { return inbox()->findChild<QLabel*>()->text(); }
    void dismiss() const { card()->findChild<QPushButton*>(QStringLiteral("dismiss"))->click(); }
    QString status() const { return window.statusBar()->currentMessage(); }
    int statusMs() const
    {
        auto* timer = window.statusBar()->findChild<QTimer*>();
        return timer && timer->isActive() ? timer->interval() : 0;
    }
};

QString idOf(const Device& device)
{
    return device.client.pendingLogin().value(QStringLiteral("requestId")).toString();
}


// A running nearby session has its panel in the card's channel layout; a stopped one leaves it.
bool sessionRuns(AuthorizationCard* card)
{
    return card && card->findChild<QLayout*>(QStringLiteral("channelLayout"))->count() > 0;
}

}

class TestAuthorizationController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    void init() { AppState::set(Qt::ApplicationActive); }
    void cleanup() { AppState::set(Qt::ApplicationActive); }

    // Two new devices wait: their cards come one after the other in device-list order, a closed
    // one stays closed, and the inbox brings either back.
    void requestsTakeTurns()
    {
        Pair p;
        QVERIFY(p.server.ok());
        QVERIFY(p.setUp(QStringLiteral("B")));
        Shell shell(p.trusted.client);
        Device c(p.server);
        QVERIFY(!p.request(c, QStringLiteral("C")).isEmpty());
        QVERIFY(p.listed(2));
        QTRY_COMPARE(shell.cardId(), p.id);
        QCOMPARE(shell.card()->findChild<QLabel*>(QStringLiteral("deviceName"))->text(), text("B · Linux"));

        shell.dismiss();
        QTRY_COMPARE(shell.cardId(), idOf(c));
        shell.dismiss();
        runPosted();
        QVERIFY(!shell.card());

        shell.controller->showRequests();
        QVERIFY(shell.inbox());
        QCOMPARE(shell.inbox()->windowTitle(), text("登录申请"));
        QCOMPARE(shell.inboxText(), text("选择要核对的登录申请。"));
        QListWidget* list = shell.inboxList();
        QVERIFY(list->isVisible());
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("B · ") + p.account);
        QCOMPARE(list->item(1)->text(), QStringLiteral("C · ") + p.account);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QTRY_VERIFY(!shell.inbox());
        QCOMPARE(shell.cardId(), idOf(c));
    }

    // One pending request opens straight away, even dismissed; none leaves the inbox empty.
    void showRequestsCountsFirst()
    {
        Pair p;
        QVERIFY(p.server.ok());
        QVERIFY(p.setUp());
        Shell shell(p.trusted.client);
        shell.controller->showRequests();
        QCOMPARE(shell.cardId(), p.id);
        QVERIFY(!shell.inbox());
        shell.dismiss();
        runPosted();
        QVERIFY(!shell.card());
        shell.controller->showRequests();
        QCOMPARE(shell.cardId(), p.id);

        p.trusted.client.rejectLoginRequest(p.id);
        QTRY_VERIFY(!shell.card()); // no longer a request: closed, not dismissed
        shell.controller->showRequests();
        QVERIFY(shell.inbox());
        QCOMPARE(shell.inboxText(), text("暂无待处理的登录申请。"));
        QVERIFY(!shell.inboxList()->isVisible());
    }

    void ownLoginOutcomes_data()
    {
        QTest::addColumn<QString>("decision");
        QTest::addColumn<QString>("message");
        QTest::newRow("approved") << QStringLiteral("approve") << text("登录已批准。");
        QTest::newRow("rejected") << QStringLiteral("reject") << text("登录申请已被拒绝。");
        QTest::newRow("revoked") << QStringLiteral("revoke") << text("设备授权已撤销。");
        QTest::newRow("cancelled on the card") << QStringLiteral("cancel") << text("登录申请已取消。");
        QTest::newRow("expired") << QStringLiteral("expire") << text("登录申请已过期，请重新申请。");
    }

    // Signed out, the controller shows this device's own pending login and tells how it ended.
    void ownLoginOutcomes()
    {
        QFETCH(QString, decision);
        QFETCH(QString, message);
        TestClock clock;
        Pair p;
        QVERIFY(p.server.ok());
        QVERIFY(p.setUp());
        Shell shell(p.fresh.client);
        QVERIFY(!shell.card());
        shell.controller->showRequests();
        QCOMPARE(shell.cardId(), p.id);
        QVERIFY(!shell.inbox());
        shell.controller->clearCard();
        QVERIFY(!shell.card());
        QVERIFY(shell.controller->reopen(QString()));
        QCOMPARE(shell.cardId(), p.id);
        QVERIFY(!shell.card()->findChild<QPushButton*>(QStringLiteral("approve"))->isVisible());

        if (decision == QLatin1String("approve"))
            p.trusted.client.approveLoginRequest(p.id);
        else if (decision == QLatin1String("reject"))
            p.trusted.client.rejectLoginRequest(p.id);
        else if (decision == QLatin1String("revoke"))
            p.trusted.client.revokeDevice(p.freshKey);
        else if (decision == QLatin1String("cancel"))
            shell.card()->findChild<QPushButton*>(QStringLiteral("deny"))->click();
        else
            clock.advanceSeconds(p.fresh.client.pendingLogin().value(QStringLiteral("expires")).toInteger() - clock.seconds());
        if (decision != QLatin1String("cancel"))
            QTRY_VERIFY(p.pollFresh() != QLatin1String("pending"));
        QTRY_COMPARE(shell.status(), message);
        QCOMPARE(shell.statusMs(), 8000);
        QTRY_VERIFY(!shell.card());
        if (decision == QLatin1String("approve"))
            QTRY_COMPARE(p.fresh.client.uid(), p.account);
        QVERIFY(!shell.controller->reopen(QString()));
    }

    // In the background nothing is presented and a running transfer stops; back in the
    // foreground the list is fetched again and the card carries on.
    void backgroundWaits()
    {
        // A machine that can carry the offer nearby, so the card makes it as soon as it shows.
        LoginNearby::Session::treatPlatformAsInteractive(true);
        const auto offscreen = qScopeGuard([] { LoginNearby::Session::treatPlatformAsInteractive(false); });
        Pair p;
        QVERIFY(p.server.ok());
        Shell shell(p.trusted.client);
        AppState::set(Qt::ApplicationHidden);
        QVERIFY(p.setUp(QStringLiteral("B")));
        runPosted();
        QVERIFY(!shell.card());

        const qsizetype listsBefore = p.server.hooks().requests(QStringLiteral("device_list")).size();
        AppState::set(Qt::ApplicationActive);
        QCOMPARE(shell.cardId(), p.id);
        // An offer for another request is not this card's, however well it is formed.
        emit p.trusted.client.pairingTransferReady(QString(64, u'c'), QStringLiteral("zendra://device-pair/offer?v=2"));
        QVERIFY(!sessionRuns(shell.card()));
        QTRY_VERIFY(sessionRuns(shell.card()));
        QTRY_VERIFY(p.server.hooks().requests(QStringLiteral("device_list")).size() > listsBefore);
        QCOMPARE(p.server.hooks().requests(QStringLiteral("pair_offer")).size(), 1);
        QCOMPARE(p.server.hooks().requests(QStringLiteral("pair_offer")).first().value(QStringLiteral("requestId")).toString(), p.id);

        AppState::set(Qt::ApplicationInactive);
        QVERIFY(sessionRuns(shell.card()));
        AppState::set(Qt::ApplicationHidden);
        QVERIFY(!sessionRuns(shell.card()));
        QCOMPARE(shell.cardId(), p.id);
        AppState::set(Qt::ApplicationActive);
        QVERIFY(sessionRuns(shell.card()));
        QCOMPARE(p.server.hooks().requests(QStringLiteral("pair_offer")).size(), 1);
    }

    // While the user chooses in the inbox, changes reach the open card but bring no new one.
    void inboxHoldsPresentationBack()
    {
        Pair p;
        QVERIFY(p.server.ok());
        QVERIFY(p.setUp(QStringLiteral("B")));
        QSignalSpy offered(&p.trusted.client, &ChatClient::pairingTransferReady);
        Shell shell(p.trusted.client);
        Device c(p.server);
        QVERIFY(!p.request(c, QStringLiteral("C")).isEmpty());
        QVERIFY(p.listed(2));
        QTRY_COMPARE(shell.cardId(), p.id);
        shell.controller->showRequests();
        QVERIFY(shell.inbox());
        QCOMPARE(shell.cardId(), p.id);
        QCOMPARE(shell.inboxList()->count(), 2);

        // A third request, fetched by the inbox's own button, joins the list and stays there.
        Device d(p.server);
        QVERIFY(!p.request(d, QStringLiteral("D")).isEmpty());
        for (QPushButton* button : shell.inbox()->findChildren<QPushButton*>())
            if (button->text() == text("刷新"))
                button->click();
        QTRY_COMPARE(shell.inboxList()->count(), 3);
        QCOMPARE(shell.inboxList()->item(2)->text(), QStringLiteral("D · ") + p.account);
        QCOMPARE(shell.cardId(), p.id);

        // Nothing here carries an offer nearby: the user asks for the code.
        p.trusted.client.prepareLoginOffer(p.id);
        QTRY_COMPARE(offered.size(), 1);
        p.fresh.client.receiveLoginProof(offered.first().at(1).toString());
        QTRY_VERIFY(p.fresh.client.pendingLogin().value(QStringLiteral("confirmed")).toBool());
        p.trusted.client.refreshLoginRequests();
        QTRY_VERIFY(shell.card()->findChild<QPushButton*>(QStringLiteral("approve"))->isEnabled());

        shell.dismiss();
        runPosted();
        QVERIFY(!shell.card());
        QVERIFY(shell.inbox());
    }

    // Signing out ends the approver's screens: the inbox at the next change, the card with it.
    void signingOutClosesTheApproversScreens()
    {
        Pair p;
        QVERIFY(p.server.ok());
        Shell shell(p.trusted.client);
        QVERIFY(p.setUp(QStringLiteral("B")));
        QTRY_COMPARE(shell.cardId(), p.id);
        Device c(p.server);
        QVERIFY(!p.request(c, QStringLiteral("C")).isEmpty());
        QVERIFY(p.listed(2));
        shell.controller->showRequests();
        QVERIFY(shell.inbox());

        p.trusted.client.logout();
        QTRY_VERIFY(!shell.inbox());
        QTRY_VERIFY(!shell.card());
        QVERIFY(!shell.controller->reopen(QString()));
    }

    // A narrow window gets a card that fits it.
    void narrowWindowSizesTheCard()
    {
        Pair p;
        QVERIFY(p.server.ok());
        QVERIFY(p.setUp());
        Shell shell(p.trusted.client, {420, 600});
        QVERIFY(shell.controller->reopen(p.id));
        QCOMPARE(shell.card()->size(), QSize(420, 600));
        shell.controller->clearCard();
        shell.window.resize(560, 900);
        QVERIFY(shell.controller->reopen(p.id));
        QCOMPARE(shell.card()->size(), QSize(520, 760));
    }
};

QTEST_MAIN(TestAuthorizationController)
#include "tst_authorizationcontroller.moc"
