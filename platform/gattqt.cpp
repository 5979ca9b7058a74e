/*
 * Adapts Qt's scan agent and low-energy controllers to the Gatt interfaces. The backend checks for
 * an adapter, makes a Qt controller and hands it to a wrapper, which owns it and turns its signals
 * into the interface's. A scan yields a Device whose native field carries Qt's own device info,
 * and central() unpacks that to connect. The central's steps depend on each other: connect,
 * discover services, open the service, discover its details, then write the inbox or read the
 * outbox. The peripheral adds its service before it advertises, then replaces the outbox value for
 * the central to read.
 */
#include "platform/gattlink.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QLowEnergyAdvertisingData>
#include <QLowEnergyAdvertisingParameters>
#include <QLowEnergyCharacteristicData>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QLowEnergyServiceData>

// The radio on Qt Bluetooth (BlueZ on Linux). Qt reports some errors from inside the call that
// caused them; they are passed on from the event loop, as the interface promises.
namespace Gatt {
namespace {
const QBluetoothUuid& serviceUuid()
{
    static const QBluetoothUuid id{QUuid::fromString(QLatin1String(kServiceId))};
    return id;
}
const QBluetoothUuid& inboxUuid()
{
    static const QBluetoothUuid id{QUuid::fromString(QLatin1String(kInboxId))};
    return id;
}
const QBluetoothUuid& outboxUuid()
{
    static const QBluetoothUuid id{QUuid::fromString(QLatin1String(kOutboxId))};
    return id;
}

// Asked afresh on each call, so an adapter plugged in while the program runs counts from the next
// call on.
bool hasAdapter()
{
    return !QBluetoothLocalDevice::allDevices().isEmpty();
}

Device deviceOf(const QBluetoothDeviceInfo& info)
{
    Device device;
    // Some platforms hide the Bluetooth address and give a device UUID instead; where that UUID is
    // null, the address is the identity.
    device.key = info.deviceUuid().isNull() ? info.address().toString() : info.deviceUuid().toString(QUuid::WithBraces);
    device.name = info.name();
    for (const QBluetoothUuid& each : info.serviceUuids())
        device.services.append(each.toString(QUuid::WithoutBraces));
    // Keeps the whole Qt record, because central() needs it to make a controller; key and name
    // alone would not do.
    device.native = QVariant::fromValue(info);
    return device;
}

class QtDiscovery : public Discovery {
public:
    explicit QtDiscovery(QObject* parent)
        : Discovery(parent)
        , m_agent(new QBluetoothDeviceDiscoveryAgent(this))
    {
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
                [this](const QBluetoothDeviceInfo& info) { emit found(deviceOf(info)); });
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                [this](const QBluetoothDeviceInfo& info) { emit found(deviceOf(info)); });
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this, &Discovery::error, Qt::QueuedConnection);
        // Only the agent's finished signal is forwarded. A scan ended through stop() makes the
        // agent emit canceled instead, so the caller must not wait for finished after stopping.
        connect(m_agent, &QBluetoothDeviceDiscoveryAgent::finished, this, &Discovery::finished, Qt::QueuedConnection);
    }
    void start(int timeoutMs) override
    {
        // Set before start, since the agent applies a new timeout only to the next search. Zero
        // means the search runs until it is stopped.
        m_agent->setLowEnergyDiscoveryTimeout(timeoutMs);
        m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    }
    void stop() override
    {
        if (m_agent->isActive())
            m_agent->stop();
    }
    bool active() const override { return m_agent->isActive(); }

private:
    QBluetoothDeviceDiscoveryAgent* m_agent;
};

class QtCentral : public Central {
public:
    QtCentral(QLowEnergyController* controller, QObject* parent)
        : Central(parent)
        , m_controller(controller)
    {
        // The controller was created without a parent, so this ties its lifetime to the wrapper.
        // It must not be null here; QtRadio checks that before constructing.
        m_controller->setParent(this);
        connect(m_controller, &QLowEnergyController::connected, this, &Central::connected, Qt::QueuedConnection);
        connect(m_controller, &QLowEnergyController::disconnected, this, &Central::disconnected, Qt::QueuedConnection);
        connect(m_controller, &QLowEnergyController::errorOccurred, this, &Central::error, Qt::QueuedConnection);
        connect(m_controller, &QLowEnergyController::discoveryFinished, this, &Central::servicesDiscovered,
                Qt::QueuedConnection);
    }
    void connectToDevice() override { m_controller->connectToDevice(); }
    void discoverServices() override { m_controller->discoverServices(); }
    bool openService() override
    {
        // Gives null unless service discovery has already found this UUID on the peer, so calling
        // it before servicesDiscovered fails just as a peer without the service does.
        m_service = m_controller->createServiceObject(serviceUuid(), this);
        if (!m_service)
            return false;
        connect(m_service, &QLowEnergyService::stateChanged, this, [this](QLowEnergyService::ServiceState state) {
            // The state passes through intermediate values while details are being fetched;
            // characteristics can be looked up only once it reaches RemoteServiceDiscovered.
            // Looking up an absent UUID gives an invalid characteristic, which turns the result
            // false.
            if (state != QLowEnergyService::RemoteServiceDiscovered)
                return;
            emit detailsDiscovered(m_service->characteristic(inboxUuid()).isValid()
                                   && m_service->characteristic(outboxUuid()).isValid());
        });
        connect(m_service, &QLowEnergyService::errorOccurred, this, &Central::serviceError, Qt::QueuedConnection);
        connect(m_service, &QLowEnergyService::characteristicWritten, this,
                [this](const QLowEnergyCharacteristic&, const QByteArray& value) { emit written(value); });
        connect(m_service, &QLowEnergyService::characteristicRead, this,
                [this](const QLowEnergyCharacteristic&, const QByteArray& value) { emit read(value); });
        return true;
    }
    void discoverDetails() override
    {
        if (m_service)
            m_service->discoverDetails(QLowEnergyService::FullDiscovery);
    }
    void writeInbox(const QByteArray& value) override
    {
        // The response matters: Qt emits characteristicWritten only for writes with response, and
        // `written` is forwarded from it. Before openService has succeeded nothing is sent and no
        // signal follows.
        if (m_service)
            m_service->writeCharacteristic(m_service->characteristic(inboxUuid()), value,
                                           QLowEnergyService::WriteWithResponse);
    }
    void readOutbox() override
    {
        if (m_service)
            m_service->readCharacteristic(m_service->characteristic(outboxUuid()));
    }
    void disconnectFromDevice() override { m_controller->disconnectFromDevice(); }

private:
    QLowEnergyController* m_controller;
    // Null until openService succeeds; a child of this object, so it is never deleted by hand.
    QLowEnergyService* m_service = nullptr;
};

class QtPeripheral : public Peripheral {
public:
    QtPeripheral(QLowEnergyController* controller, QObject* parent)
        : Peripheral(parent)
        , m_controller(controller)
    {
        m_controller->setParent(this);
        connect(m_controller, &QLowEnergyController::errorOccurred, this, &Peripheral::error, Qt::QueuedConnection);
        connect(m_controller, &QLowEnergyController::disconnected, this, &Peripheral::disconnected,
                Qt::QueuedConnection);
    }
    bool addService(const QByteArray& outbox) override
    {
        QLowEnergyCharacteristicData inbox;
        inbox.setUuid(inboxUuid());
        inbox.setProperties(QLowEnergyCharacteristic::Write);
        inbox.setValue(QByteArrayLiteral("-"));
        // Matches BleWire's frames: 4 header bytes plus up to 16 of payload make at most 20. The
        // placeholder "-" is there because a value needs at least 1 byte.
        inbox.setValueLength(1, 20);
        QLowEnergyCharacteristicData out;
        out.setUuid(outboxUuid());
        out.setProperties(QLowEnergyCharacteristic::Read);
        out.setValue(outbox);
        out.setValueLength(1, 20);
        QLowEnergyServiceData data;
        data.setType(QLowEnergyServiceData::ServiceTypePrimary);
        data.setUuid(serviceUuid());
        data.addCharacteristic(inbox);
        data.addCharacteristic(out);
        // Qt accepts a new service only while the controller is unconnected, so this has to come
        // before advertising starts.
        m_service = m_controller->addService(data, this);
        if (!m_service)
            return false;
        connect(m_service, &QLowEnergyService::characteristicChanged, this,
                [this](const QLowEnergyCharacteristic& characteristic, const QByteArray& value) {
                    // On the peripheral side this signal reports a write made by the remote
                    // central. Only the inbox has the Write property, and the check keeps other
                    // characteristics from being taken for input.
                    if (characteristic.uuid() == inboxUuid())
                        emit inboxWritten(value);
                });
        return true;
    }
    void setOutbox(const QByteArray& value) override
    {
        // Changes the value in the local service. The outbox has only the Read property, so the
        // central is not notified and learns of the new value when it reads again.
        if (m_service)
            m_service->writeCharacteristic(m_service->characteristic(outboxUuid()), value);
    }
    void startAdvertising(const QString& localName, const QString& tag) override
    {
        QLowEnergyAdvertisingData advertising;
        advertising.setDiscoverability(QLowEnergyAdvertisingData::DiscoverabilityGeneral);
        advertising.setServices({serviceUuid()});
        advertising.setLocalName(localName);
        QLowEnergyAdvertisingData scanResponse;
        // The tag must be a complete UUID text: kTagPrefix ends in 6 digits of the last group and
        // the label gives the other 6, so a label ending in A1B2C3 yields a group of 47af52A1B2C3.
        // It travels in the scan response because two 128-bit UUIDs take 32 bytes and a legacy
        // advertising packet holds 31.
        scanResponse.setServices({QBluetoothUuid(QUuid::fromString(tag))});
        m_controller->startAdvertising(QLowEnergyAdvertisingParameters(), advertising, scanResponse);
    }
    // False as well once a central has connected, because the controller then leaves the
    // advertising state.
    bool advertising() const override { return m_controller->state() == QLowEnergyController::AdvertisingState; }
    void stopAdvertising() override { m_controller->stopAdvertising(); }
    void disconnectFromDevice() override { m_controller->disconnectFromDevice(); }

private:
    QLowEnergyController* m_controller;
    QLowEnergyService* m_service = nullptr;
};

class QtRadio : public Backend {
public:
    // Qt answers LE support from the stack alone, even without an adapter to use it.
    bool lowEnergySupported() override
    {
        return (QBluetoothDeviceDiscoveryAgent::supportedDiscoveryMethods()
                & QBluetoothDeviceDiscoveryAgent::LowEnergyMethod)
            && hasAdapter();
    }
    Discovery* discovery(QObject* parent) override { return new QtDiscovery(parent); }
    Central* central(const Device& device, QObject* parent) override
    {
        if (!hasAdapter())
            return nullptr;
        // A variant that holds something else, or nothing, converts to a default-constructed info,
        // which is invalid and so ends in null.
        const QBluetoothDeviceInfo info = device.native.value<QBluetoothDeviceInfo>();
        if (!info.isValid())
            return nullptr;
        QLowEnergyController* controller = QLowEnergyController::createCentral(info);
        if (!controller)
            return nullptr;
        return new QtCentral(controller, parent);
    }
    Peripheral* peripheral(QObject* parent) override
    {
        if (!hasAdapter())
            return nullptr;
        QLowEnergyController* controller = QLowEnergyController::createPeripheral();
        if (!controller)
            return nullptr;
        return new QtPeripheral(controller, parent);
    }
};
}

std::unique_ptr<Backend> makeSystemBackend()
{
    return std::make_unique<QtRadio>();
}

} // namespace Gatt
