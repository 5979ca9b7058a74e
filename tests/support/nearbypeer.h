#pragma once

#include "screens/bluetooth.h"
#include "tests/support/fakenfc.h"
#include "tests/support/loopbackgatt.h"
#include "tests/support/modal.h"
#include "tests/support/permissions.h"

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

// The nearby world of a screen test: a fake NFC reader, the Bluetooth loopback and granted
// permissions, installed for the fixture's life. A test that includes it links Qt6::Nfc.
struct NearbyWorld {
    NearbyWorld()
        : nfc(FakeNfc::install())
        , gatt(LoopbackGatt::install())
        , permissions(ScriptedPermissions::install(Permissions::Status::Granted))
    {
    }
    ~NearbyWorld()
    {
        stopModalWatchers();
        NfcTransport::install(nullptr);
        LoopbackGatt::uninstall();
        Permissions::install(nullptr);
    }
    NearbyWorld(const NearbyWorld&) = delete;
    NearbyWorld& operator=(const NearbyWorld&) = delete;

    FakeNfc& nfc;
    LoopbackGatt& gatt;
    ScriptedPermissions& permissions;
};

// Another device offering `link` over the loopback, as a bare panel that advertises. It hands the
// link to the nearby-devices dialog in front: scans, picks it and confirms on both sides.
class NearbySender {
public:
    explicit NearbySender(const QString& link)
        : m_panel(nullptr, link)
    {
        m_panel.intervals.idleReadMs = 5;
        m_panel.show();
        m_panel.start(true);
    }

    // Drives the next nearby-devices dialog once it is the active modal dialog.
    void handOverInNextDialog()
    {
        whenDialog(QString::fromUtf8("附近的 Zendra 设备"), [this](QDialog* dialog) { handOver(*dialog); });
    }

private:
    void handOver(QDialog& dialog)
    {
        auto* panel = dialog.findChild<Bluetooth::Panel*>();
        panel->intervals.idleReadMs = 5;
        panel->findChild<QPushButton*>(QStringLiteral("bleScan"))->click();
        auto* peers = panel->findChild<QListWidget*>(QStringLiteral("blePeers"));
        QTRY_COMPARE(peers->count(), 1);
        peers->setCurrentRow(0);
        panel->findChild<QPushButton*>(QStringLiteral("bleConnect"))->click();
        auto* confirm = panel->findChild<QPushButton*>(QStringLiteral("bleConfirm"));
        auto* senderConfirm = m_panel.findChild<QPushButton*>(QStringLiteral("bleConfirm"));
        // Enabled from the start, but shown only once the hellos have crossed.
        QTRY_VERIFY(confirm->isVisible() && senderConfirm->isVisible());
        confirm->click();
        senderConfirm->click();
    }

    Bluetooth::Panel m_panel;
};
