/*
 * Runs one transfer of a link over Bluetooth LE in either role, while a BleWire session holds the
 * frames still owed and judges the ones that arrive. The side that searches lists matching
 * devices, connects to the chosen one and then paces the exchange with one write or read at a
 * time. The side that advertises reacts to writes into its inbox and keeps the next frame ready in
 * its outbox. Frames from the peer go through ingest(), which also brings up the code comparison.
 * complete() and fail() set m_finished, the flag that makes later callbacks return early.
 */
#include "screens/bluetoothradio.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace Bluetooth {
namespace {
QString text(const char* source)
{
    return QCoreApplication::translate("Bluetooth", source);
}

// Brings a UUID with or without braces, in either letter case, to one spelling, so that the
// callers can compare plain strings.
QString uuidText(QString uuid)
{
    uuid = uuid.toLower();
    uuid.remove(QLatin1Char('{'));
    uuid.remove(QLatin1Char('}'));
    return uuid;
}

// Rebuilds the peer's display label from the extra service UUID it advertises, the one start()
// forms from the tag prefix and the label's last six characters. A UUID ending in "a1b2c3" gives
// "Zendra A1B2C3". The fixed ids are excluded because one that shares the prefix would pass for a
// tag. Without a tag the result is empty.
QString tagLabel(const QStringList& services)
{
    const QString prefix = QLatin1String(Gatt::kTagPrefix);
    for (const QString& each : services) {
        const QString uuid = uuidText(each);
        if (uuid.startsWith(prefix) && uuid != QLatin1String(Gatt::kServiceId) && uuid != QLatin1String(Gatt::kInboxId)
            && uuid != QLatin1String(Gatt::kOutboxId))
            return QStringLiteral("Zendra ") + uuid.right(6).toUpper();
    }
    return {};
}

bool offersService(const QStringList& services)
{
    for (const QString& each : services)
        if (uuidText(each) == QLatin1String(Gatt::kServiceId))
            return true;
    return false;
}
}

Radio::Radio(QObject* parent, const QString& link, QLabel& status, QListWidget& peers, QPushButton& confirm,
             const Intervals& intervals, Completion completion)
    : QObject(parent)
    , m_session(std::make_unique<BleWire::Session>(link))
    , m_status(status)
    , m_peers(peers)
    , m_confirm(confirm)
    , m_intervals(intervals)
    , m_completion(std::move(completion))
{
    m_operation.setSingleShot(true);
    m_operation.setInterval(m_intervals.operationMs);
    connect(&m_operation, &QTimer::timeout, this,
            [this] { fail(text(QT_TRANSLATE_NOOP("Bluetooth", "蓝牙操作超时。请让两台设备均保持此页打开，再重新开始。"))); });
    // The deadline runs from construction and no step restarts it, so scanning, connecting and the
    // users' comparison of the code share the same 120 seconds by default.
    m_operation.start();
}

Radio::~Radio()
{
    shutdown();
}

void Radio::shutdown()
{
    // Set before anything is stopped, so that a callback already queued finds the transfer over
    // and does not reach the session released below.
    m_finished = true;
    m_operation.stop();
    if (m_discovery) {
        disconnect(m_discovery, nullptr, this, nullptr);
        m_discovery->stop();
    }
    if (m_central) {
        disconnect(m_central, nullptr, this, nullptr);
        m_central->disconnectFromDevice();
    }
    if (m_peripheral) {
        disconnect(m_peripheral, nullptr, this, nullptr);
        if (m_peripheral->advertising())
            m_peripheral->stopAdvertising();
        m_peripheral->disconnectFromDevice();
    }
    m_devices.clear();
    m_rows.clear();
    // A result timer started by complete() may still be pending; with the callback gone it
    // delivers nothing.
    m_completion = nullptr;
    // Its destructor wipes the transfer's secret key.
    m_session.reset();
}

void Radio::start(bool advertise)
{
    m_peripheralRole = advertise;
    Gatt::Backend& radio = Gatt::backend();
    if (!advertise) {
        m_discovery = radio.discovery(this);
        connect(m_discovery, &Gatt::Discovery::found, this, &Radio::found);
        connect(m_discovery, &Gatt::Discovery::error, this, [this] {
            fail(text(QT_TRANSLATE_NOOP("Bluetooth", "无法扫描。请检查蓝牙是否开启，以及系统是否允许附近设备访问。")));
        });
        connect(m_discovery, &Gatt::Discovery::finished, this, &Radio::discoveryFinished);
        m_status.setText(text(QT_TRANSLATE_NOOP("Bluetooth", "正在查找附近的 Zendra 设备…")));
        m_discovery->start(m_intervals.discoveryMs);
        return;
    }
    m_peripheral = radio.peripheral(this);
    if (!watch(m_peripheral))
        return;
    // The service is in place, with its first outbox value, before advertising begins, so a peer
    // that connects at once finds it.
    if (!m_peripheral->addService(outboxValue())) {
        fail(text(QT_TRANSLATE_NOOP("Bluetooth", "此设备不能广播蓝牙服务。请切换为查找设备。")));
        return;
    }
    m_serviceReady = true;
    connect(m_peripheral, &Gatt::Peripheral::inboxWritten, this, &Radio::inboxWritten);
    const QString label = m_session->label();
    m_status.setText(text(QT_TRANSLATE_NOOP("Bluetooth", "本机显示为 %1。请在另一台设备上查找并选择本机。")).arg(label));
    m_peripheral->startAdvertising(label, QLatin1String(Gatt::kTagPrefix) + label.right(6).toLower());
}

// Controllers of both roles end the transfer the same way on an error or a lost peer.
bool Radio::watch(QObject* controller)
{
    if (!controller) {
        fail(text(QT_TRANSLATE_NOOP("Bluetooth", "此设备没有可用的蓝牙适配器。")));
        return false;
    }
    const auto onError = [this] {
        fail(text(QT_TRANSLATE_NOOP("Bluetooth", "蓝牙不可用。请检查蓝牙、电源和系统权限，或切换发现方式。")));
    };
    // Once complete() has run, a peer that hangs up is the normal end and must not replace the
    // outcome with an error.
    const auto onDisconnected = [this] {
        if (!m_finished)
            fail(text(QT_TRANSLATE_NOOP("Bluetooth", "对方已断开蓝牙，请重新连接。")));
    };
    if (auto* central = qobject_cast<Gatt::Central*>(controller)) {
        connect(central, &Gatt::Central::error, this, onError);
        connect(central, &Gatt::Central::disconnected, this, onDisconnected);
    } else if (auto* peripheral = qobject_cast<Gatt::Peripheral*>(controller)) {
        connect(peripheral, &Gatt::Peripheral::error, this, onError);
        connect(peripheral, &Gatt::Peripheral::disconnected, this, onDisconnected);
    }
    return true;
}

void Radio::found(const Gatt::Device& device)
{
    const QString tag = tagLabel(device.services);
    if (m_finished || m_central)
        return;
    if (!offersService(device.services) && tag.isEmpty())
        return;
    const QString& key = device.key;
    if (key.isEmpty())
        return;
    QString row = tag;
    if (row.isEmpty())
        row = device.name.isEmpty() ? text(QT_TRANSLATE_NOOP("Bluetooth", "Zendra 设备")) : device.name.left(96);
    row += QStringLiteral(" \u00b7 ") + key.right(6);
    // A device can be reported repeatedly during a scan. Its key finds the existing row, which is
    // updated in place, and m_devices keeps the latest report for select().
    if (QListWidgetItem* existing = m_rows.value(key)) {
        existing->setText(row);
    } else {
        auto* item = new QListWidgetItem(row);
        item->setData(Qt::UserRole, key);
        m_peers.addItem(item);
        m_rows.insert(key, item);
    }
    m_devices.insert(key, device);
}

void Radio::discoveryFinished()
{
    if (m_central || m_finished)
        return;
    m_status.setText(m_peers.count() > 0
                         ? text(QT_TRANSLATE_NOOP("Bluetooth", "请选择附近的 Zendra 设备。"))
                         : text(QT_TRANSLATE_NOOP("Bluetooth", "未发现 Zendra 设备。请确认对方已开启显示，再重新查找。")));
}

void Radio::select(QListWidgetItem* row)
{
    if (m_central || !row || m_finished)
        return;
    const QString key = row->data(Qt::UserRole).toString();
    if (!m_devices.contains(key))
        return;
    if (m_discovery)
        m_discovery->stop();
    m_central = Gatt::backend().central(m_devices.value(key), this);
    if (!watch(m_central))
        return;
    m_peers.setEnabled(false);
    m_status.setText(text(QT_TRANSLATE_NOOP("Bluetooth", "正在连接所选设备…")));
    connect(m_central, &Gatt::Central::connected, m_central, &Gatt::Central::discoverServices);
    connect(m_central, &Gatt::Central::servicesDiscovered, this, &Radio::servicesDiscovered);
    m_central->connectToDevice();
}

void Radio::servicesDiscovered()
{
    // A second report of the services would connect the signals below twice and handle each frame
    // twice; m_serviceReady prevents that.
    if (m_finished || m_serviceReady)
        return;
    if (!m_central->openService()) {
        fail(text(QT_TRANSLATE_NOOP("Bluetooth", "对方未提供 Zendra 蓝牙服务。")));
        return;
    }
    m_serviceReady = true;
    connect(m_central, &Gatt::Central::detailsDiscovered, this, [this](bool valid) {
        if (m_finished)
            return;
        if (valid)
            nextCentral();
        else
            fail(text(QT_TRANSLATE_NOOP("Bluetooth", "对方的蓝牙服务格式不兼容。")));
    });
    connect(m_central, &Gatt::Central::serviceError, this,
            [this] { fail(text(QT_TRANSLATE_NOOP("Bluetooth", "蓝牙传输中断，请重新连接。"))); });
    connect(m_central, &Gatt::Central::written, this, &Radio::written);
    connect(m_central, &Gatt::Central::read, this, &Radio::read);
    m_central->discoverDetails();
}

// The central drives the exchange: its queue's head goes to the peer's inbox; with nothing to
// send it reads the peer's outbox.
void Radio::nextCentral()
{
    if (m_finished || !m_serviceReady || !m_central)
        return;
    if (!m_session->queueEmpty())
        m_central->writeInbox(m_session->head());
    else
        m_central->readOutbox();
}

void Radio::written(const QByteArray& value)
{
    if (m_finished)
        return;
    // For a data frame the finished write counts as its delivery, so it is acknowledged here. A
    // written 'A' frame is this side's own receipt for something it read and acknowledges nothing
    // in the queue.
    if (value.startsWith('D'))
        m_session->ack(value);
    complete();
    // Going through the event loop starts the next operation after this signal handler has
    // returned, instead of nesting inside it.
    if (!m_finished)
        QTimer::singleShot(0, this, &Radio::nextCentral);
}

void Radio::read(const QByteArray& value)
{
    if (m_finished)
        return;
    // "-" is what outboxValue() offers when nothing is queued. The central has to ask again, since
    // confirming on the other side may fill the outbox later.
    if (value == "-") {
        QTimer::singleShot(m_intervals.idleReadMs, this, &Radio::nextCentral);
        return;
    }
    // The receipt repeats the two bytes after the frame's type: 'D' 0 5 … is answered with 'A' 0
    // 5. A refused frame gets none, because ingest() has already ended the transfer.
    if (ingest(value))
        m_central->writeInbox('A' + value.mid(1, 2));
}

void Radio::inboxWritten(const QByteArray& value)
{
    if (m_finished)
        return;
    // Turns the central's receipt back into the form the session acknowledges, so 'A' 0 5 becomes
    // 'D' 0 5.
    if (value.size() == 3 && value.startsWith('A'))
        m_session->ack('D' + value.mid(1, 2));
    else if (!ingest(value))
        return;
    // Must come before complete(): once that sets m_finished, publish() does nothing and the peer
    // would keep reading the old outbox value.
    publish();
    complete();
}

QByteArray Radio::outboxValue() const
{
    return m_session->queueEmpty() ? QByteArrayLiteral("-") : m_session->head();
}

void Radio::publish()
{
    if (!m_finished && m_serviceReady && m_peripheral)
        m_peripheral->setOutbox(outboxValue());
}

bool Radio::ingest(const QByteArray& frame)
{
    if (!m_session->input(frame)) {
        fail(text(QT_TRANSLATE_NOOP("Bluetooth", "两台设备需要分别选择分享和接收，并核对同一组字符。")));
        return false;
    }
    const QString code = m_session->comparison();
    if (!code.isEmpty() && !m_session->confirmed()) {
        m_status.setText(text(QT_TRANSLATE_NOOP("Bluetooth", "请核对两台设备均显示 %1。只有完全一致时才确认。")).arg(code));
        m_confirm.show();
        m_confirm.setEnabled(true);
    }
    return true;
}

void Radio::confirmPressed()
{
    if (m_finished || !m_session->confirm())
        return;
    m_confirm.setEnabled(false);
    m_status.setText(text(QT_TRANSLATE_NOOP("Bluetooth", "本机已确认，正在等待对方确认或传送。")));
    // A peripheral cannot send by itself, so the changed queue has to be put in the outbox. The
    // central's own loop picks it up on its next turn.
    if (m_peripheralRole)
        publish();
}

void Radio::complete()
{
    if (m_finished)
        return;
    const bool sent = m_session->peerAcknowledged();
    // A received link alone is not enough: frames still queued for the peer have to go out first.
    const bool received = !m_session->receivedLink().isEmpty() && m_session->queueEmpty();
    if (!sent && !received)
        return;
    m_finished = true;
    m_operation.stop();
    m_result = m_session->receivedLink();
    // The connection stays up during this delay, which leaves the peer time to fetch the last
    // value before the owner is told.
    QTimer::singleShot(m_intervals.completionMs, this, [this] {
        // Copies: the callback may end the panel, and with it this radio.
        const Completion done = m_completion;
        const QString result = m_result;
        if (done)
            done(result);
    });
}

void Radio::fail(const QString& message)
{
    if (m_finished)
        return;
    // Comes first because disconnecting below can raise further signals, which are still connected
    // here and would otherwise overwrite the message. The completion is not called on failure.
    m_finished = true;
    m_operation.stop();
    m_confirm.setEnabled(false);
    m_status.setText(message);
    m_peers.setEnabled(false);
    if (m_discovery && m_discovery->active())
        m_discovery->stop();
    if (m_peripheral) {
        if (m_peripheral->advertising())
            m_peripheral->stopAdvertising();
        m_peripheral->disconnectFromDevice();
    } else if (m_central) {
        m_central->disconnectFromDevice();
    }
}

} // namespace Bluetooth
