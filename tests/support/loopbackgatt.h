#pragma once

#include "platform/gattlink.h"

#include <QList>
#include <QPointer>

class LoopbackPeripheral;

// Bluetooth LE inside one process: peripherals made through it advertise to its discoveries, and
// a central reaches them through the event loop, never inside the call. Fake peers stand for
// devices the test scripts; switches inject each failure a radio must handle. Installed on
// install(), removed by uninstall() or the next install().
class LoopbackGatt : public Gatt::Backend {
public:
    // A device that is only seen, or one that also answers a connection as scripted.
    struct FakePeer {
        Gatt::Device device;
        bool hasService = false;
        bool characteristicsValid = true;
        // What reading its outbox gives (a malformed frame, for example).
        QByteArray outbox = "-";
    };

    static LoopbackGatt& install();
    static void uninstall();

    // Failure switches, read when the event they affect happens.
    bool noAdapter = false; // the machine reports no Bluetooth LE at all
    bool noController = false;
    bool controllerError = false;
    bool scanError = false;
    bool serviceNotAddable = false;
    // The central's n-th write (1-based) fails with a service error instead of arriving; 0 never.
    int serviceErrorAtWrite = 0;
    // Advertisers also send their local name (legacy advertising may not fit it).
    bool advertiseNames = true;

    QList<FakePeer> fakes;
    // Every value a central wrote, in order, to any peer.
    QList<QByteArray> writes;

    // Shows `device` again to every running discovery.
    void announce(const Gatt::Device& device);
    // Drops every connection, as if the radios went out of range.
    void dropAll();

    bool lowEnergySupported() override { return !noAdapter; }
    Gatt::Discovery* discovery(QObject* parent) override;
    Gatt::Central* central(const Gatt::Device& device, QObject* parent) override;
    Gatt::Peripheral* peripheral(QObject* parent) override;

    // Internal bookkeeping of the loopback's own objects.
    QList<QPointer<LoopbackPeripheral>> advertisers;
    QList<QPointer<Gatt::Discovery>> discoveries;
    QList<QPointer<Gatt::Central>> centrals;
    QList<QPointer<LoopbackPeripheral>> peripherals;
    int writeCount = 0;
};
