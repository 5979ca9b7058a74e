/*
 * Runs Nearby::read and Nearby::share against a fake NFC reader and Bluetooth radio and checks
 * which dialogs open, what they say and which link comes back. The calls block while their dialogs
 * are up, so a test queues its handlers with whenDialog first; a handler for a following dialog is
 * queued from inside the one before it. Handlers copy what they see into locals, which are
 * compared after the call returns. The fake world and the shared timing settings are renewed
 * before each data row.
 */
#include "platform/gattlink.h"
#include "screens/bluetooth.h"
#include "screens/nearby.h"
#include "tests/support/modal.h"
#include "tests/support/nearbypeer.h"
#include "tests/support/shots.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

namespace {
const QString kLink = QStringLiteral("zendra://chat.example.org:443/add/100000000042.") + QString(32, u'e');

QString text(const char* source)
{
    return QString::fromUtf8(source);
}
// Window titles by which the handlers and ModalsShown filters pick their dialog, so they must
// match the interface text exactly.
const QString kChooser = text("附近设备");
const QString kNfcDialog = text("NFC 碰一碰");
const QString kBluetoothDialog = text("附近的 Zendra 设备");

// Flattens each entry to label=data, such as "蓝牙=ble", so one list comparison covers wording,
// value and order.
QStringList options(QDialog* dialog)
{
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("nearbyTransport"));
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i) + u'=' + combo->itemData(i).toString();
    return shown;
}
// The hint has no object name here; it is taken to be the first label with word wrap. Another
// wrapped label placed before it would be picked instead.
QString hint(QDialog* dialog)
{
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->wordWrap())
            return label->text();
    return {};
}
// Picks `choice` in the chooser and presses OK.
void choose(QDialog* chooser, const QString& choice)
{
    auto* combo = chooser->findChild<QComboBox*>(QStringLiteral("nearbyTransport"));
    // findData gives -1 for a choice that is not offered, which leaves the combo box with no
    // selection.
    combo->setCurrentIndex(combo->findData(choice));
    chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}
}

class TestNearby : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_world = std::make_unique<NearbyWorld>();
        m_nfc = &m_world->nfc;
        // The intervals are shared state handed out by reference. Resetting them keeps the 100 ms
        // NFC limit of one test from reaching the next.
        Nearby::intervals() = Nearby::Intervals{};
        Nearby::intervals().pollMs = 10;
    }
    void cleanup() { m_world.reset(); }

    void chooserOptions_data()
    {
        QTest::addColumn<bool>("sharing");
        QTest::addColumn<bool>("nfcEnabled");
        QTest::addColumn<QStringList>("expected");
        const QString ble = text("蓝牙=ble");
        QTest::newRow("receive, NFC reads") << false << true << QStringList{text("NFC 碰一碰=nfc"), ble};
        QTest::newRow("receive, no NFC") << false << false << QStringList{ble};
        // The layer never shares or writes, so sharing offers Bluetooth alone.
        QTest::newRow("share, NFC reads") << true << true << QStringList{ble};
    }
    void chooserOptions()
    {
        QFETCH(bool, sharing);
        QFETCH(bool, nfcEnabled);
        QFETCH(QStringList, expected);
        m_nfc->enabled = nfcEnabled;
        QStringList seen;
        QString firstHint;
        whenDialog(kChooser, [&](QDialog* chooser) {
            seen = options(chooser);
            firstHint = hint(chooser);
            saveShot(chooser, QStringLiteral("nearby-chooser"));
            // Rejecting ends the modal loop, and read then returns an empty string.
            chooser->reject();
        });
        if (sharing)
            Nearby::share(nullptr, kLink);
        else
            QCOMPARE(Nearby::read(nullptr), QString());
        QCOMPARE(seen, expected);
        // The hint follows the entry selected at opening, which is the first one: "NFC 碰一碰=nfc"
        // when a tag can be read, otherwise "蓝牙=ble".
        QCOMPARE(firstHint, expected.first().endsWith("=nfc") ? text("让两台设备靠近，保持双方的分享或接收界面打开。")
                                                              : text("在另一台设备打开 Zendra 的附近设备，然后按设备名称连接。"));
    }

    void withoutAnAdapterTheBluetoothHintSaysSo()
    {
        // Qt's own backend on a machine with no adapter: LE support alone is not enough.
        Gatt::install(nullptr);
        m_nfc->enabled = false;
        QVERIFY(!Bluetooth::available());
        QVERIFY(!Nearby::available());
        QString seen;
        // The chooser opens even with neither transport usable; only its hint tells the user why.
        whenDialog(kChooser, [&](QDialog* chooser) {
            seen = hint(chooser);
            chooser->reject();
        });
        Nearby::read(nullptr);
        QCOMPARE(seen, text("蓝牙可能需要开启或授权。也可以返回使用二维码。"));
    }

    void shareShowsNothingForOtherTexts_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("web link") << QStringLiteral("https://example.org/add/1");
        QTest::newRow("upper-case scheme") << QStringLiteral("ZENDRA://chat.example.org/add/1");
        // The prefix is 26 characters long, so 2023 more make 2049, one past 2048.
        QTest::newRow("2049 bytes") << QStringLiteral("zendra://chat.example.org/") + QString(2049 - 26, u'x');
    }
    void shareShowsNothingForOtherTexts()
    {
        QFETCH(QString, link);
        // Has to exist before the call so that it records a dialog opened right away; runPosted
        // then gives a dialog opened through the event loop its chance as well.
        const ModalsShown shown;
        Nearby::share(nullptr, link);
        runPosted();
        QCOMPARE(shown.titles(), QStringList());
    }

    void aTagReadThroughTheChooser()
    {
        whenDialog(kChooser, [this](QDialog* chooser) {
            choose(chooser, QStringLiteral("nfc"));
            whenDialog(kNfcDialog, [this](QDialog*) {
                // The web address comes first on the tag, so the read has to pass over it and go
                // on to the second record.
                m_nfc->present(FakeNfc::uris({QStringLiteral("https://example.org/"), kLink}));
            });
        });
        QCOMPARE(Nearby::read(nullptr), kLink);
    }

    void anInvalidTagKeepsTheDialogOpenUntilCancelled()
    {
        // The chooser and the NFC dialog are expected here, so the filter counts only the
        // Bluetooth one.
        const ModalsShown bluetooth([](QWidget* modal) { return modal->windowTitle() == kBluetoothDialog; });
        QString shown;
        whenDialog(kChooser, [&](QDialog* chooser) {
            choose(chooser, QStringLiteral("nfc"));
            whenDialog(kNfcDialog, [&](QDialog* nfc) {
                m_nfc->present(FakeNfc::texts({QStringLiteral("hello")}));
                // Keeps the event loop turning until the tag has been read and the hint has
                // changed.
                QTRY_COMPARE(hint(nfc), text("标签中没有可用的 Zendra 链接。"));
                QVERIFY(nfc->isVisible());
                shown = hint(nfc);
                saveShot(nfc, QStringLiteral("nearby-nfc-invalid"));
                nfc->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
            });
        });
        QCOMPARE(Nearby::read(nullptr), QString());
        // Also fails if the NFC handler never ran, because the string would still be empty.
        QCOMPARE(shown, text("标签中没有可用的 Zendra 链接。"));
        runPosted();
        QCOMPARE(bluetooth.titles(), QStringList());
    }

    void noTagInTimeEndsWithoutBluetooth()
    {
        // No tag is presented and no handler closes the NFC dialog, so this limit is what ends the
        // wait and lets read return.
        Nearby::intervals().nfcLimitMs = 100;
        const ModalsShown bluetooth([](QWidget* modal) { return modal->windowTitle() == kBluetoothDialog; });
        whenDialog(kChooser, [&](QDialog* chooser) { choose(chooser, QStringLiteral("nfc")); });
        QCOMPARE(Nearby::read(nullptr), QString());
        runPosted();
        QCOMPARE(bluetooth.titles(), QStringList());
    }

    void unusableNfcFallsBackToBluetooth_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("detection does not start") << "detection";
        QTest::newRow("request refused") << "refused";
        QTest::newRow("read error") << "error";
        QTest::newRow("held by another owner") << "owner";
    }
    // An NFC session that cannot be used leads on to the Bluetooth dialog, unlike a timeout or a
    // cancelled dialog, which end the read.
    void unusableNfcFallsBackToBluetooth()
    {
        QFETCH(QString, cause);
        m_nfc->detectionStarts = cause != "detection";
        // Takes the transport before the screen asks for it in the "owner" row, so the read finds
        // it in use.
        QObject other;
        if (cause == "owner")
            QVERIFY(NfcTransport::begin(&other, NfcTransport::Mode::Read, {}));
        bool bluetoothOpened = false;
        whenDialog(kChooser, [&](QDialog* chooser) {
            choose(chooser, QStringLiteral("nfc"));
            // These two causes arise while a tag is being read, so they are triggered from the NFC
            // dialog. The other two are already in place before it would open.
            if (cause == "refused" || cause == "error")
                whenDialog(kNfcDialog, [&](QDialog*) {
                    m_nfc->present(FakeNfc::uris({kLink}), cause == "refused", cause == "error");
                });
            whenDialog(kBluetoothDialog, [&](QDialog* dialog) {
                bluetoothOpened = true;
                dialog->reject();
            });
        });
        QCOMPARE(Nearby::read(nullptr), QString());
        // The empty result alone proves nothing, since a cancelled NFC read gives the same.
        QVERIFY(bluetoothOpened);
        // Gives up the hold from the "owner" row before `other` goes out of scope.
        NfcTransport::cancel(&other);
    }

    // End to end through the chooser, the nearby-devices dialog and the radio, from a sender
    // advertising on the loopback.
    void aLinkArrivesOverBluetooth()
    {
        NearbySender sender(kLink);
        whenDialog(kChooser, [&](QDialog* chooser) {
            choose(chooser, QStringLiteral("ble"));
            // Queued while the chooser is still closing, so it is in place when the next dialog
            // opens.
            sender.handOverInNextDialog();
        });
        QCOMPARE(Nearby::read(nullptr), kLink);
    }

private:
    std::unique_ptr<NearbyWorld> m_world;
    // Not owned: points into m_world and is valid only from init to cleanup.
    FakeNfc* m_nfc = nullptr;
};

QTEST_MAIN(TestNearby)
#include "tst_nearby.moc"
