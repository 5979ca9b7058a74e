/*
 * Joins central and peripheral by plain object pointers: a central looks up its device key among
 * the peripherals that advertise, and from then on its writes and reads go straight to that
 * object. When no peripheral matches, the scripted fakes with the same key answer instead. Central
 * signals are queued with later(), so a caller sees them only after its call has returned. The
 * LoopbackGatt holds the shared lists, switches and write counter, and the other objects keep a
 * reference to it, so it must outlive their use. Writes and reads do nothing until the connection
 * is up.
 */
#include "tests/support/loopbackgatt.h"

#include <QTimer>
#include <QUuid>

namespace {
LoopbackGatt* current = nullptr;

// Queues `run` for the event loop with `context` as its owner: if that object is destroyed first,
// the call is dropped, which is why lambdas here may capture a bare this.
void later(QObject* context, std::function<void()> run)
{
    QTimer::singleShot(0, context, std::move(run));
}
}

// Stays outside the unnamed namespace because the header forward-declares it and keeps pointers to
// it.
class LoopbackPeripheral : public Gatt::Peripheral {
public:
    LoopbackPeripheral(LoopbackGatt& world, QObject* parent)
        : Gatt::Peripheral(parent)
        , m_world(world)
        , key(QUuid::createUuid().toString(QUuid::WithBraces))
    {
    }
    ~LoopbackPeripheral() override
    {
        if (peer)
            dropPeer();
    }

    bool addService(const QByteArray& initial) override
    {
        if (m_world.serviceNotAddable)
            return false;
        hasService = true;
        outbox = initial;
        return true;
    }
    void setOutbox(const QByteArray& value) override { outbox = value; }
    void startAdvertising(const QString& localName, const QString& tag) override
    {
        name = localName;
        this->tag = tag;
        m_advertising = true;
        m_world.advertisers.append(this);
        // The error comes after the peripheral is already listed, so advertising() remains true
        // until stopAdvertising().
        if (m_world.controllerError)
            later(this, [this] { emit error(); });
    }
    bool advertising() const override { return m_advertising; }
    void stopAdvertising() override
    {
        // An existing connection is kept; only new connections require advertising().
        m_advertising = false;
        m_world.advertisers.removeAll(QPointer<LoopbackPeripheral>(this));
    }
    void disconnectFromDevice() override
    {
        if (peer)
            dropPeer();
    }

    Gatt::Device device() const
    {
        Gatt::Device seen;
        seen.key = key;
        if (m_world.advertiseNames)
            seen.name = name;
        // The tag travels as a second service id in braces, so the tag "abc" is seen as "{abc}".
        seen.services = {QLatin1String(Gatt::kServiceId), QStringLiteral("{") + tag + QStringLiteral("}")};
        return seen;
    }

    void dropPeer();
    void written(const QByteArray& value) { emit inboxWritten(value); }
    void lost() { emit disconnected(); }

    LoopbackGatt& m_world;
    QString key;
    QString name;
    QString tag;
    QByteArray outbox = "-";
    bool hasService = false;
    bool m_advertising = false;
    // The connected central, set and cleared from the central's side too; a later connection
    // replaces it.
    QPointer<Gatt::Central> peer;
};

namespace {
class LoopbackDiscovery : public Gatt::Discovery {
public:
    LoopbackDiscovery(LoopbackGatt& world, QObject* parent)
        : Gatt::Discovery(parent)
        , m_world(world)
    {
        m_timeout.setSingleShot(true);
        connect(&m_timeout, &QTimer::timeout, this, [this] {
            // Cleared before the signal, so a slot on finished() already sees the scan as ended.
            // stop() emits no finished().
            m_active = false;
            emit finished();
        });
    }
    void start(int timeoutMs) override
    {
        if (m_world.scanError) {
            later(this, [this] { emit error(); });
            return;
        }
        m_active = true;
        m_world.discoveries.append(this);
        // One pass over what exists when the event runs, fakes first. A stop() made before then
        // suppresses it, and a peripheral that starts advertising afterwards is not reported
        // unless announce() shows it.
        later(this, [this] {
            if (!m_active)
                return;
            for (const LoopbackGatt::FakePeer& fake : m_world.fakes)
                emit found(fake.device);
            for (const QPointer<LoopbackPeripheral>& each : m_world.advertisers)
                if (each)
                    emit found(each->device());
        });
        m_timeout.start(timeoutMs);
    }
    void stop() override
    {
        m_active = false;
        m_timeout.stop();
    }
    bool active() const override { return m_active; }
    void show(const Gatt::Device& device)
    {
        if (m_active)
            emit found(device);
    }

private:
    LoopbackGatt& m_world;
    QTimer m_timeout;
    bool m_active = false;
};

class LoopbackCentral : public Gatt::Central {
public:
    LoopbackCentral(LoopbackGatt& world, const Gatt::Device& device, QObject* parent)
        : Gatt::Central(parent)
        , m_world(world)
        , m_device(device)
    {
    }
    ~LoopbackCentral() override
    {
        // The peripheral is told only if it still belongs to this central, since another may have
        // replaced it. The pointer is copied because this object is gone when the queued call
        // runs.
        if (m_target && m_target->peer == this) {
            m_target->peer = nullptr;
            QPointer<LoopbackPeripheral> target = m_target;
            later(target, [target] { target->lost(); });
        }
    }

    void connectToDevice() override
    {
        later(this, [this] {
            if (m_world.controllerError) {
                emit error();
                return;
            }
            for (const QPointer<LoopbackPeripheral>& each : m_world.peripherals)
                if (each && each->key == m_device.key && each->advertising())
                    m_target = each;
            if (m_target) {
                m_target->peer = this;
            } else {
                // A fake needs only a matching key to connect. One with hasService false still
                // reaches connected() and fails later, at openService().
                bool known = false;
                for (const LoopbackGatt::FakePeer& fake : m_world.fakes)
                    known = known || fake.device.key == m_device.key;
                if (!known) {
                    emit error();
                    return;
                }
            }
            m_connected = true;
            emit connected();
        });
    }
    void discoverServices() override
    {
        later(this, [this] { emit servicesDiscovered(); });
    }
    bool openService() override
    {
        if (m_target)
            return m_target->hasService;
        const LoopbackGatt::FakePeer* fake = fakePeer();
        return fake && fake->hasService;
    }
    void discoverDetails() override
    {
        later(this, [this] {
            const LoopbackGatt::FakePeer* fake = fakePeer();
            emit detailsDiscovered(m_target || (fake && fake->characteristicsValid));
        });
    }
    void writeInbox(const QByteArray& value) override
    {
        later(this, [this, value] {
            if (!m_connected)
                return;
            // Counts the writes of all centrals, failed ones included. With serviceErrorAtWrite at
            // 2, the first write arrives, the second gives serviceError() and is not recorded, and
            // the third arrives: writeCount is 3 while `writes` holds two values.
            const int n = ++m_world.writeCount;
            if (m_world.serviceErrorAtWrite > 0 && n == m_world.serviceErrorAtWrite) {
                emit serviceError();
                return;
            }
            m_world.writes.append(value);
            // The peripheral handles the value before the central hears written(), so an outbox it
            // sets in response is there for the next read.
            if (m_target)
                m_target->written(value);
            emit written(value);
        });
    }
    void readOutbox() override
    {
        later(this, [this] {
            if (!m_connected)
                return;
            if (m_target) {
                emit read(m_target->outbox);
            } else if (const LoopbackGatt::FakePeer* fake = fakePeer()) {
                emit read(fake->outbox);
            }
        });
    }
    void disconnectFromDevice() override
    {
        if (!m_connected)
            return;
        // Falls at once rather than in the queued call, so writes and reads still waiting are
        // dropped without a signal.
        m_connected = false;
        if (m_target && m_target->peer == this) {
            m_target->peer = nullptr;
            QPointer<LoopbackPeripheral> target = m_target;
            later(target, [target] { target->lost(); });
        }
        later(this, [this] { emit disconnected(); });
    }
    void lost()
    {
        m_connected = false;
        emit disconnected();
    }

private:
    // Points into the world's list, so the result must not be kept across a change to `fakes`;
    // null when no fake has this key.
    const LoopbackGatt::FakePeer* fakePeer() const
    {
        for (const LoopbackGatt::FakePeer& fake : m_world.fakes)
            if (fake.device.key == m_device.key)
                return &fake;
        return nullptr;
    }

    LoopbackGatt& m_world;
    Gatt::Device m_device;
    QPointer<LoopbackPeripheral> m_target;
    bool m_connected = false;
};
}

// Defined here because it needs the complete LoopbackCentral. The link is cleared before the
// central is told, so the central's own disconnect or destructor no longer matches and does not
// notify the peripheral again.
void LoopbackPeripheral::dropPeer()
{
    QPointer<Gatt::Central> central = peer;
    peer = nullptr;
    later(central, [central] { static_cast<LoopbackCentral*>(central.data())->lost(); });
}

LoopbackGatt& LoopbackGatt::install()
{
    auto made = std::make_unique<LoopbackGatt>();
    // Taken before the move, which leaves `made` empty.
    current = made.get();
    Gatt::install(std::move(made));
    return *current;
}

void LoopbackGatt::uninstall()
{
    current = nullptr;
    Gatt::install(nullptr);
}

void LoopbackGatt::announce(const Gatt::Device& device)
{
    for (const QPointer<Gatt::Discovery>& each : discoveries)
        if (each)
            static_cast<LoopbackDiscovery*>(each.data())->show(device);
}

void LoopbackGatt::dropAll()
{
    for (const QPointer<LoopbackPeripheral>& each : peripherals)
        if (each && each->peer) {
            // dropPeer() informs just the central, so the peripheral's own disconnected() is
            // queued separately.
            each->dropPeer();
            QPointer<LoopbackPeripheral> side = each;
            later(side, [side] { side->lost(); });
        }
}

Gatt::Discovery* LoopbackGatt::discovery(QObject* parent)
{
    // Not listed until its start(), and handed out even when noController is set.
    return new LoopbackDiscovery(*this, parent);
}

Gatt::Central* LoopbackGatt::central(const Gatt::Device& device, QObject* parent)
{
    if (noController)
        return nullptr;
    auto* made = new LoopbackCentral(*this, device, parent);
    centrals.append(made);
    return made;
}

Gatt::Peripheral* LoopbackGatt::peripheral(QObject* parent)
{
    if (noController)
        return nullptr;
    auto* made = new LoopbackPeripheral(*this, parent);
    peripherals.append(made);
    return made;
}
