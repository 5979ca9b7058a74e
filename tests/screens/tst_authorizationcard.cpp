#include "account/verifylink.h"
#include "core/chatclient.h"
#include "screens/authorizationcard.h"
#include "screens/loginnearby.h"
#include "tests/support/loginfixture.h"
#include "tests/support/modal.h"
#include "tests/support/profile.h"
#include "tests/support/shots.h"
#include "tests/support/testclock.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <sodium.h>


using LoginFixture::Pair;

namespace {

QString text(const char* source)
{
    return QString::fromUtf8(source);
}

constexpr qint64 kNow = 1760000000; // the TestClock's default second
const QString kId = QString(64, u'c');

// An approver's row or a waiting device's own login, as the client hands them to the card.
QJsonObject request(qint64 expires = kNow + 600, bool confirmed = false)
{
    return {{QStringLiteral("requestId"), kId},
            {QStringLiteral("status"), QStringLiteral("pending")},
            {QStringLiteral("expires"), expires},
            {QStringLiteral("confirmed"), confirmed},
            {QStringLiteral("deviceName"), QStringLiteral("Büro Mac")},
            {QStringLiteral("platform"), QStringLiteral("macos")},
            {QStringLiteral("uid"), LoginFixture::uid},
            {QStringLiteral("username"), QStringLiteral("alice")}};
}

// Well formed, so a sending session takes it; no server has seen it.
QString offerLink(QChar digit = u'd')
{
    const QList<std::pair<QString, QString>> items = {
        {QStringLiteral("v"), QStringLiteral("2")},
        {QStringLiteral("serverId"), QString(32, u'a')},
        {QStringLiteral("origin"), QStringLiteral("chat.example.org:8443")},
        {QStringLiteral("uid"), LoginFixture::uid},
        {QStringLiteral("key"), LoginFixture::newKey},
        {QStringLiteral("requestId"), kId},
        {QStringLiteral("offer"), QString(64, digit)},
        {QStringLiteral("expires"), QString::number(kNow + 600)},
    };
    QStringList parts;
    for (const auto& [name, value] : items)
        parts.append(name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return QStringLiteral("zendra://device-pair/offer?") + parts.join(u'&');
}

// A client that reaches no server: whatever the card hands it is either sent nowhere or refused
// where the test can see it.
struct Lone {
    TestClock clock;
    TempProfile profile;
    ChatClient client;
    QSignalSpy failed{&client, &ChatClient::failed};
};

template<class T>
T* part(QWidget* card, const char* name)
{
    return card->findChild<T*>(QLatin1String(name));
}
QString shown(QWidget* card, const char* name)
{
    return part<QLabel>(card, name)->text();
}
QPushButton* button(QWidget* card, const char* name)
{
    return part<QPushButton>(card, name);
}
// A running nearby session has its panel in the card's channel layout; a stopped one leaves it.
bool sessionRuns(QWidget* card)
{
    return card->findChild<QLayout*>(QStringLiteral("channelLayout"))->count() > 0;
}

QPointer<AuthorizationCard> shownCard(ChatClient& client, bool waiting, const QJsonObject& request)
{
    auto* card = new AuthorizationCard(client, nullptr, waiting, request);
    card->show();
    return card;
}

// What the controller does for an open card: keeps it on its request and hands it its offer.
void follow(AuthorizationCard* card, ChatClient& client, bool waiting)
{
    const QString id = card->requestId();
    if (waiting) {
        QObject::connect(&client, &ChatClient::pendingLoginChanged, card,
                         [card, &client] { card->updateRequest(client.pendingLogin()); });
        return;
    }
    QObject::connect(&client, &ChatClient::loginRequestsChanged, card, [card, &client, id] {
        QJsonObject row;
        for (const QJsonValue& value : client.loginRequests())
            if (value.toObject().value(QStringLiteral("requestId")).toString() == id)
                row = value.toObject();
        card->updateRequest(row);
    });
    QObject::connect(&client, &ChatClient::pairingTransferReady, card, [card, id](const QString& requestId, const QString& uri) {
        if (requestId == id)
            card->supplyProof(uri);
    });
}

// A new device of "alice" waiting on the server and her signed-in device's card open on it,
// following its request; `offered` sees only what the card's own offers bring.
struct Approving {
    Pair p;
    QSignalSpy offered{&p.trusted.client, &ChatClient::pairingTransferReady};
    QPointer<AuthorizationCard> approver;

    bool ready()
    {
        if (!p.server.ok() || !p.setUp())
            return false;
        offered.clear();
        approver = shownCard(p.trusted.client, false, p.trusted.client.loginRequests().first().toObject());
        follow(approver, p.trusted.client, false);
        approver->resume();
        return true;
    }
};

// Types `link` into the next code-reading dialog and accepts it.
void answerReader(const QString& link)
{
    whenDialog(text("扫描已登录设备的授权码"), [link](QDialog* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("pairingInput"))->setText(link);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
}

}

class TestAuthorizationCard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    void cleanup() { stopModalWatchers(); }

    void roles_data()
    {
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("deny");
        QTest::newRow("approver") << false << text("允许这台设备登录？") << text("拒绝登录");
        QTest::newRow("waiting requester") << true << text("等待登录授权") << text("取消申请");
    }

    // The card is a free-standing, non-modal window that goes away when closed.
    void roles()
    {
        QFETCH(bool, waiting);
        QFETCH(QString, heading);
        QFETCH(QString, deny);
        Lone lone;
        QPointer<AuthorizationCard> card = shownCard(lone.client, waiting, request());
        QCOMPARE(card->objectName(), QStringLiteral("loginAuthorization"));
        QCOMPARE(card->windowTitle(), text("设备登录授权"));
        QVERIFY(!card->isModal());
        QVERIFY(card->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(shown(card, "heading"), heading);
        QVERIFY(part<QLabel>(card, "heading")->font().bold());
        QCOMPARE(button(card, "deny")->text(), deny);
        QCOMPARE(button(card, "approve")->isVisible(), !waiting);
        QCOMPARE(part<QGroupBox>(card, "details")->title(), text("本次申请"));
        QCOMPARE(card->requestId(), kId);
        button(card, "dismiss")->click();
        QTRY_VERIFY(!card);
    }

    void requestTexts_data()
    {
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("account");
        const auto row = [](const char* tag, const QString& name, const QString& platform, const QString& username,
                            const QString& device, const QString& account) {
            QTest::newRow(tag) << name << platform << username << device << account;
        };
        const QString uid = LoginFixture::uid;
        const QString both = QStringLiteral("alice · ") + uid;
        row("name is the platform in another case", text(" MACOS "), "macos", "alice", "MACOS", both);
        row("other name", text("Büro Mac"), "macos", "alice", text("Büro Mac · macOS"), both);
        row("markup stays text", "<b>x</b>", "linux", "<i>alice</i>", text("<b>x</b> · Linux"),
            text("<i>alice</i> · ") + uid);
        row("empty name, known platform", "", "android", "alice", "Android", both);
        row("empty name, unknown platform", "  ", "haiku", "alice", text("新设备"), both);
        row("platform compared exactly", "Phone", "IOS", "alice", "Phone", both);
        row("user name equal to the uid", text("Büro Mac"), "windows", uid, text("Büro Mac · Windows"), uid);
        row("no user name", "", "ios", "", "iOS", uid);
    }

    // The name, platform, user name and uid come from the new device and the server.
    void requestTexts()
    {
        QFETCH(QString, deviceName);
        QFETCH(QString, platform);
        QFETCH(QString, username);
        QFETCH(QString, device);
        QFETCH(QString, account);
        Lone lone;
        QJsonObject row = request();
        row.insert(QStringLiteral("deviceName"), deviceName);
        row.insert(QStringLiteral("platform"), platform);
        row.insert(QStringLiteral("username"), username);
        QPointer<AuthorizationCard> card = shownCard(lone.client, false, row);
        QCOMPARE(shown(card, "deviceName"), device);
        QCOMPARE(shown(card, "account"), account);
        for (const char* name : {"deviceName", "account", "authorizationStatus"})
            QCOMPARE(part<QLabel>(card, name)->textFormat(), Qt::PlainText);
        card->close();
    }

    void expiryClosesOnTheTick_data()
    {
        QTest::addColumn<bool>("waiting");
        QTest::newRow("approver") << false;
        QTest::newRow("waiting requester") << true;
    }

    // The countdown runs against the client's clock; at expiry the card closes on that same tick
    // and sends no decision of its own.
    void expiryClosesOnTheTick()
    {
        QFETCH(bool, waiting);
        TestClock clock;
        Pair p;
        QVERIFY(p.server.ok());
        QVERIFY(p.setUp());
        const QJsonObject row =
            waiting ? p.fresh.client.pendingLogin() : p.trusted.client.loginRequests().first().toObject();
        const qint64 expires = row.value(QStringLiteral("expires")).toInteger();
        QVERIFY(expires > clock.seconds() + 125);
        clock.setMs((expires - 125) * 1000);
        QPointer<AuthorizationCard> card = shownCard(waiting ? p.fresh.client : p.trusted.client, waiting, row);
        const QString until = QDateTime::fromSecsSinceEpoch(expires).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        QCOMPARE(shown(card, "expires"), until + text("（剩余 2 分 5 秒）"));
        QVERIFY(button(card, "deny")->isEnabled());

        QString lastShown;
        QSignalSpy closed(card.data(), &AuthorizationCard::userClosed);
        connect(card, &AuthorizationCard::userClosed, this, [&] { lastShown = shown(card, "expires"); });
        clock.setMs(expires * 1000);
        QTRY_VERIFY(!card);
        QCOMPARE(lastShown, until + text("（剩余 0 分 0 秒）"));
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.first().at(0).toString(), row.value(QStringLiteral("requestId")).toString());
        for (const char* op : {"device_approve", "device_reject", "pair_cancel"})
            QVERIFY2(p.server.hooks().requests(QLatin1String(op)).isEmpty(), op);
    }

    // "approve" waits for the new device's confirmation; a decision under way takes no second
    // one, and its failure gives the buttons back with the reason shown.
    void decisionsTakeTheirTurn()
    {
        Pair p;
        QVERIFY(p.server.ok());
        QVERIFY(p.setUp());
        QPointer<AuthorizationCard> card =
            shownCard(p.trusted.client, false, p.trusted.client.loginRequests().first().toObject());
        QPushButton* approve = button(card, "approve");
        QPushButton* deny = button(card, "deny");
        for (int i = 0; i < 3; ++i) {
            approve->click();
            card->act(true);
        }
        QVERIFY(!approve->isEnabled());
        QVERIFY(deny->isEnabled());

        p.server.hooks().setReply(QStringLiteral("device_reject"),
                                  {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("invalid_pairing")}});
        deny->click();
        QVERIFY(!deny->isEnabled());
        card->act(false);
        QTRY_VERIFY(!p.trusted.failed.isEmpty());
        QCOMPARE(shown(card, "authorizationStatus"), p.trusted.lastFailure());
        QVERIFY(deny->isEnabled());
        QVERIFY(!approve->isEnabled());
        QCOMPARE(p.server.hooks().requests(QStringLiteral("device_reject")).size(), 1);
        QVERIFY(p.server.hooks().requests(QStringLiteral("device_approve")).isEmpty());
        card->close();
    }

    void offersTheCardRefuses_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<bool>("codeButton");
        // The code button asks for an offer when none is at hand: it follows the request alone.
        QTest::newRow("taken") << QString() << true << true;
        QTest::newRow("confirmed meanwhile") << QStringLiteral("confirmed") << false << false;
        QTest::newRow("waiting requester, whose button reads") << QStringLiteral("waiting") << false << true;
        QTest::newRow("in the background") << QStringLiteral("suspended") << false << true;
        QTest::newRow("expired") << QStringLiteral("expired") << false << false;
        QTest::newRow("empty link") << QStringLiteral("empty") << false << true;
    }

    // An offer link starts the sending session only for an open, unconfirmed request of the
    // approver in the foreground.
    void offersTheCardRefuses()
    {
        QFETCH(QString, situation);
        QFETCH(bool, starts);
        QFETCH(bool, codeButton);
        Lone lone;
        QPointer<AuthorizationCard> card = shownCard(lone.client, situation == QLatin1String("waiting"), request());
        if (situation == QLatin1String("confirmed"))
            card->updateRequest(request(kNow + 600, true));
        if (situation == QLatin1String("suspended"))
            card->suspend();
        if (situation == QLatin1String("expired"))
            lone.clock.advanceSeconds(600);
        card->supplyProof(situation == QLatin1String("empty") ? QString() : offerLink());
        QCOMPARE(sessionRuns(card), starts);
        QCOMPARE(button(card, "alternative")->isEnabled(), codeButton);
        if (starts) // offscreen, the session offers the code instead
            QCOMPARE(shown(card, "authorizationStatus"), text("此环境没有交互式无线设备，可使用二维码。"));
        if (card)
            card->close();
    }

    // Each offer request replaces the server's offer: a session sending an older link gives way
    // to one with the newest, and the same link again changes nothing.
    void newerOfferReplacesTheSession()
    {
        Lone lone;
        QPointer<AuthorizationCard> card = shownCard(lone.client, false, request());
        card->supplyProof(offerLink(u'd'));
        QPointer<LoginNearby::Session> first = card->findChild<LoginNearby::Session*>();
        QVERIFY(first);
        card->supplyProof(offerLink(u'e'));
        QTRY_VERIFY(!first);
        QPointer<LoginNearby::Session> second = card->findChild<LoginNearby::Session*>();
        QVERIFY(second);
        card->supplyProof(offerLink(u'e'));
        QCOMPARE(card->findChild<LoginNearby::Session*>(), second.data());
        QCOMPARE(card->findChildren<LoginNearby::Session*>().size(), 1);
        card->close();
    }

    void closingTakesItsCodeDialog_data()
    {
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<QString>("title");
        QTest::newRow("approver shows the offer") << false << text("让新设备扫描");
        QTest::newRow("waiting requester reads it") << true << text("扫描已登录设备的授权码");
    }

    void closingTakesItsCodeDialog()
    {
        QFETCH(bool, waiting);
        QFETCH(QString, title);
        Lone lone;
        QPointer<AuthorizationCard> card = shownCard(lone.client, waiting, request());
        if (!waiting)
            card->supplyProof(offerLink());
        QSignalSpy closed(card.data(), &AuthorizationCard::userClosed);
        QPointer<QDialog> code;
        whenDialog(title, [&](QDialog* dialog) {
            code = dialog;
            card->close();
        });
        button(card, "alternative")->click();
        QVERIFY(code.isNull());
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.first().at(0).toString(), kId);
        QTRY_VERIFY(!card);
        QVERIFY(lone.failed.isEmpty());
    }

    void lateCodeIsNotSent_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("sent");
        QTest::newRow("nothing") << QString() << true;
        QTest::newRow("the request expired") << QStringLiteral("expired") << false;
        QTest::newRow("the card was hidden") << QStringLiteral("hidden") << false;
        QTest::newRow("the card was closed") << QStringLiteral("closed") << false;
    }

    // The reader is modal; what it read counts only for a card still showing an open request.
    void lateCodeIsNotSent()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, sent);
        Lone lone;
        QPointer<AuthorizationCard> card = shownCard(lone.client, true, request());
        whenDialog(text("扫描已登录设备的授权码"), [&](QDialog* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("pairingInput"))->setText(offerLink());
            if (meanwhile == QLatin1String("expired"))
                lone.clock.advanceSeconds(600);
            if (meanwhile == QLatin1String("hidden"))
                card->hide();
            if (meanwhile == QLatin1String("closed"))
                card->close();
            if (dialog->isVisible())
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        button(card, "alternative")->click();
        // Without a login of its own the client refuses what it is handed: the refusal shows that
        // the code went out.
        QCOMPARE(lone.failed.size(), sent ? 1 : 0);
        if (card)
            card->close();
    }

    // Both ends against the server: the approver's card gets its offer, the new device reads it
    // as a code, the confirmation reaches the approver, who approves, and the new device signs
    // in by itself.
    void approvalEndToEnd()
    {
        Approving a;
        QVERIFY(a.ready());
        auto& [p, offered, approver] = a;
        // Nothing can carry an offer nearby here: none is made until the user asks for the code,
        // and the card says once why.
        QCOMPARE(shown(approver, "authorizationStatus"), text("此环境没有交互式无线设备，可使用二维码。"));
        QVERIFY(p.server.hooks().requests(QStringLiteral("pair_offer")).isEmpty());
        // The new device is this build, which names its platform as the update check does.
        QCOMPARE(shown(approver, "deviceName"), QStringLiteral("Büro Mac · Linux"));
        saveShot(approver, QStringLiteral("approver"));

        bool pictured = false;
        whenDialog(text("让新设备扫描"), [&](QDialog* dialog) {
            for (QLabel* label : dialog->findChildren<QLabel*>())
                pictured = pictured || !label->pixmap().isNull();
            dialog->reject();
        });
        button(approver, "alternative")->click();
        QCOMPARE(shown(approver, "authorizationStatus"), text("正在准备本次申请的验证信息…"));
        QTRY_VERIFY(pictured);
        QCOMPARE(p.server.hooks().requests(QStringLiteral("pair_offer")).size(), 1);
        const QString link = offered.first().at(1).toString();

        QPointer<AuthorizationCard> waiting = shownCard(p.fresh.client, true, p.fresh.client.pendingLogin());
        follow(waiting, p.fresh.client, true);
        waiting->resume();
        QVERIFY(button(waiting, "alternative")->isEnabled());
        // Both users read the same code off their cards, that of the key being approved.
        QCOMPARE(shown(approver, "safetyCode"), Identity::fingerprint(p.trusted.client.endpointLabel(), p.account, p.freshKey));
        QCOMPARE(shown(waiting, "safetyCode"), shown(approver, "safetyCode"));
        QVERIFY(!shown(waiting, "safetyCode").isEmpty());
        saveShot(waiting, QStringLiteral("waiting"));
        answerReader(link);
        button(waiting, "alternative")->click();
        QTRY_COMPARE(shown(waiting, "authorizationStatus"), text("附近验证已完成，等待已登录设备批准。"));
        QVERIFY(!button(waiting, "alternative")->isEnabled());
        QVERIFY(!sessionRuns(waiting));

        QVERIFY(!button(approver, "approve")->isEnabled());
        p.trusted.client.refreshLoginRequests();
        QTRY_VERIFY(button(approver, "approve")->isEnabled());
        QCOMPARE(shown(approver, "authorizationStatus"), text("附近验证已完成，请确认是否批准登录。"));
        QVERIFY(!sessionRuns(approver));
        button(approver, "approve")->click();
        QTRY_VERIFY(!approver);
        QCOMPARE(p.server.hooks().requests(QStringLiteral("device_approve")).size(), 1);

        p.fresh.access.startPendingLoginTimer(20);
        QTRY_VERIFY(!waiting);
        QTRY_COMPARE_WITH_TIMEOUT(p.fresh.client.uid(), p.account, 15000);
        QVERIFY2(p.fresh.failed.isEmpty(), qPrintable(p.fresh.lastFailure()));
        QVERIFY2(p.trusted.failed.isEmpty(), qPrintable(p.trusted.lastFailure()));
    }

    // Two signed-in devices of the account: each offer replaces the other's on the server. A card
    // whose offer was replaced takes its code away at the next list, and the next time its user
    // asks it makes a fresh one, which the new device proves.
    void aReplacedOfferIsTakenAway()
    {
        Approving a;
        QVERIFY(a.ready());
        auto& [p, offered, approver] = a;

        bool showing = false;
        QPointer<QDialog> code;
        whenDialog(text("让新设备扫描"), [&](QDialog* dialog) {
            showing = true;
            code = dialog;
            const auto close = qScopeGuard([dialog] {
                if (dialog->isVisible())
                    dialog->reject();
            });
            // The other device's offer, and the list that follows it.
            p.trusted.client.rpc(
                p.trusted.client.loginAction(p.id, QStringLiteral("pair_offer")),
                [&](const QJsonObject&) { p.trusted.client.refreshLoginRequests(); }, nullptr);
            QTRY_VERIFY(!dialog->isVisible());
        });
        button(approver, "alternative")->click();
        QTRY_VERIFY(showing);
        QTRY_VERIFY(!code);
        QVERIFY(shown(approver, "authorizationStatus").startsWith(text("另一台已登录设备为这笔申请生成了新的验证信息")));
        QVERIFY(button(approver, "alternative")->isEnabled());
        QCOMPARE(p.server.hooks().requests(QStringLiteral("pair_offer")).size(), 2);

        bool again = false;
        whenDialog(text("让新设备扫描"), [&](QDialog* dialog) {
            again = true;
            dialog->reject();
        });
        button(approver, "alternative")->click();
        QTRY_VERIFY(again);
        QCOMPARE(p.server.hooks().requests(QStringLiteral("pair_offer")).size(), 3);
        QCOMPARE(offered.size(), 2);
        QVERIFY(offered.last().at(1).toString() != offered.first().at(1).toString());
        p.fresh.client.receiveLoginProof(offered.last().at(1).toString());
        QTRY_VERIFY(p.fresh.client.pendingLogin().value(QStringLiteral("confirmed")).toBool());
        p.trusted.client.refreshLoginRequests();
        QTRY_VERIFY(button(approver, "approve")->isEnabled());
        QVERIFY2(p.fresh.failed.isEmpty(), qPrintable(p.fresh.lastFailure()));
        approver->close();
    }

    void decisionsEndBothCards_data()
    {
        QTest::addColumn<bool>("byNewDevice");
        QTest::addColumn<QString>("status");
        QTest::newRow("trusted device rejects") << false << QStringLiteral("rejected");
        QTest::newRow("new device cancels") << true << QStringLiteral("cancelled");
    }

    void decisionsEndBothCards()
    {
        QFETCH(bool, byNewDevice);
        QFETCH(QString, status);
        Pair p;
        QVERIFY(p.server.ok());
        QVERIFY(p.setUp());
        QPointer<AuthorizationCard> approver =
            shownCard(p.trusted.client, false, p.trusted.client.loginRequests().first().toObject());
        follow(approver, p.trusted.client, false);
        QPointer<AuthorizationCard> waiting = shownCard(p.fresh.client, true, p.fresh.client.pendingLogin());
        follow(waiting, p.fresh.client, true);

        button(byNewDevice ? waiting : approver, "deny")->click();
        if (byNewDevice) {
            QTRY_COMPARE(p.fresh.status(), status);
            p.trusted.client.refreshLoginRequests();
        } else {
            QVERIFY(p.trustedListed());
            QTRY_VERIFY(p.trusted.client.loginRequests().isEmpty());
            QCOMPARE(p.pollFresh(), status);
        }
        QTRY_VERIFY(!approver);
        QTRY_VERIFY(!waiting);
        QCOMPARE(p.server.hooks().requests(byNewDevice ? QStringLiteral("pair_cancel") : QStringLiteral("device_reject")).size(), 1);
        QVERIFY(p.fresh.client.uid().isEmpty());
    }
};

QTEST_MAIN(TestAuthorizationCard)
#include "tst_authorizationcard.moc"
