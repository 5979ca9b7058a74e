/*
 * Checks how a login session hands a sign-in offer from an approving device to a new one over NFC
 * or Bluetooth, with both radios simulated by NearbyWorld. Each test gets a new clock and world
 * from init(), puts sessions into shown windows through Host, starts them and reads their state
 * from labels and buttons. Bluetooth transfers go through connectAndConfirm(), while NFC results
 * come from tags presented to the simulated reader. The world's lists of advertisers and
 * peripherals, and a trial claim on NFC, show whether a session has let go of its radios.
 */
#include "platform/appstate.h"
#include "screens/bluetooth.h"
#include "screens/loginnearby.h"
#include "tests/support/nearbypeer.h"
#include "tests/support/settle.h"
#include "tests/support/shots.h"
#include "tests/support/testclock.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using LoginNearby::Session;

namespace {
QString text(const char* source)
{
    return QString::fromUtf8(source);
}

constexpr qint64 kNow = 1760000000; // the TestClock's default second
// A well-formed link of another kind, used where a session must refuse something that is not a
// login offer.
const QString kFriendLink = QStringLiteral("zendra://chat.example.org:443/add/100000000042.") + QString(32, u'e');

// Builds an offer that is valid for ten minutes after the test clock's second. Equal arguments
// give equal text, so a received link can be compared with a second call.
QString offerLink(qint64 expires = kNow + 600)
{
    const QList<std::pair<QString, QString>> items = {
        {QStringLiteral("v"), QStringLiteral("2")},
        {QStringLiteral("serverId"), QString(32, u'a')},
        {QStringLiteral("origin"), QStringLiteral("chat.example.org:8443")},
        {QStringLiteral("uid"), QStringLiteral("100000000042")},
        {QStringLiteral("key"), QStringLiteral("4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8=")},
        {QStringLiteral("requestId"), QString(64, u'c')},
        {QStringLiteral("offer"), QString(64, u'd')},
        {QStringLiteral("expires"), QString::number(expires)},
    };
    QStringList parts;
    // Values are escaped because they contain characters with a meaning in a query:
    // "chat.example.org:8443" becomes "chat.example.org%3A8443", and the "+", "/" and "=" of the
    // key are escaped too.
    for (const auto& [name, value] : items)
        parts.append(name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return QStringLiteral("zendra://device-pair/offer?") + parts.join(u'&');
}

// Takes the first label directly under the panel. Searching deeper would also find the labels of
// the Bluetooth panel inside it.
QLabel* statusOf(Session& session)
{
    for (QLabel* label : session.panel()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        return label;
    return nullptr;
}
// Finds hidden buttons too, which the isHidden() checks rely on. Null when no direct child has
// this label.
QPushButton* buttonOf(Session& session, const QString& label)
{
    for (QPushButton* each : session.panel()->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (each->text() == label)
            return each;
    return nullptr;
}
// Looked up on each call and not kept, so a restarted session is read through its present panel.
Bluetooth::Panel* radioPanel(Session& session)
{
    return session.panel()->findChild<Bluetooth::Panel*>();
}
QString radioStatus(Session& session)
{
    return radioPanel(session)->findChild<QLabel*>(QStringLiteral("bleStatus"))->text();
}
bool advertising(Session& session)
{
    // Judged by the status text the user sees, so a change of wording there has to be followed
    // here.
    return radioStatus(session).startsWith(text("本机显示为"));
}
// Whether NFC is free for someone else (so the session holds none).
bool nfcFree()
{
    QObject probe;
    // Tries to claim NFC for a throwaway owner and gives it back at once. Tests go on using a
    // session's reading after a failed probe, so cancel() must end only the claim of the owner
    // passed to it.
    const bool free = NfcTransport::begin(&probe, NfcTransport::Mode::Read, {});
    NfcTransport::cancel(&probe);
    return free;
}

// A session inside a shown window, as the authorization card holds it.
struct Host {
    // The session becomes a child of the window. `window` is declared before `session` and so
    // already exists when its address is passed.
    Host(bool receiving, const QString& peer, const QString& link)
        : session(new Session(&window, receiving, peer, link))
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(session->panel());
        window.resize(420, 320);
        // Shown before a session starts, since the visibility checks need it and a session does
        // not resume in a hidden panel.
        window.show();
        // Shortened before start() so that transfers finish quickly in the tests.
        radioPanel(*session)->intervals.idleReadMs = 5;
        radioPanel(*session)->intervals.completionMs = 20;
    }
    QWidget window;
    // Not deleted by Host: the window owns it and takes it along when it is destroyed.
    Session* session;
};

// Picks the only peer on the scanning side and confirms the code on both.
bool connectAndConfirm(Bluetooth::Panel& scanner, Bluetooth::Panel& advertiser)
{
    auto* peers = scanner.findChild<QListWidget*>(QStringLiteral("blePeers"));
    // Waits for exactly one device, so row 0 is certain to be the other side.
    if (!QTest::qWaitFor([peers] { return peers->count() == 1; }))
        return false;
    peers->setCurrentRow(0);
    scanner.findChild<QPushButton*>(QStringLiteral("bleConnect"))->click();
    auto* one = scanner.findChild<QPushButton*>(QStringLiteral("bleConfirm"));
    auto* other = advertiser.findChild<QPushButton*>(QStringLiteral("bleConfirm"));
    // Both sides must show the confirm button before either is clicked, because the code has to be
    // confirmed on both.
    if (!QTest::qWaitFor([one, other] { return one->isVisible() && other->isVisible(); }))
        return false;
    one->click();
    other->click();
    // Returns right after the clicks. The data is still on its way, so callers wait for their own
    // result.
    return true;
}
}

class TestLoginNearby : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_clock = std::make_unique<TestClock>();
        m_world = std::make_unique<NearbyWorld>();
        // A static switch that outlives the test, so cleanup() turns it off again. With it off a
        // session refuses to start its radios.
        Session::treatPlatformAsInteractive(true);
    }
    void cleanup()
    {
        Session::treatPlatformAsInteractive(false);
        // A test that fails between two state changes would otherwise leave the application hidden
        // for the next one.
        AppState::set(Qt::ApplicationActive);
        m_world.reset();
        m_clock.reset();
    }

    void handsTheOfferOverBluetooth_data()
    {
        QTest::addColumn<QString>("peer");
        // For the peers "android" and "ios" the new device scans and the approver advertises; for
        // other values it is the reverse.
        QTest::addColumn<bool>("newDeviceAdvertises");
        QTest::newRow("two desktops") << "linux" << true;
        QTest::newRow("android peer") << "android" << false;
        QTest::newRow("ios peer") << "ios" << false;
        // The capital letter keeps it from matching "android", so the roles are those of two
        // desktops.
        QTest::newRow("platform compared exactly") << "Android" << true;
    }
    void handsTheOfferOverBluetooth()
    {
        QFETCH(QString, peer);
        QFETCH(bool, newDeviceAdvertises);
        // Without NFC the session goes straight to Bluetooth, and the button for tapping stays
        // hidden.
        m_world->nfc.enabled = false;
        Host newDevice(true, peer, QString());
        Host approver(false, peer, offerLink());
        QSignalSpy received(newDevice.session, &Session::received);
        QSignalSpy sent(approver.session, &Session::sent);
        newDevice.session->start();
        approver.session->start();
        QCOMPARE(statusOf(*approver.session)->text(), text("正在使用蓝牙验证。请在另一台设备上打开此登录申请。"));
        QVERIFY(buttonOf(*approver.session, text("让对方碰一下"))->isHidden());
        // Both sessions get the same peer value and must take opposite roles. Two scanners or two
        // advertisers would never meet.
        QCOMPARE(advertising(*newDevice.session), newDeviceAdvertises);
        QCOMPARE(advertising(*approver.session), !newDeviceAdvertises);

        Bluetooth::Panel& scanner = *radioPanel(newDeviceAdvertises ? *approver.session : *newDevice.session);
        Bluetooth::Panel& advertiser = *radioPanel(newDeviceAdvertises ? *newDevice.session : *approver.session);
        QVERIFY(connectAndConfirm(scanner, advertiser));
        QTRY_COMPARE(received.count(), 1);
        QTRY_COMPARE(sent.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), offerLink());
        // Lets queued events run, so a second signal sent late would show in the counts below.
        runPosted();
        QCOMPARE(received.count(), 1);
        QCOMPARE(sent.count(), 1);
    }

    void nfcOnTheReceivingSide_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("status");
        // The status is left empty because a successful read returns before the status is
        // compared.
        QTest::newRow("tag with an offer") << "offer" << QString();
        QTest::newRow("tag with a friend link") << "friend" << text("本次读卡未完成。可重试，或继续使用蓝牙。");
        QTest::newRow("no tap in time") << "timeout" << text("碰一碰已超时，可继续用蓝牙连接。");
        QTest::newRow("NFC held by another owner") << "busy" << text("另一项读卡操作正在进行，可以继续使用蓝牙。");
        QTest::newRow("switching to Bluetooth") << "switch" << text("正在使用蓝牙，请在设备列表中选择另一台设备。");
    }
    void nfcOnTheReceivingSide()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, status);
        QObject other;
        // Claimed before the session starts, so that the session finds NFC taken.
        if (scenario == "busy")
            QVERIFY(NfcTransport::begin(&other, NfcTransport::Mode::Read, {}));
        Host newDevice(true, QStringLiteral("linux"), QString());
        newDevice.session->pollMs = 10;
        // Shortened in this scenario only; elsewhere the wait for a tap could end before the tag
        // is read.
        if (scenario == "timeout")
            newDevice.session->tapMs = 50;
        QSignalSpy received(newDevice.session, &Session::received);
        newDevice.session->start();
        // Bluetooth runs beside NFC from the start.
        QVERIFY(advertising(*newDevice.session));
        QCOMPARE(m_world->gatt.advertisers.size(), 1);
        // With NFC taken the session does not wait for a tap, so these prompts do not apply.
        if (scenario != "busy") {
            QCOMPARE(statusOf(*newDevice.session)->text(), text("将两台设备靠近以读取验证信息，或使用蓝牙。"));
            QVERIFY(buttonOf(*newDevice.session, text("改用蓝牙"))->isVisible());
            QVERIFY(!nfcFree());
        }
        if (scenario == "offer")
            m_world->nfc.present(FakeNfc::uris({offerLink()}));
        else if (scenario == "friend")
            m_world->nfc.present(FakeNfc::uris({kFriendLink}));
        else if (scenario == "switch")
            buttonOf(*newDevice.session, text("改用蓝牙"))->click();

        if (scenario == "offer") {
            QTRY_COMPARE(received.count(), 1);
            QCOMPARE(received.at(0).at(0).toString(), offerLink());
            // Done: Bluetooth stopped with it.
            QVERIFY(m_world->gatt.advertisers.isEmpty());
            QVERIFY(nfcFree());
            return;
        }
        // However NFC ended, the rest is the same: the reason is shown, nothing counts as
        // received, Bluetooth keeps its one advertiser and the user can read again.
        QTRY_COMPARE(statusOf(*newDevice.session)->text(), status);
        QCOMPARE(received.count(), 0);
        QCOMPARE(m_world->gatt.advertisers.size(), 1);
        QVERIFY(buttonOf(*newDevice.session, text("再次读取附近手机"))->isVisible());
        QVERIFY(buttonOf(*newDevice.session, text("改用蓝牙"))->isHidden());
        // The other owner must let go first, or the next check would find its claim and not the
        // session's.
        if (scenario == "busy")
            NfcTransport::cancel(&other);
        QVERIFY(nfcFree());
    }

    void sendingSideRefusals_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<QString>("status");
        // One second past its expiry is enough to refuse it. A link of the wrong kind gets the
        // same message.
        QTest::newRow("expired offer") << offerLink(kNow - 1) << true << text("此登录申请已经失效，请重新申请。");
        QTest::newRow("not an offer") << kFriendLink << true << text("此登录申请已经失效，请重新申请。");
        QTest::newRow("no wireless here") << offerLink() << false
                                          << text("此环境没有交互式无线设备，可使用二维码。");
    }
    void sendingSideRefusals()
    {
        QFETCH(QString, link);
        QFETCH(bool, interactive);
        QFETCH(QString, status);
        // Set before the session is made and started, because start() must already see the
        // refusal.
        Session::treatPlatformAsInteractive(interactive);
        Host approver(false, QStringLiteral("linux"), link);
        QSignalSpy shown(approver.session, &Session::statusChanged);
        approver.session->start();
        QCOMPARE(statusOf(*approver.session)->text(), status);
        // Exactly one change: the session goes directly to the refusal without first announcing a
        // radio. The empty lists below confirm that none was created.
        QCOMPARE(shown.count(), 1);
        QVERIFY(m_world->gatt.discoveries.isEmpty());
        QVERIFY(m_world->gatt.peripherals.isEmpty());
        QVERIFY(nfcFree());
    }

    void aReceivedNonOfferRestartsTheSameRole()
    {
        m_world->nfc.enabled = false;
        Host newDevice(true, QStringLiteral("linux"), QString());
        QSignalSpy received(newDevice.session, &Session::received);
        newDevice.session->start();
        const int advertisersMade = m_world->gatt.peripherals.size();
        // A bare Bluetooth panel plays the other device. It scans, as start(false) asks, and sends
        // a friend link where an offer is expected.
        Bluetooth::Panel other(nullptr, kFriendLink);
        other.intervals.idleReadMs = 5;
        other.show();
        other.start(false);
        QVERIFY(connectAndConfirm(other, *radioPanel(*newDevice.session)));
        QTRY_COMPARE(statusOf(*newDevice.session)->text(), text("收到的信息与登录验证格式不符，请重新连接。"));
        QCOMPARE(received.count(), 0);
        // A fresh radio in the same role.
        QVERIFY(m_world->gatt.peripherals.size() > advertisersMade);
        QTRY_VERIFY(advertising(*newDevice.session));
    }

    void startStopAndTheApplicationState()
    {
        m_world->nfc.enabled = false;
        Host newDevice(true, QStringLiteral("linux"), QString());
        newDevice.session->start();
        // `peripherals` counts the ones made so far, while `advertisers` lists those now active. A
        // restart therefore shows as 2 and 1.
        QCOMPARE(m_world->gatt.peripherals.size(), 1);
        // Active already: nothing new.
        newDevice.session->start();
        QCOMPARE(m_world->gatt.peripherals.size(), 1);
        newDevice.session->stop();
        QVERIFY(m_world->gatt.advertisers.isEmpty());
        newDevice.session->start();
        QCOMPARE(m_world->gatt.peripherals.size(), 2);
        QCOMPARE(m_world->gatt.advertisers.size(), 1);

        AppState::set(Qt::ApplicationHidden);
        QVERIFY(m_world->gatt.advertisers.isEmpty());
        // Coming back to the foreground restarts the session by itself, without another start().
        AppState::set(Qt::ApplicationActive);
        QCOMPARE(m_world->gatt.advertisers.size(), 1);
        // Not restarted while its panel is not shown.
        AppState::set(Qt::ApplicationSuspended);
        // Hidden while the application is suspended, so the return to the active state finds no
        // visible panel and must leave the radio off.
        newDevice.window.hide();
        AppState::set(Qt::ApplicationActive);
        QVERIFY(m_world->gatt.advertisers.isEmpty());
    }

    void thePanelIsGoneWithItsParent()
    {
        auto host = std::make_unique<Host>(true, QStringLiteral("linux"), QString());
        // These pointers turn null when their objects are destroyed, so they can be checked after
        // the host is gone.
        QPointer<QWidget> panel = host->session->panel();
        QPointer<Session> session = host->session;
        host->session->start();
        QVERIFY(!nfcFree());
        host.reset();
        QVERIFY(!panel);
        QVERIFY(!session);
        // The session held NFC before the reset, so this shows that destroying it gives the claim
        // back even without stop().
        QVERIFY(nfcFree());
    }

    // With ZENDRA_SHOTS set (under a real display), a receiving session's panel as it
    // reads NFC and offers Bluetooth.
    void screenshotOfAReceivingSession()
    {
        if (qEnvironmentVariable("ZENDRA_SHOTS").isEmpty())
            QSKIP("only with ZENDRA_SHOTS");
        Host newDevice(true, QStringLiteral("linux"), QString());
        newDevice.session->start();
        // A link of the wrong kind ends the reading, so the picture shows the message that offers
        // a retry beside the running Bluetooth panel.
        m_world->nfc.present(FakeNfc::uris({kFriendLink}));
        QTRY_COMPARE(statusOf(*newDevice.session)->text(), text("本次读卡未完成。可重试，或继续使用蓝牙。"));
        saveShot(newDevice.window, QStringLiteral("login-nearby"));
    }

private:
    // Declared before the world, so the clock is there for as long as the world is.
    std::unique_ptr<TestClock> m_clock;
    std::unique_ptr<NearbyWorld> m_world;
};

QTEST_MAIN(TestLoginNearby)
#include "tst_loginnearby.moc"
