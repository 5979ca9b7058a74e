#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

// What the nearby Bluetooth LE transfer needs of a radio, and no more: LE discovery, one central
// connection to a peer's service, and one peripheral that advertises that service. Events arrive
// later from the event loop, never inside the call that caused them. GUI thread only.
namespace Gatt {

// The transfer's service and characteristics, as lower-case UUID texts without braces.
inline constexpr char kServiceId[] = "7349ba70-4c84-47dd-9a03-37ae77605001";
inline constexpr char kInboxId[] = "7349ba70-4c84-47dd-9a03-37ae77605002";
inline constexpr char kOutboxId[] = "7349ba70-4c84-47dd-9a03-37ae77605003";
// A scan-response tag is this followed by the last 6 characters of the advertiser's label.
inline constexpr char kTagPrefix[] = "7349ba70-4c84-47dd-9a03-47af52";

struct Device {
    // The braced device UUID when the platform gives one, else the address text.
    QString key;
    QString name;
    // Advertised service UUIDs, as the platform writes them.
    QStringList services;
    // What the backend needs to connect to it again.
    QVariant native;
};

class Discovery : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start(int lowEnergyTimeoutMs) = 0;
    virtual void stop() = 0;
    virtual bool active() const = 0;
signals:
    // A device seen for the first time or seen again.
    void found(const Gatt::Device& device);
    void error();
    void finished();
};

// A connection to one peer's transfer service.
class Central : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void connectToDevice() = 0;
    virtual void discoverServices() = 0;
    // False when the peer does not offer the transfer service.
    virtual bool openService() = 0;
    virtual void discoverDetails() = 0;
    // Written with response to the peer's inbox; `written` follows.
    virtual void writeInbox(const QByteArray& value) = 0;
    virtual void readOutbox() = 0;
    virtual void disconnectFromDevice() = 0;
signals:
    void connected();
    void disconnected();
    void error();
    void servicesDiscovered();
    // The service's details are known; false when the inbox or the outbox is missing.
    void detailsDiscovered(bool characteristicsValid);
    void written(const QByteArray& value);
    void read(const QByteArray& value);
    void serviceError();
};

// This device offering the transfer service.
class Peripheral : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // False when the service cannot be added.
    virtual bool addService(const QByteArray& outbox) = 0;
    virtual void setOutbox(const QByteArray& value) = 0;
    virtual void startAdvertising(const QString& localName, const QString& tag) = 0;
    virtual bool advertising() const = 0;
    virtual void stopAdvertising() = 0;
    virtual void disconnectFromDevice() = 0;
signals:
    void error();
    void disconnected();
    // A central wrote the inbox.
    void inboxWritten(const QByteArray& value);
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual bool lowEnergySupported() = 0;
    // Never null; a machine without a radio reports an error when it starts.
    virtual Discovery* discovery(QObject* parent) = 0;
    // Null when no controller can be made.
    virtual Central* central(const Device& device, QObject* parent) = 0;
    virtual Peripheral* peripheral(QObject* parent) = 0;
};

Backend& backend();
// Qt Bluetooth; without an adapter it makes no controller and its scans fail.
std::unique_ptr<Backend> makeSystemBackend();
// Test seam: replaces the backend; nullptr returns to the system's.
void install(std::unique_ptr<Backend> replacement);

} // namespace Gatt
