#include "screens/loginnearby.h"

#include "platform/appstate.h"
#include "platform/blewire.h"
#include "platform/nfctransport.h"
#include "screens/bluetooth.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace LoginNearby {
namespace {
bool& platformInteractive()
{
    static bool interactive = false;
    return interactive;
}

bool isOffer(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.host() == QLatin1String("device-pair") && url.path() == QLatin1String("/offer")
        && BleWire::validUri(text);
}

bool interactivePlatform()
{
    if (platformInteractive())
        return true;
    const QString name = QGuiApplication::platformName();
    return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}
}

void Session::treatPlatformAsInteractive(bool interactive)
{
    platformInteractive() = interactive;
}

bool Session::usable(bool receiving)
{
    if (!interactivePlatform())
        return false;
    if (platformInteractive())
        return true;
    return (NfcTransport::capabilities() & (receiving ? NfcTransport::CanRead : NfcTransport::CanShare))
        || Bluetooth::available();
}

QString Session::unusableText()
{
    return tr("此环境没有交互式无线设备，可使用二维码。");
}

Session::Session(QWidget* parent, bool receiving, const QString& peerPlatform, const QString& offerLink)
    : QObject(parent)
    , m_receiving(receiving)
    , m_peerPlatform(peerPlatform)
    , m_offerLink(offerLink)
{
    auto* panel = new QWidget(parent);
    m_panel = panel;
    m_bluetooth = new Bluetooth::Panel(panel, offerLink);
    m_status = new QLabel(panel);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    // The card shows every status in its own line (statusChanged); a second copy here said it twice.
    m_status->hide();
    m_reader = new QPushButton(receiving ? tr("再次读取附近手机") : tr("让对方碰一下"), panel);
    m_useBluetooth = new QPushButton(tr("改用蓝牙"), panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_status);
    layout->addWidget(m_reader);
    layout->addWidget(m_useBluetooth);
    layout->addWidget(m_bluetooth);
    m_reader->hide();
    m_useBluetooth->hide();
    m_tap.setSingleShot(true);

    connect(m_reader, &QPushButton::clicked, this, &Session::startReader);
    connect(m_useBluetooth, &QPushButton::clicked, this, [this] {
        stopNfc();
        startBluetooth();
        showStatus(tr("正在使用蓝牙，请在设备列表中选择另一台设备。"));
    });
    // Queued: the panel has finished emitting before finish() may stop it.
    connect(m_bluetooth, &Bluetooth::Panel::transferred, this, &Session::finish, Qt::QueuedConnection);
    connect(&m_poll, &QTimer::timeout, this, &Session::poll);
    connect(&m_tap, &QTimer::timeout, this, [this] {
        stopNfc();
        startBluetooth();
        showStatus(tr("碰一碰已超时，可继续用蓝牙连接。"));
    });
    connect(&AppState::watch(), &AppState::Watch::changed, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden)
            stop();
        else if (state == Qt::ApplicationActive && m_panel && m_panel->isVisible() && !m_active)
            start();
    });
}

Session::~Session()
{
    NfcTransport::cancel(this);
    delete m_panel.data();
}

void Session::showStatus(const QString& text)
{
    if (m_status && m_panel)
        m_status->setText(text);
    emit statusChanged(text);
}

bool Session::advertises() const
{
    const bool phone = m_peerPlatform == QLatin1String("android") || m_peerPlatform == QLatin1String("ios");
    return m_receiving != phone;
}

void Session::start()
{
    if (m_active || !m_panel)
        return;
    if (!m_receiving && !isOffer(m_offerLink)) {
        showStatus(tr("此登录申请已经失效，请重新申请。"));
        return;
    }
    if (!usable(m_receiving)) {
        // Said once, by the owner's status; no control here could work.
        m_panel->hide();
        showStatus(unusableText());
        return;
    }
    m_active = true;
    const int nfc = NfcTransport::capabilities();
    const bool nfcApplies = nfc & (m_receiving ? NfcTransport::CanRead : NfcTransport::CanShare);
    m_reader->setVisible(nfcApplies);
    if (nfcApplies)
        startReader();
    else
        showStatus(tr("正在使用蓝牙验证。请在另一台设备上打开此登录申请。"));
    startBluetooth();
}

void Session::startReader()
{
    if (!m_active || m_nfcActive)
        return;
    m_nfcActive = NfcTransport::begin(this, m_receiving ? NfcTransport::Mode::Read : NfcTransport::Mode::Share,
                                      m_offerLink);
    if (!m_nfcActive) {
        showStatus(tr("另一项读卡操作正在进行，可以继续使用蓝牙。"));
        return;
    }
    m_reader->hide();
    m_useBluetooth->show();
    showStatus(m_receiving ? tr("将两台设备靠近以读取验证信息，或使用蓝牙。")
                           : tr("将新设备靠近这部手机背面，蓝牙也已准备就绪。"));
    m_poll.start(pollMs);
    m_tap.start(tapMs);
}

void Session::poll()
{
    const QString result = NfcTransport::result(this);
    if (result.isEmpty())
        return;
    stopNfc();
    if (m_receiving && isOffer(result)) {
        finish(result);
    } else if (!m_receiving && result == QLatin1String("ok")) {
        finish(QString());
    } else {
        startBluetooth();
        showStatus(result == QLatin1String("cancel") ? tr("已取消读卡，可以继续用蓝牙连接。")
                                                     : tr("本次读卡未完成。可重试，或继续使用蓝牙。"));
    }
}

void Session::stopNfc()
{
    m_poll.stop();
    m_tap.stop();
    if (!m_nfcActive)
        return;
    NfcTransport::cancel(this);
    m_nfcActive = false;
    if (m_panel) {
        m_useBluetooth->hide();
        m_reader->show();
    }
}

void Session::startBluetooth()
{
    if (!m_active || m_bluetoothStarted || !m_panel)
        return;
    m_bluetoothStarted = true;
    m_bluetooth->start(advertises());
}

void Session::finish(const QString& value)
{
    if (!m_active || !m_panel)
        return;
    if (!m_receiving || isOffer(value)) {
        stop();
        if (m_receiving)
            emit received(value);
        else
            emit sent();
        return;
    }
    showStatus(tr("收到的信息与登录验证格式不符，请重新连接。"));
    m_bluetooth->start(advertises());
}

void Session::stop()
{
    m_active = false;
    m_bluetoothStarted = false;
    if (!m_panel)
        return;
    stopNfc();
    m_bluetooth->stop();
}

} // namespace LoginNearby
