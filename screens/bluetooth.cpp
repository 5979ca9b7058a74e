/*
 * Lets the user search for a nearby device or be found by one, and runs at most one current radio
 * for it. A press on either button resets the panel, obtains the matching permission and then
 * creates the radio, whose result leaves through transferred(). A generation number, raised by
 * each stop(), ties permission answers and radio callbacks to the attempt they belong to. The
 * dialog functions wrap the panel in a modal loop and stop it before returning.
 */
#include "screens/bluetooth.h"

#include "platform/appstate.h"
#include "platform/permissions.h"
#include "kit/surfaces.h"
#include "screens/bluetoothradio.h"

#include <QAbstractItemModel>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace Bluetooth {

Panel::Panel(QWidget* parent, QString link)
    : QWidget(parent)
    , m_link(std::move(link))
{
    m_status = new QLabel(tr("请选择查找对方，或让对方查找本机。"), this);
    m_status->setObjectName(QStringLiteral("bleStatus"));
    // Peer names come from any device nearby.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    // A window does not grow for a wrapped label's new text: room for the longest status up front.
    m_status->setMinimumHeight(m_status->fontMetrics().lineSpacing() * 3);
    m_scan = new QPushButton(tr("查找附近设备"), this);
    m_scan->setObjectName(QStringLiteral("bleScan"));
    m_advertise = new QPushButton(tr("让对方查找本机"), this);
    m_advertise->setObjectName(QStringLiteral("bleAdvertise"));
    m_peers = new QListWidget(this);
    m_peers->setObjectName(QStringLiteral("blePeers"));
    m_peers->hide();
    m_connect = new QPushButton(tr("连接所选设备"), this);
    m_connect->setObjectName(QStringLiteral("bleConnect"));
    m_connect->hide();
    m_connect->setEnabled(false);
    m_confirm = new QPushButton(tr("两端字符一致，确认"), this);
    m_confirm->setObjectName(QStringLiteral("bleConfirm"));
    m_confirm->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* each : {static_cast<QWidget*>(m_status), static_cast<QWidget*>(m_scan),
                          static_cast<QWidget*>(m_advertise), static_cast<QWidget*>(m_peers),
                          static_cast<QWidget*>(m_connect), static_cast<QWidget*>(m_confirm)})
        layout->addWidget(each);

    connect(m_scan, &QPushButton::clicked, this, [this] { start(false); });
    connect(m_advertise, &QPushButton::clicked, this, [this] { start(true); });
    connect(m_connect, &QPushButton::clicked, this, [this] {
        // The radio is null before the first start and after stop(), so the press is ignored then.
        if (m_radio)
            m_radio->select(m_peers->currentItem());
    });
    // The row is -1 when no peer is current, which disables the connect button.
    connect(m_peers, &QListWidget::currentRowChanged, this, [this](int row) { m_connect->setEnabled(row >= 0); });
    // The radio is handed the list widget itself, so the panel learns of new peers from the list's
    // model.
    connect(m_peers->model(), &QAbstractItemModel::rowsInserted, this, &Panel::fitPeerList);
}

Panel::~Panel()
{
    // Runs while the child widgets still exist; the radio was given references to the status
    // label, the list and the confirm button.
    stop();
}

// Shows the list and connect button once there is a peer, and caps the height at three rows. With
// rows of 24 pixels and a frame of 1, two peers give 50 and five give 74, the rest being reached
// by scrolling.
void Panel::fitPeerList()
{
    const int rows = m_peers->count();
    if (rows == 0)
        return;
    const int rowHeight = qMax(m_peers->sizeHintForRow(0), m_peers->fontMetrics().height() + 6);
    m_peers->setFixedHeight(rowHeight * qMin(rows, 3) + 2 * m_peers->frameWidth());
    m_peers->show();
    m_connect->show();
}

// Returns the controls to their starting state and may be called with no radio running. The status
// text is left alone, so the last message can still be read.
void Panel::stop()
{
    // Raised even without a radio, because a permission request may be outstanding and its answer
    // must no longer count.
    ++m_generation;
    if (Radio* radio = m_radio.data()) {
        // Cleared before shutdown(), so a nested stop() finds no radio and does not tear it down
        // twice.
        m_radio = nullptr;
        // Torn down now; deleted later, since this may run inside one of its own callbacks.
        radio->shutdown();
        radio->deleteLater();
    }
    m_confirm->hide();
    m_scan->setEnabled(true);
    m_advertise->setEnabled(true);
    m_peers->clear();
    m_peers->hide();
    m_connect->hide();
    m_peers->setEnabled(true);
}

void Panel::start(bool advertise)
{
    stop();
    // Taken after stop() has raised it. If stop() makes it 5 and the user's next action makes it
    // 6, the answer to this request still carries 5 and is dropped.
    const int generation = m_generation;
    const Permissions::Device access =
        advertise ? Permissions::Device::BluetoothAdvertise : Permissions::Device::Bluetooth;
    if (Permissions::status(access) == Permissions::Status::Granted) {
        makeRadio(advertise, generation);
        return;
    }
    // Both buttons stay off while the system asks, so a second request cannot be started from the
    // panel.
    m_scan->setEnabled(false);
    m_advertise->setEnabled(false);
    Permissions::request(access, this, [this, advertise, generation](Permissions::Status answer) {
        if (generation != m_generation)
            return;
        m_scan->setEnabled(true);
        m_advertise->setEnabled(true);
        // The system's question can outlast the panel's time on screen, so a radio is not started
        // for a hidden panel even when permission is granted.
        if (answer == Permissions::Status::Granted && isVisible())
            makeRadio(advertise, generation);
        else
            m_status->setText(tr("蓝牙权限未获准。可在系统设置中允许，或改用扫码、链接。"));
    });
}

void Panel::makeRadio(bool advertise, int generation)
{
    if (generation != m_generation)
        return;
    // The callback may run after the panel is gone, so it checks this pointer first and then the
    // generation, which keeps a stopped radio's result from being reported.
    QPointer<Panel> self(this);
    auto* radio = new Radio(this, m_link, *m_status, *m_peers, *m_confirm, intervals,
                            [self, generation](const QString& value) {
                                if (self && self->m_generation == generation)
                                    emit self->transferred(value);
                            });
    // With the radio as receiver these connections end when it is deleted, so a later radio does
    // not share the buttons with old ones.
    connect(m_confirm, &QPushButton::clicked, radio, &Radio::confirmPressed);
    connect(m_peers, &QListWidget::itemActivated, radio, &Radio::select);
    // Stored before start(), so a stop() triggered while starting still finds this radio and shuts
    // it down.
    m_radio = radio;
    radio->start(advertise);
}

// Reports support for low energy only; permission is checked separately in Panel::start().
bool available()
{
    return Gatt::backend().lowEnergySupported();
}

namespace {
// Blocks in a local event loop until a value arrives, the user cancels or the application is
// hidden. Each ending but the first gives an empty string.
QString runDialog(QWidget* parent, const QString& link)
{
    auto* dialog = new QDialog(parent);
    QPointer<QDialog> alive(dialog);
    dialog->setWindowTitle(QObject::tr("附近的 Zendra 设备"));
    auto* panel = new Panel(dialog, link);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(panel);
    layout->addWidget(buttons);
    dialog->setMinimumWidth(400);
    Surfaces::DialogLayout::prepare(*dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QString value;
    // Capturing the local by reference works because exec() keeps this function's frame alive
    // while the dialog can receive values.
    QObject::connect(panel, &Panel::transferred, dialog, [dialog, &value](const QString& received) {
        value = received;
        dialog->accept();
    });
    QObject::connect(&AppState::watch(), &AppState::Watch::changed, dialog, [dialog](Qt::ApplicationState state) {
        if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
            dialog->reject();
    });
    const int outcome = dialog->exec();
    // The loop may have destroyed the parent and the dialog with it; the panel is then gone too
    // and must not be touched.
    if (!alive)
        return {};
    // Ends the radio before the dialog is deleted by hand, as it does not delete itself on
    // closing.
    panel->stop();
    delete dialog;
    return outcome == QDialog::Accepted ? value : QString();
}
}

QString receive(QWidget* parent)
{
    return runDialog(parent, QString());
}

// An invalid link returns without opening a dialog. The dialog's result is ignored, so the caller
// does not learn whether the transfer took place.
void share(QWidget* parent, const QString& link)
{
    if (!BleWire::validUri(link))
        return;
    runDialog(parent, link);
}

} // namespace Bluetooth
