#include "screens/authorizationcard.h"

#include "core/chatclient.h"
#include "core/clock.h"
#include "core/jsonnumber.h"
#include "account/verifylink.h"
#include "screens/authorizationform.h"
#include "screens/loginnearby.h"
#include "screens/pairing.h"

#include <QApplication>
#include <QDateTime>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString text(const QJsonObject& request, const char* name)
{
    return request.value(QLatin1String(name)).toString();
}

qint64 expiresOf(const QJsonObject& request)
{
    return JsonNumber::whole(request.value(QStringLiteral("expires"))).value_or(0);
}

bool confirmed(const QJsonObject& request)
{
    return request.value(QStringLiteral("confirmed")).toBool(false);
}

QString platformName(const QString& platform)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("ios"), QStringLiteral("iOS")},         {QStringLiteral("macos"), QStringLiteral("macOS")},
        {QStringLiteral("windows"), QStringLiteral("Windows")}, {QStringLiteral("android"), QStringLiteral("Android")},
        {QStringLiteral("linux"), QStringLiteral("Linux")},
    };
    return names.value(platform);
}

// The name the new device gave itself, with its platform unless the name already says it.
QString deviceText(const QJsonObject& request)
{
    const QString platform = platformName(text(request, "platform"));
    QString name = text(request, "deviceName").trimmed();
    if (name.isEmpty())
        name = platform;
    else if (!platform.isEmpty() && name.compare(platform, Qt::CaseInsensitive) != 0)
        name += QStringLiteral(" · ") + platform;
    return name;
}

QString accountText(const QJsonObject& request)
{
    const QString uid = text(request, "uid");
    const QString username = text(request, "username");
    return !username.isEmpty() && username != uid ? username + QStringLiteral(" · ") + uid : uid;
}

}

bool AuthorizationCard::isPending(const QJsonObject& request)
{
    return !text(request, "requestId").isEmpty() && text(request, "status") == QLatin1String("pending")
        && Clock::nowSeconds() < expiresOf(request);
}

AuthorizationCard::AuthorizationCard(ChatClient& client, QWidget* parent, bool waiting, const QJsonObject& request)
    : QDialog(parent)
    , m_client(client)
    , m_waiting(waiting)
    , m_ui(std::make_unique<Ui_Authorization>())
    , m_focus(QApplication::focusWidget())
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("loginAuthorization"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ContentsMarginsRespectsSafeArea);
    setWindowModality(Qt::NonModal);
    m_ui->page->setContentsMargins(16, 16, 16, 16);
    m_ui->body->setContentsMargins(0, 0, 0, 0);

    QFont font = m_ui->heading->font();
    font.setWeight(QFont::Bold);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.35);
    m_ui->heading->setFont(font);

    if (waiting) {
        m_ui->heading->setText(tr("等待登录授权"));
        m_ui->instruction->setText(tr("在已登录的设备上核对这笔申请，完成附近验证后由对方批准。"));
        m_ui->deny->setText(tr("取消申请"));
        m_ui->approve->hide();
    } else {
        m_ui->heading->setText(tr("允许这台设备登录？"));
        m_ui->instruction->setText(tr("请核对账号和新设备。批准后，这台设备可以登录并读取可恢复的聊天文字。"));
        m_ui->deny->setText(tr("拒绝登录"));
    }

    connect(m_ui->deny, &QPushButton::clicked, this, [this] { act(false); });
    connect(m_ui->approve, &QPushButton::clicked, this, [this] { act(true); });
    connect(m_ui->dismiss, &QPushButton::clicked, this, &QDialog::close);
    connect(m_ui->alternative, &QPushButton::clicked, this, &AuthorizationCard::useCodeOrLink);
    connect(&m_clock, &QTimer::timeout, this, &AuthorizationCard::updateTime);
    m_clock.start(1000);
    connect(&m_client, &ChatClient::failed, this, [this](const QString& reason) {
        m_ui->authorizationStatus->setText(reason);
        m_busy = false;
        updateTime();
    });
    updateRequest(request);
}

AuthorizationCard::~AuthorizationCard() = default;

QString AuthorizationCard::requestId() const
{
    return text(m_request, "requestId");
}

void AuthorizationCard::updateRequest(const QJsonObject& request)
{
    m_request = request;
    const QString device = deviceText(request);
    m_ui->deviceName->setText(device.isEmpty() ? tr("新设备") : device);
    m_ui->account->setText(accountText(request));
    // The new device shows the same code for its own key: comparing them ties the request being
    // decided to the device in front of the user, whatever the server lists.
    const QString uid = m_waiting ? text(request, "uid") : m_client.uid();
    m_ui->safetyCode->setText(Identity::fingerprint(m_client.endpointLabel(), uid, text(request, "key")));
    m_ui->safetyCodeLabel->setVisible(!m_ui->safetyCode->text().isEmpty());
    m_ui->safetyCode->setVisible(!m_ui->safetyCode->text().isEmpty());
    if (!m_waiting && !m_offerLink.isEmpty() && request.value(QStringLiteral("offerReplaced")).toBool()) {
        // Another device of the account made a newer offer: the server refuses this one now, so
        // nothing here may go on showing or sending it. A fresh one is made only on request, or
        // two approvers would keep replacing each other's.
        m_offerLink.clear();
        m_replaced = true;
        stopTransport();
        closeCodeDialogs();
        m_ui->authorizationStatus->setText(
            tr("另一台已登录设备为这笔申请生成了新的验证信息，本机的旧二维码和链接已失效。如需由本机继续，请再点“使用二维码或链接”。"));
    }
    if (confirmed(request)) {
        stopTransport();
        m_ui->authorizationStatus->setText(m_waiting ? tr("附近验证已完成，等待已登录设备批准。")
                                                     : tr("附近验证已完成，请确认是否批准登录。"));
    }
    updateTime();
}

void AuthorizationCard::updateTime()
{
    const qint64 expires = expiresOf(m_request);
    const qint64 remaining = qMax<qint64>(0, expires - Clock::nowSeconds());
    const QString until = QDateTime::fromSecsSinceEpoch(expires).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
    m_ui->expires->setText(
        tr("%1（剩余 %2 分 %3 秒）").arg(until, QString::number(remaining / 60), QString::number(remaining % 60)));

    const bool pending = isPending(m_request);
    const bool done = confirmed(m_request);
    m_ui->approve->setEnabled(pending && done && !m_busy);
    m_ui->deny->setEnabled(pending && !m_busy);
    // The approver's offer is made when the user asks for the code, if none is at hand.
    m_ui->alternative->setEnabled(pending && !done);
    if (!pending) {
        stopTransport();
        close();
    }
}

void AuthorizationCard::resume()
{
    if (!isPending(m_request) || confirmed(m_request))
        return;
    m_suspended = false;
    if (m_session)
        return;
    if (!m_waiting && m_offerLink.isEmpty()) {
        // Each offer replaces the one before, another device's too: it is made here at once only
        // when it can travel nearby, else when the user asks for the code or link.
        if (m_replaced || !LoginNearby::Session::usable(false)) {
            if (!m_replaced)
                m_ui->authorizationStatus->setText(LoginNearby::Session::unusableText());
            return;
        }
        m_ui->authorizationStatus->setText(tr("正在准备本次申请的验证信息…"));
        m_client.prepareLoginOffer(requestId());
        return;
    }
    auto* session = new LoginNearby::Session(this, m_waiting, text(m_request, "platform"), m_offerLink);
    m_session = session;
    m_ui->channelLayout->addWidget(session->panel());
    connect(session, &LoginNearby::Session::statusChanged, this,
            [this](const QString& status) { m_ui->authorizationStatus->setText(status); });
    connect(session, &LoginNearby::Session::received, this, &AuthorizationCard::received);
    connect(session, &LoginNearby::Session::sent, this, &AuthorizationCard::sent);
    session->start();
}

void AuthorizationCard::suspend()
{
    m_suspended = true;
    m_showWhenReady = false;
    stopTransport();
}

void AuthorizationCard::supplyProof(const QString& offerLink)
{
    if (!isPending(m_request)) {
        updateTime(); // closes the card
        return;
    }
    if (m_waiting || offerLink.isEmpty() || m_suspended || confirmed(m_request))
        return;
    // The server honours only the newest offer of a request: a session still carrying an older
    // one would hand over a link that can no longer be proved.
    const bool stale = m_session && offerLink != m_offerLink;
    m_offerLink = offerLink;
    m_replaced = false;
    if (stale)
        stopTransport();
    updateTime();
    resume();
    if (m_showWhenReady) {
        m_showWhenReady = false;
        // Out of the reply's callback: the code dialog runs a loop of its own.
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && isPending(m_request) && !m_offerLink.isEmpty())
                Pairing::showCode(this, tr("让新设备扫描"), m_offerLink, QString());
        });
    }
}

void AuthorizationCard::closeCodeDialogs()
{
    for (QDialog* child : findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly))
        child->reject();
}

void AuthorizationCard::stopTransport()
{
    if (!m_session)
        return;
    LoginNearby::Session* session = m_session;
    m_session = nullptr;
    session->disconnect(this);
    if (QWidget* panel = session->panel()) {
        m_ui->channelLayout->removeWidget(panel);
        panel->hide();
    }
    session->stop();
    session->deleteLater();
}

void AuthorizationCard::received(const QString& proof)
{
    if (m_waiting && isPending(m_request) && !m_suspended && !proof.isEmpty())
        m_client.receiveLoginProof(proof);
}

void AuthorizationCard::sent()
{
    m_ui->authorizationStatus->setText(tr("已发送验证信息，等待新设备核对。"));
    // The new device's confirmation shows as soon as the server has it.
    m_client.refreshLoginRequests();
}

void AuthorizationCard::useCodeOrLink()
{
    if (!isPending(m_request))
        return;
    if (!m_waiting) {
        if (!m_offerLink.isEmpty()) {
            Pairing::showCode(this, tr("让新设备扫描"), m_offerLink, QString());
            return;
        }
        m_showWhenReady = true;
        m_ui->authorizationStatus->setText(tr("正在准备本次申请的验证信息…"));
        m_client.prepareLoginOffer(requestId());
        return;
    }
    QPointer<AuthorizationCard> self(this);
    const QString code = Pairing::readCode(this, tr("扫描已登录设备的授权码"), nullptr);
    // The reader is modal: meanwhile the card may have closed or its request ended.
    if (!self || !isVisible() || !isPending(m_request) || code.isEmpty())
        return;
    m_client.receiveLoginProof(code);
}

void AuthorizationCard::act(bool approve)
{
    if (!isPending(m_request))
        return;
    if (m_busy || (approve && (m_waiting || !confirmed(m_request))))
        return;
    m_busy = true;
    updateTime();
    if (m_waiting)
        m_client.cancelPendingLogin();
    else if (approve)
        m_client.approveLoginRequest(requestId());
    else
        m_client.rejectLoginRequest(requestId());
}

void AuthorizationCard::done(int result)
{
    // A code dialog opened from the card must not outlive it.
    closeCodeDialogs();
    m_clock.stop();
    m_suspended = true;
    stopTransport();
    emit userClosed(requestId());
    QPointer<QWidget> focus = m_focus;
    QDialog::done(result);
    if (focus && focus->isVisible())
        focus->setFocus(Qt::OtherFocusReason);
}
