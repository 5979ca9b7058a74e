#pragma once

#include "platform/blewire.h"
#include "platform/gattlink.h"
#include "screens/bluetooth.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QListWidgetItem;

namespace Bluetooth {

// One transfer in one role. Central: scanning → connecting → discovering the service →
// exchanging → complete or failed. Peripheral: advertising → exchanging → complete or failed.
// Complete and failed are final; every later event is dropped.
class Radio : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const QString&)>;

    Radio(QObject* parent, const QString& link, QLabel& status, QListWidget& peers, QPushButton& confirm,
          const Intervals& intervals, Completion completion);
    ~Radio() override;

    void start(bool advertise);
    void select(QListWidgetItem* row);
    void confirmPressed();
    // Everything destruction does, at once; the object itself may be deleted later.
    void shutdown();

private:
    bool watch(QObject* controller);
    void found(const Gatt::Device& device);
    void discoveryFinished();
    void servicesDiscovered();
    void nextCentral();
    void written(const QByteArray& value);
    void read(const QByteArray& value);
    void inboxWritten(const QByteArray& value);
    void publish();
    bool ingest(const QByteArray& frame);
    void complete();
    void fail(const QString& text);
    QByteArray outboxValue() const;

    std::unique_ptr<BleWire::Session> m_session;
    QLabel& m_status;
    QListWidget& m_peers;
    QPushButton& m_confirm;
    Intervals m_intervals;
    Completion m_completion;
    QString m_result;
    QTimer m_operation;
    bool m_peripheralRole = false;
    bool m_finished = false;
    bool m_serviceReady = false;
    Gatt::Discovery* m_discovery = nullptr;
    Gatt::Central* m_central = nullptr;
    Gatt::Peripheral* m_peripheral = nullptr;
    QHash<QString, Gatt::Device> m_devices;
    QHash<QString, QListWidgetItem*> m_rows;
};

} // namespace Bluetooth
