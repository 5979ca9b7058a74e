#include "screens/nearby.h"

#include "kit/surfaces.h"
#include "platform/nfctransport.h"
#include "screens/bluetooth.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace Nearby {
namespace {

QString bluetooth(QWidget* parent, bool sharing, const QString& link)
{
    if (!sharing)
        return Bluetooth::receive(parent);
    Bluetooth::share(parent, link);
    return {};
}

// The outcome: a link read, "ok", "unavailable", or empty when cancelled or timed out.
QString runNfcDialog(QWidget* parent, NfcTransport::Mode mode, const QString& link)
{
    auto* dialog = new QDialog(parent);
    QPointer<QDialog> alive(dialog);
    dialog->setWindowTitle(QObject::tr("NFC 碰一碰"));
    auto* label = new QLabel(dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    switch (mode) {
    case NfcTransport::Mode::Read:
        label->setText(QObject::tr("靠近正在分享的手机或 Zendra NFC 标签。读取后会显示操作内容。"));
        break;
    case NfcTransport::Mode::Share:
        label->setText(QObject::tr("保持此页打开，让对方的手机靠近本机背面。"));
        break;
    case NfcTransport::Mode::WriteTag:
        label->setText(QObject::tr("请将空白 NFC 标签靠近手机背面。已有内容的标签会保留原样。"));
        break;
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(label);
    layout->addWidget(buttons);
    dialog->setMinimumWidth(360);
    Surfaces::DialogLayout::prepare(*dialog);

    if (!NfcTransport::begin(dialog, mode, link)) {
        delete dialog;
        return QStringLiteral("unavailable");
    }
    QString outcome;
    auto* poll = new QTimer(dialog);
    poll->setInterval(intervals().pollMs);
    QObject::connect(poll, &QTimer::timeout, dialog, [dialog, poll, label, &outcome] {
        const QString result = NfcTransport::result(dialog);
        if (result.isEmpty())
            return;
        poll->stop();
        if (result.startsWith(QLatin1String("zendra://")) || result == QLatin1String("ok")) {
            outcome = result;
            dialog->accept();
        } else if (result == QLatin1String("unavailable")) {
            outcome = result;
            dialog->reject();
        } else if (result == QLatin1String("cancel")) {
            dialog->reject();
        } else if (result == QLatin1String("occupied")) {
            label->setText(QObject::tr("标签已有内容，请使用空白标签。"));
        } else if (result == QLatin1String("invalid")) {
            label->setText(QObject::tr("标签中没有可用的 Zendra 链接。"));
        } else {
            label->setText(QObject::tr("本次 NFC 操作未完成，请检查系统设置或使用二维码。"));
        }
    });
    poll->start();
    QTimer::singleShot(intervals().nfcLimitMs, dialog, &QDialog::reject);
    dialog->exec();
    if (!alive)
        return {};
    NfcTransport::cancel(dialog);
    delete dialog;
    return outcome;
}

QString runChooser(QWidget* parent, bool sharing, const QString& link)
{
    auto* dialog = new QDialog(parent);
    QPointer<QDialog> alive(dialog);
    dialog->setWindowTitle(QObject::tr("附近设备"));
    auto* transport = new QComboBox(dialog);
    transport->setObjectName(QStringLiteral("nearbyTransport"));
    auto* hint = new QLabel(dialog);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(transport);
    layout->addWidget(hint);
    layout->addWidget(buttons);

    const int nfc = NfcTransport::capabilities();
    if (nfc & (sharing ? NfcTransport::CanShare : NfcTransport::CanRead))
        transport->addItem(QObject::tr("NFC 碰一碰"), QStringLiteral("nfc"));
    transport->addItem(QObject::tr("蓝牙"), QStringLiteral("ble"));
    if (sharing && (nfc & NfcTransport::CanWriteTag))
        transport->addItem(QObject::tr("写入空白 NFC 标签"), QStringLiteral("tag"));
    const bool bluetoothReady = Bluetooth::available();
    const auto showHint = [transport, hint, bluetoothReady] {
        const QString choice = transport->currentData().toString();
        if (choice == QLatin1String("ble"))
            hint->setText(bluetoothReady ? QObject::tr("在另一台设备打开 Zendra 的附近设备，然后按设备名称连接。")
                                         : QObject::tr("蓝牙可能需要开启或授权。也可以返回使用二维码。"));
        else if (choice == QLatin1String("tag"))
            hint->setText(QObject::tr("把分享链接写到你选择的空白标签。"));
        else
            hint->setText(QObject::tr("让两台设备靠近，保持双方的分享或接收界面打开。"));
    };
    showHint();
    QObject::connect(transport, &QComboBox::currentIndexChanged, dialog, showHint);
    dialog->setMinimumWidth(360);
    Surfaces::DialogLayout::prepare(*dialog);

    const int answer = dialog->exec();
    if (!alive)
        return {};
    const QString choice = transport->currentData().toString();
    delete dialog;
    if (answer != QDialog::Accepted)
        return {};
    if (choice == QLatin1String("ble"))
        return bluetooth(parent, sharing, link);
    const NfcTransport::Mode mode = choice == QLatin1String("tag") ? NfcTransport::Mode::WriteTag
        : sharing                                                  ? NfcTransport::Mode::Share
                                                                   : NfcTransport::Mode::Read;
    const QString outcome = (nfc & NfcTransport::CanRead) ? runNfcDialog(parent, mode, link)
                                                          : QStringLiteral("unavailable");
    if (outcome == QLatin1String("unavailable"))
        return bluetooth(parent, sharing, link);
    return outcome;
}
}

Intervals& intervals()
{
    static Intervals values;
    return values;
}

QString read(QWidget* parent)
{
    return runChooser(parent, false, QString());
}

void share(QWidget* parent, const QString& link)
{
    if (!link.startsWith(QLatin1String("zendra://")) || link.toUtf8().size() > 2048)
        return;
    runChooser(parent, true, link);
}

bool available()
{
    return (NfcTransport::capabilities() & NfcTransport::CanRead) || Bluetooth::available();
}

QString readerName()
{
    const bool nfc = NfcTransport::capabilities() & NfcTransport::CanRead;
    const bool bluetooth = Bluetooth::available();
    if (nfc && bluetooth)
        return QObject::tr("附近设备 · NFC / 蓝牙");
    if (nfc)
        return QObject::tr("附近设备 · NFC");
    return bluetooth ? QObject::tr("附近设备 · 蓝牙") : QString();
}

bool canShare()
{
    return (NfcTransport::capabilities() & (NfcTransport::CanShare | NfcTransport::CanWriteTag)) || Bluetooth::available();
}

bool canBroadcast()
{
    return NfcTransport::capabilities() & NfcTransport::CanShare;
}

} // namespace Nearby
