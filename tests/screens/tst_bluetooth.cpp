/*
 * Runs the Bluetooth panel through whole transfers on a loopback radio and scripted permissions,
 * which init() installs before each test and cleanup() removes after it. Most transfer tests use
 * Pair: connect() takes the two panels from start to a chosen peer, codesShown() waits for the
 * codes, and a click on each bleConfirm lets the link pass. The tests find widgets by object name
 * and judge the outcome by the status text and the transferred signal. The later tests open the
 * real modal dialogs, so their steps are registered before the blocking call and run from inside
 * its event loop.
 */
#include "platform/appstate.h"
#include "screens/bluetooth.h"
#include "tests/support/loopbackgatt.h"
#include "tests/support/modal.h"
#include "tests/support/permissions.h"
#include "tests/support/shots.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using Bluetooth::Panel;

namespace {
// The link a sending panel is built with. A panel holding an empty link acts as the receiver, and
// its result is compared with this exact string.
const QString kLink = QStringLiteral("zendra://chat.example.org:443/add/100000000042.") + QString(32, u'e');

QString text(const char* source)
{
    // The expected texts hold Chinese characters as UTF-8 bytes; decoding them as Latin-1 would
    // make each comparison fail.
    return QString::fromUtf8(source);
}

QLabel* status(Panel& panel)
{
    // The lookups here and below return null when no child has that object name, and callers
    // dereference the result unchecked. Renaming a widget in the panel therefore crashes these
    // tests instead of failing them neatly.
    return panel.findChild<QLabel*>(QStringLiteral("bleStatus"));
}
QListWidget* peers(Panel& panel)
{
    return panel.findChild<QListWidget*>(QStringLiteral("blePeers"));
}
QPushButton* button(Panel& panel, const char* name)
{
    return panel.findChild<QPushButton*>(QString::fromLatin1(name));
}
// Picks out four groups of four upper-case hex digits, such as "12AB 34CD 56EF 7890", from a
// longer sentence. Without a match captured(0) is empty, which codesShown() reads as "no code
// yet".
QString codeIn(const QString& text)
{
    static const QRegularExpression code(QStringLiteral("[0-9A-F]{4}( [0-9A-F]{4}){3}"));
    return code.match(text).captured(0);
}
// Finds the advertiser's label, for example "Zendra 0A11CE"; lower-case digits do not match, and
// the result is then empty.
QString labelIn(const QString& text)
{
    static const QRegularExpression label(QStringLiteral("Zendra [0-9A-F]{6}"));
    return label.match(text).captured(0);
}

// Call this before start(). Completion at 30 ms lets a test wait 50 ms and know that the timer has
// passed, while discovery at 60 s keeps the "nothing found" text from replacing the status in
// mid-test.
void shorten(Panel& panel)
{
    panel.intervals.idleReadMs = 5;
    panel.intervals.completionMs = 30;
    panel.intervals.discoveryMs = 60000;
}

// Two panels on one loopback: `advertiser` shows itself, `scanner` finds it and connects.
struct Pair {
    // Only a null link on the sending side is replaced by kLink; an empty but non-null one is
    // kept. So QString("") forces a receiver even where senderAdvertises is true, and the
    // receiving side's default stays null.
    explicit Pair(bool senderAdvertises, const QString& advertiserLink = {}, const QString& scannerLink = {})
        : advertiser(nullptr, senderAdvertises && advertiserLink.isNull() ? kLink : advertiserLink)
        , scanner(nullptr, !senderAdvertises && scannerLink.isNull() ? kLink : scannerLink)
    {
        shorten(advertiser);
        shorten(scanner);
        advertiser.show();
        scanner.show();
    }
    // Up to the point where both users see the code.
    bool connect()
    {
        // True means that connect was clicked, not that the codes are there, so callers follow
        // with codesShown(). False means that the scanner did not list exactly one peer before the
        // wait ran out.
        advertiser.start(true);
        scanner.start(false);
        if (!QTest::qWaitFor([this] { return peers(scanner)->count() == 1; }))
            return false;
        // The row has to be chosen first: bleConnect is disabled until then, and click() on a
        // disabled button does nothing.
        peers(scanner)->setCurrentRow(0);
        button(scanner, "bleConnect")->click();
        return true;
    }
    // Waits until both panels show some code. It does not compare the two; a test that cares must
    // do so itself.
    bool codesShown()
    {
        return QTest::qWaitFor([this] {
            return !codeIn(status(advertiser)->text()).isEmpty() && !codeIn(status(scanner)->text()).isEmpty();
        });
    }

    Panel advertiser;
    Panel scanner;
};

// Builds a device as a scan would report it. The key matters beyond identity, because its last six
// characters end the row's text.
Gatt::Device fake(const QString& key, const QString& name, QStringList services)
{
    return Gatt::Device{key, name, std::move(services), {}};
}
}

class TestBluetooth : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_gatt = &LoopbackGatt::install();
        // Permission is granted by default, so a test that is not about permissions reaches the
        // radio without answering a request.
        m_permissions = &ScriptedPermissions::install(Permissions::Status::Granted);
    }
    void cleanup()
    {
        stopModalWatchers();
        // Panels local to a test are destroyed when it returns, before this runs, so none of them
        // outlives the loopback.
        LoopbackGatt::uninstall();
        Permissions::install(nullptr);
        // Needed after the test that hides the application; otherwise the next one would start in
        // the background.
        AppState::set(Qt::ApplicationActive);
    }

    void transfersTheLinkOnlyAfterBothConfirm_data()
    {
        // The link's direction and the radio role are independent, so the same exchange runs with
        // the sender advertising and with the sender scanning.
        QTest::addColumn<bool>("senderAdvertises");
        QTest::newRow("receiver scans") << true;
        QTest::newRow("receiver advertises") << false;
    }
    void transfersTheLinkOnlyAfterBothConfirm()
    {
        QFETCH(bool, senderAdvertises);
        Pair pair(senderAdvertises);
        QVERIFY(pair.connect());
        // Listed under the advertiser's own label, then the tail of its key.
        const QString label = labelIn(status(pair.advertiser)->text());
        QVERIFY(!label.isEmpty());
        QListWidgetItem* row = peers(pair.scanner)->item(0);
        const QString key = row->data(Qt::UserRole).toString();
        // A label "Zendra 0A11CE" and a key ending in "0a11ce}" give "Zendra 0A11CE · a11ce}": the
        // tail is six characters and includes the brace.
        QCOMPARE(row->text(), label + QStringLiteral(" \u00b7 ") + key.right(6));
        QVERIFY(pair.codesShown());
        const QString code = codeIn(status(pair.advertiser)->text());
        // Equality across the two panels is the point of the code: the users compare it by eye
        // before they confirm.
        QCOMPARE(codeIn(status(pair.scanner)->text()), code);
        QCOMPARE(status(pair.scanner)->text(), text("请核对两台设备均显示 %1。只有完全一致时才确认。").arg(code));

        Panel& sender = senderAdvertises ? pair.advertiser : pair.scanner;
        Panel& receiver = senderAdvertises ? pair.scanner : pair.advertiser;
        // The spies must exist before the first click, or an early completion would go unseen and
        // the zero count below would prove nothing.
        QSignalSpy sent(&sender, &Panel::transferred);
        QSignalSpy received(&receiver, &Panel::transferred);
        // One side alone: the exchange idles, nothing completes.
        QVERIFY(button(sender, "bleConfirm")->isEnabled());
        button(sender, "bleConfirm")->click();
        QCOMPARE(status(sender)->text(), text("本机已确认，正在等待对方确认或传送。"));
        // The button goes dead after one click, so a side cannot confirm twice.
        QVERIFY(!button(sender, "bleConfirm")->isEnabled());
        // A documented time: some forty idle reads (5 ms apart, on the radio's real timer) pass,
        // and idling alone must complete nothing.
        QTest::qWait(200);
        // Counts cannot be negative, so a zero sum means that neither side completed.
        QCOMPARE(sent.count() + received.count(), 0);

        button(receiver, "bleConfirm")->click();
        QTRY_COMPARE(received.count(), 1);
        QTRY_COMPARE(sent.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), kLink);
        // The signal carries the link on the receiving side and an empty string on the sending
        // side.
        QCOMPARE(sent.at(0).at(0).toString(), QString());
    }

    void failuresEndTheTransferWithTheirText_data()
    {
        // An empty expected text means that this panel is not checked. A '|' separates whole texts
        // of which one is enough, for races where either side may fail first.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("advertiserText");
        QTest::addColumn<QString>("scannerText");
        const QString gone = text("对方已断开蓝牙，请重新连接。");
        const QString protocol = text("两台设备需要分别选择分享和接收，并核对同一组字符。");
        QTest::newRow("no controller") << "noController" << text("此设备没有可用的蓝牙适配器。") << QString();
        QTest::newRow("no controller to connect") << "noCentral" << QString() << text("此设备没有可用的蓝牙适配器。");
        QTest::newRow("controller error")
            << "controllerError" << text("蓝牙不可用。请检查蓝牙、电源和系统权限，或切换发现方式。") << QString();
        QTest::newRow("scan error") << "scanError" << QString()
                                    << text("无法扫描。请检查蓝牙是否开启，以及系统是否允许附近设备访问。");
        QTest::newRow("service not addable")
            << "serviceNotAddable" << text("此设备不能广播蓝牙服务。请切换为查找设备。") << QString();
        QTest::newRow("peer without the service") << "noService" << QString() << text("对方未提供 Zendra 蓝牙服务。");
        QTest::newRow("service without a characteristic")
            << "noCharacteristic" << QString() << text("对方的蓝牙服务格式不兼容。");
        QTest::newRow("service error mid-exchange") << "serviceError" << gone << text("蓝牙传输中断，请重新连接。");
        QTest::newRow("out of range") << "drop" << gone << gone;
        QTest::newRow("malformed frame") << "malformed" << QString() << protocol;
        QTest::newRow("operation time-out") << "timeout" << QString()
                                            << text("蓝牙操作超时。请让两台设备均保持此页打开，再重新开始。");
        // Either side may be the one that refuses the other's hello first.
        QTest::newRow("two senders") << "twoSenders" << protocol + u'|' + gone << protocol + u'|' + gone;
        QTest::newRow("two receivers") << "twoReceivers" << protocol + u'|' + gone << protocol + u'|' + gone;
    }
    void failuresEndTheTransferWithTheirText()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, advertiserText);
        QFETCH(QString, scannerText);
        const QString fakeKey = QStringLiteral("{00000000-0000-0000-0000-000000a11ce}");
        LoopbackGatt& gatt = *m_gatt;
        // Each row switches on its own fault and sets the others to false, so the name of the
        // scenario alone decides what breaks.
        gatt.noController = scenario == "noController";
        gatt.controllerError = scenario == "controllerError";
        gatt.scanError = scenario == "scanError";
        gatt.serviceNotAddable = scenario == "serviceNotAddable";
        gatt.serviceErrorAtWrite = scenario == "serviceError" ? 2 : 0;
        if (scenario == "noService" || scenario == "noCharacteristic" || scenario == "malformed") {
            LoopbackGatt::FakePeer peer;
            // The peer advertises the service id even in the "noService" row. It is therefore
            // listed and can be chosen, and the lack shows up only after connecting.
            peer.device = fake(fakeKey, QStringLiteral("Zendra 0A11CE"), {QLatin1String(Gatt::kServiceId)});
            peer.hasService = scenario != "noService";
            peer.characteristicsValid = scenario != "noCharacteristic";
            // Set for all three scripted peers, but it matters just for "malformed", where service
            // and characteristic are in order and the exchange gets as far as reading.
            peer.outbox = "Xjunk";
            gatt.fakes.append(peer);
        }
        const bool twoSenders = scenario == "twoSenders";
        const bool twoReceivers = scenario == "twoReceivers";
        // By default the advertiser sends and the scanner receives. "twoReceivers" gives both an
        // empty non-null link, which the constructor leaves alone; "twoSenders" gives both kLink.
        Pair pair(true, twoReceivers ? QString("") : kLink, twoSenders ? kLink : QString(""));
        // With the advertiser not started the scanner finds nothing, and discovery lasts 60 s, so
        // the 100 ms operation timer is what ends this row.
        if (scenario == "timeout")
            pair.scanner.intervals.operationMs = 100;

        // The scripted peers stand alone, so the other panel stays out of their scan.
        if (!QStringList{"scanError", "timeout", "noService", "noCharacteristic", "malformed"}.contains(scenario))
            pair.advertiser.start(true);
        pair.scanner.start(false);
        // The adapter disappears only after the peer is listed. Set earlier, the flag would stop
        // the advertiser and there would be nothing to connect to.
        if (scenario == "noCentral") {
            QTRY_COMPARE(peers(pair.scanner)->count(), 1);
            gatt.noController = true;
        }
        // Rows that fail while scanning or advertising never offer a peer worth connecting to; the
        // rest need the click to reach their fault.
        if (!scannerText.isEmpty() && scenario != "scanError" && scenario != "timeout") {
            QTRY_VERIFY(peers(pair.scanner)->count() >= 1);
            peers(pair.scanner)->setCurrentRow(0);
            button(pair.scanner, "bleConnect")->click();
        }
        if (scenario == "drop") {
            // Dropping the link before the codes appear would test a failed connection instead of
            // a broken exchange.
            QVERIFY(pair.codesShown());
            gatt.dropAll();
        }
        // Compares whole texts, not fragments: "a|b" accepts "a" or "b" but not "ab". An empty
        // expectation passes at once.
        const auto matches = [](Panel& panel, const QString& expected) {
            return expected.isEmpty() || expected.split(u'|').contains(status(panel)->text());
        };
        QTRY_VERIFY2(matches(pair.advertiser, advertiserText), qPrintable(status(pair.advertiser)->text()));
        QTRY_VERIFY2(matches(pair.scanner, scannerText), qPrintable(status(pair.scanner)->text()));
        // After a failure both roles can be started again, while a confirmation left over from the
        // dead exchange must not be possible.
        for (Panel* each : {&pair.advertiser, &pair.scanner}) {
            QVERIFY(button(*each, "bleScan")->isEnabled());
            QVERIFY(button(*each, "bleAdvertise")->isEnabled());
            QVERIFY(!button(*each, "bleConfirm")->isEnabled() || button(*each, "bleConfirm")->isHidden());
        }
        // Final: a late event changes nothing.
        const QString finalText = status(pair.scanner)->text();
        QTest::qWait(50); // a documented time: past the 30 ms completion timer, which must change nothing
        QCOMPARE(status(pair.scanner)->text(), finalText);
    }

    void lateAnswersOfAnOlderStartChangeNothing()
    {
        // Undetermined makes start() ask first and wait, which leaves a gap where the panel can be
        // restarted or stopped before the answer.
        m_permissions->now = Permissions::Status::Undetermined;
        Panel panel(nullptr, kLink);
        panel.show();
        panel.start(true);
        QVERIFY(!button(panel, "bleScan")->isEnabled());
        // Advertising and scanning ask for different permissions, so the second start() below has
        // to make a request of its own.
        QVERIFY(m_permissions->requested == QList<Permissions::Device>{Permissions::Device::BluetoothAdvertise});
        panel.start(false);
        QVERIFY(m_permissions->requested.last() == Permissions::Device::Bluetooth);
        panel.stop();
        // The grant arrives after stop(), so it belongs to a start that no longer counts. Without
        // that check it would switch the radio on with nobody waiting.
        m_permissions->answer(Permissions::Status::Granted);
        // Lets queued work run first; otherwise the empty lists could merely mean that nothing had
        // happened yet.
        runPosted();
        QVERIFY(m_gatt->discoveries.isEmpty());
        QVERIFY(m_gatt->peripherals.isEmpty());
        QCOMPARE(status(panel)->text(), text("请选择查找对方，或让对方查找本机。"));
        QVERIFY(button(panel, "bleScan")->isEnabled());
    }

    void deniedPermissionMakesNoRadio()
    {
        m_permissions->now = Permissions::Status::Denied;
        Panel panel(nullptr, kLink);
        panel.show();
        panel.start(false);
        m_permissions->answer(Permissions::Status::Denied);
        QCOMPARE(status(panel)->text(), text("蓝牙权限未获准。可在系统设置中允许，或改用扫码、链接。"));
        // A refusal must release the buttons, so the user can try again after changing the system
        // setting.
        QVERIFY(button(panel, "bleScan")->isEnabled());
        QVERIFY(m_gatt->discoveries.isEmpty());
    }

    void restartMidTransferDropsTheOldRadioSilently()
    {
        Pair pair(true);
        QSignalSpy scanned(&pair.scanner, &Panel::transferred);
        QVERIFY(pair.connect());
        QVERIFY(pair.codesShown());
        pair.scanner.start(false);
        // Checked without waiting: the restart sets its text at once, and the old connection's end
        // must not overwrite it later. The other panel, which was not restarted, does report the
        // disconnection.
        QCOMPARE(status(pair.scanner)->text(), text("正在查找附近的 Zendra 设备…"));
        QTRY_COMPARE(status(pair.advertiser)->text(), text("对方已断开蓝牙，请重新连接。"));
        QTest::qWait(50); // a documented time: past the 30 ms completion timer, which must change nothing
        QCOMPARE(status(pair.scanner)->text(), text("正在查找附近的 Zendra 设备…"));
        QCOMPARE(scanned.count(), 0);
    }

    void aCompletionAfterARestartIsDropped()
    {
        Pair pair(true);
        // Ten times the sender's 30 ms. The sender is done while the scanner's completion is still
        // pending, which leaves time to restart in between.
        pair.scanner.intervals.completionMs = 300;
        QSignalSpy received(&pair.scanner, &Panel::transferred);
        QSignalSpy sent(&pair.advertiser, &Panel::transferred);
        QVERIFY(pair.connect());
        QVERIFY(pair.codesShown());
        button(pair.advertiser, "bleConfirm")->click();
        button(pair.scanner, "bleConfirm")->click();
        // The sender completes only once the receiver has the link, so the receiver is complete too.
        QTRY_COMPARE(sent.count(), 1);
        pair.scanner.start(true);
        QTest::qWait(400); // a documented time: past the scanner's 300 ms completion, still nothing received
        QCOMPARE(received.count(), 0);
    }

    void aScanThatFindsNothingKeepsItsRadio()
    {
        Panel panel(nullptr, kLink);
        // Discovery ends at 20 ms and the operation at 300 ms, so both texts appear in turn. The
        // second one can come only if the first did not stop the timer.
        panel.intervals.discoveryMs = 20;
        panel.intervals.operationMs = 300;
        panel.show();
        panel.start(false);
        QTRY_COMPARE(status(panel)->text(), text("未发现 Zendra 设备。请确认对方已开启显示，再重新查找。"));
        // Still alive: its operation timer ends it.
        QTRY_COMPARE(status(panel)->text(), text("蓝牙操作超时。请让两台设备均保持此页打开，再重新开始。"));
    }

    void peerRows_data()
    {
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<QString>("name");
        // An empty row text means that the device must not be listed at all.
        QTest::addColumn<QString>("row");
        const QString tag = QLatin1String(Gatt::kTagPrefix) + QStringLiteral("c0ffee");
        const QString service = QLatin1String(Gatt::kServiceId);
        // The tag alone is enough to be listed, and it wins over the name: "Phone" is not shown.
        // Braces and letter case in the service id make no difference.
        QTest::newRow("tag only, braced and upper case")
            << QStringList{u'{' + tag.toUpper() + u'}'} << "Phone" << QStringLiteral("Zendra C0FFEE · a11ce}");
        QTest::newRow("service and name") << QStringList{service} << "Phone" << QStringLiteral("Phone · a11ce}");
        QTest::newRow("nameless, no tag") << QStringList{service} << "" << QStringLiteral("Zendra 设备 · a11ce}");
        // A name of 120 characters is cut to 96 before the key's tail is added.
        QTest::newRow("long name") << QStringList{service} << QString(120, u'n')
                                   << QString(96, u'n') + QStringLiteral(" · a11ce}");
        QTest::newRow("the service's own ids are no tag")
            << QStringList{QLatin1String(Gatt::kInboxId)} << "Phone" << QString();
        QTest::newRow("neither") << QStringList{QStringLiteral("0000180f-0000-1000-8000-00805f9b34fb")} << "Phone"
                                 << QString();
    }
    void peerRows()
    {
        QFETCH(QStringList, services);
        QFETCH(QString, name);
        QFETCH(QString, row);
        const QString key = QStringLiteral("{00000000-0000-0000-0000-000000a11ce}");
        LoopbackGatt::FakePeer peer;
        peer.device = fake(key, name, services);
        m_gatt->fakes.append(peer);
        Panel panel(nullptr, kLink);
        panel.show();
        panel.start(false);
        // Runs the announcement to its end, so a row count of zero means "rejected" and not "not
        // seen yet".
        runPosted(); // the loopback's discovery
        if (row.isEmpty()) {
            QCOMPARE(peers(panel)->count(), 0);
            QVERIFY(peers(panel)->isHidden());
            return;
        }
        QCOMPARE(peers(panel)->count(), 1);
        QCOMPARE(peers(panel)->item(0)->text(), row);
        QVERIFY(peers(panel)->isVisible());
        QVERIFY(button(panel, "bleConnect")->isVisible());
        // Being listed does not select a peer, even when it is the only one; the user has to
        // choose it.
        QVERIFY(!button(panel, "bleConnect")->isEnabled());
        peers(panel)->setCurrentRow(0);
        QVERIFY(button(panel, "bleConnect")->isEnabled());
    }

    void aPeerSeenAgainUpdatesItsRowAndTheListGrowsToThreeRows()
    {
        Panel panel(nullptr, kLink);
        panel.show();
        panel.start(false);
        runPosted();
        QList<int> heights;
        // The first three peers each make the list taller. The fourth leaves the height alone, so
        // from there on the list has to scroll.
        for (int n = 1; n <= 4; ++n) {
            m_gatt->announce(fake(QStringLiteral("peer-%1").arg(n), QStringLiteral("Phone %1").arg(n),
                                  {QLatin1String(Gatt::kServiceId)}));
            heights.append(peers(panel)->height());
        }
        QVERIFY(heights[0] < heights[1] && heights[1] < heights[2]);
        QCOMPARE(heights[3], heights[2]);
        // Rows are matched by key, so a known key with a new name changes the row at index 1 and
        // adds none: the count stays 4.
        m_gatt->announce(fake(QStringLiteral("peer-2"), QStringLiteral("Renamed"), {QLatin1String(Gatt::kServiceId)}));
        QCOMPARE(peers(panel)->count(), 4);
        QCOMPARE(peers(panel)->item(1)->text(), QStringLiteral("Renamed · peer-2"));
    }

    void hidingTheApplicationClosesTheDialogAndStopsTheRadio()
    {
        // A starting value that receive() cannot be confused with: the empty string checked later
        // must have come from the call.
        QString result = QStringLiteral("unset");
        // Registered before receive(), which blocks in its modal loop until the dialog closes.
        // Nothing here rejects the dialog, so hiding the application is what ends it.
        whenModal<QDialog>([this](QDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), text("附近的 Zendra 设备"));
            dialog->findChild<QPushButton*>(QStringLiteral("bleAdvertise"))->click();
            QTRY_COMPARE(m_gatt->advertisers.size(), 1);
            AppState::set(Qt::ApplicationHidden);
        });
        result = Bluetooth::receive(nullptr);
        QCOMPARE(result, QString());
        // Stopped when the dialog closed: nothing advertises any more.
        QVERIFY(m_gatt->advertisers.isEmpty());
    }

    // This machine has no adapter: Qt's own backend must say so at once, not hang or crash.
    void qtBackendWithoutAnAdapterFailsClearly()
    {
        // Removes the loopback that init() installed, so the dialog's panel works on the real
        // backend.
        Gatt::install(nullptr);
        QString advertised;
        QString scanned;
        whenModal<QDialog>([&](QDialog* dialog) {
            auto* panel = dialog->findChild<Panel*>();
            button(*panel, "bleAdvertise")->click();
            // The one-second limit is part of the check: an answer that comes later counts as a
            // hang.
            QTRY_COMPARE_WITH_TIMEOUT(status(*panel)->text(), text("此设备没有可用的蓝牙适配器。"), 1000);
            advertised = status(*panel)->text();
            button(*panel, "bleScan")->click();
            QTRY_COMPARE_WITH_TIMEOUT(status(*panel)->text(),
                                      text("无法扫描。请检查蓝牙是否开启，以及系统是否允许附近设备访问。"), 1000);
            scanned = status(*panel)->text();
            dialog->reject();
        });
        QCOMPARE(Bluetooth::receive(nullptr), QString());
        // Both stay empty if the steps inside the dialog never ran, so a dialog that closed early
        // cannot pass.
        QVERIFY(!advertised.isEmpty());
        QVERIFY(!scanned.isEmpty());
    }

    void shareShowsNothingForALinkThatMayNotTravel()
    {
        // Must exist before share() to record a dialog opened by it; runPosted() then gives a
        // deferred one its chance to appear.
        const ModalsShown modals;
        Bluetooth::share(nullptr, QStringLiteral("zendra://chat.example.org:443/group/") + QString(33, u'g') + u'/'
                                      + QString(32, u'h'));
        runPosted();
        QCOMPARE(modals.titles(), QStringList());
    }

    // Both dialogs open at once, as on two devices; with ZENDRA_SHOTS set (under a real
    // display) the moment the codes are shown is saved there.
    void twoDialogsHandTheLinkOver()
    {
        // Becomes null when the dialog is deleted, so a late tick of the driver returns instead of
        // touching it.
        QPointer<QDialog> receiving;
        QString received = QStringLiteral("unset");
        // Next step for the driver: 0 start both radios, 1 choose the peer, 2 confirm on both
        // sides, 3 done. A tick whose condition is not met leaves it alone and tries again 10 ms
        // later.
        int step = 0;
        QTimer driver;
        driver.setInterval(10);
        connect(&driver, &QTimer::timeout, this, [&] {
            QList<Panel*> panels;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
                    if (auto* panel = dialog->findChild<Panel*>())
                        panels.append(panel);
            if (!receiving || panels.size() < 2)
                return;
            Panel* receiver = receiving->findChild<Panel*>();
            // The order of the top-level widgets is not fixed, so the sender is whichever panel is
            // not the receiver's.
            Panel* sender = panels.first() == receiver ? panels.last() : panels.first();
            if (step == 0) {
                // Side by side, as two devices would show them.
                receiving->move(20, 20);
                sender->window()->move(receiving->frameGeometry().right() + 20, 20);
                shorten(*receiver);
                shorten(*sender);
                button(*receiver, "bleAdvertise")->click();
                button(*sender, "bleScan")->click();
                step = 1;
            } else if (step == 1 && peers(*sender)->count() == 1) {
                peers(*sender)->setCurrentRow(0);
                button(*sender, "bleConnect")->click();
                step = 2;
            } else if (step == 2 && button(*sender, "bleConfirm")->isVisible()
                       && button(*receiver, "bleConfirm")->isVisible()) {
                screenshot(*receiving, *sender->window());
                button(*sender, "bleConfirm")->click();
                button(*receiver, "bleConfirm")->click();
                step = 3;
            }
        });
        whenModal<QDialog>([&](QDialog* dialog) {
            receiving = dialog;
            // Started before share(), which blocks here; from then on its ticks arrive through the
            // nested modal loop.
            driver.start();
            // The second device's dialog, open over the first as a second modal loop.
            Bluetooth::share(nullptr, kLink);
        });
        // A transfer that stalls fails the test instead of leaving both dialogs open for ever.
        QTimer failsafe;
        failsafe.setSingleShot(true);
        connect(&failsafe, &QTimer::timeout, this, [] {
            // Two modal loops may be open, and the outer call cannot return before the inner one,
            // so this rejects the active dialog until none is left.
            while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        failsafe.start(15000);
        received = Bluetooth::receive(nullptr);
        driver.stop();
        // Checked before the link, so a stalled run fails with the step it reached.
        QCOMPARE(step, 3);
        QCOMPARE(received, kLink);
    }

private:
    static void screenshot(QWidget& first, QWidget& second)
    {
        const QString folder = qEnvironmentVariable("ZENDRA_SHOTS");
        if (folder.isEmpty())
            return;
        saveShot(first, QStringLiteral("bluetooth-receiver"));
        saveShot(second, QStringLiteral("bluetooth-sender"));
        // The two shots above show one window each; this grabs the whole X screen with both side
        // by side and needs a display. The call blocks until the tool exits.
        if (!qEnvironmentVariable("DISPLAY").isEmpty())
            QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"), folder + QStringLiteral("/bluetooth-screen.png")});
    }

    // Neither pointer is owned here. init() sets both again for each test or data row, and they
    // are not to be used after cleanup().
    LoopbackGatt* m_gatt = nullptr;
    ScriptedPermissions* m_permissions = nullptr;
};

// Creates the QApplication that the widgets need. The .moc include has to follow because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestBluetooth)
#include "tst_bluetooth.moc"
