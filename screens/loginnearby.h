#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLabel;
class QPushButton;
class QWidget;

namespace Bluetooth {
class Panel;
}

// Hands a login request's offer link from the approving device to the new device without a QR
// code: NFC and Bluetooth LE side by side, whichever delivers first.
//
//   inactive ─start─▶ active (NFC attempt or idle; Bluetooth started once) ─finish─▶ inactive
//                        └──────────────── stop / application hidden ───────────────▶ inactive
namespace LoginNearby {

class Session : public QObject {
    Q_OBJECT
public:
    // `offerLink` is empty on the receiving side (the new device).
    Session(QWidget* parent, bool receiving, const QString& peerPlatform, const QString& offerLink);
    ~Session() override;

    QWidget* panel() const { return m_panel.data(); }
    void showStatus(const QString& text);
    void startReader();
    void startBluetooth();
    void stopNfc();
    void finish(const QString& value);

    // Waits of the session; tests shorten them.
    int pollMs = 150;
    int tapMs = 60000;

    // Test seam: the offscreen and minimal platforms count as having wireless devices.
    static void treatPlatformAsInteractive(bool interactive);
    // Whether this machine has a way to carry the link nearby on that side: NFC that applies, or
    // a Bluetooth LE adapter. And what a card says when it has none.
    static bool usable(bool receiving);
    static QString unusableText();

public slots:
    void start();
    void stop();

signals:
    void statusChanged(const QString& status);
    void received(const QString& proof);
    void sent();

private:
    bool advertises() const;
    void poll();

    bool m_receiving;
    QString m_peerPlatform;
    QString m_offerLink;
    QPointer<QWidget> m_panel;
    Bluetooth::Panel* m_bluetooth = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_reader = nullptr;
    QPushButton* m_useBluetooth = nullptr;
    QTimer m_poll;
    QTimer m_tap;
    bool m_active = false;
    bool m_nfcActive = false;
    bool m_bluetoothStarted = false;
};

} // namespace LoginNearby
