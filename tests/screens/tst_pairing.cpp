/*
 * Exercises the two pairing dialogs: Pairing::readCode, which takes a link by paste, picture,
 * camera frame or nearby device, and Pairing::showCode, which gives one out as a QR code, text and
 * clipboard copy. Both block until closed, so a test queues a whenModal handler first, lets it act
 * on the widgets and copy what it saw, and compares after the call returns. Each data row gets a
 * fresh fake world with NFC off, which leaves Bluetooth as the one nearby way unless the test
 * changes that.
 */
#include "screens/pairing.h"
#include "screens/qrcodes.h"
#include "tests/support/modal.h"
#include "tests/support/nearbypeer.h"
#include "tests/support/shots.h"
#include "tests/support/testclock.h"

#include <QClipboard>
#include <QPainter>

#include <cstring>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtTest>

namespace {
const QString kLink = QStringLiteral("zendra://chat.example.org:443/add/100000000042.") + QString(32, u'e');

QString text(const char* source)
{
    return QString::fromUtf8(source);
}
// Matches the exact caption and includes hidden buttons, which lets a caller ask whether a button
// is hidden rather than missing.
QPushButton* buttonText(QDialog* dialog, const QString& label)
{
    for (QPushButton* each : dialog->findChildren<QPushButton*>())
        if (each->text() == label)
            return each;
    return nullptr;
}
QPushButton* ok(QDialog* dialog)
{
    return dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}
// Word wrap is what marks the hint. The camera test relies on the reverse, taking the label
// without it for the preview.
QLabel* hint(QDialog* dialog)
{
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->wordWrap())
            return label;
    return nullptr;
}
// Builds a video frame from a picture so that a test can play the camera by handing it to the
// dialog's sink.
QVideoFrame frameOf(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // A little-endian machine stores ARGB32 pixels as the bytes B, G, R, A, which is the layout of
    // BGRA8888, so rows can be copied without swapping channels.
    QVideoFrame frame(QVideoFrameFormat(argb.size(), QVideoFrameFormat::Format_BGRA8888));
    frame.map(QVideoFrame::WriteOnly);
    // Copied row by row because the frame may pad its lines: a picture 320 wide fills 1280 bytes
    // of each, while bytesPerLine may be larger.
    for (int y = 0; y < argb.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), argb.constScanLine(y), size_t(argb.width() * 4));
    frame.unmap();
    return frame;
}
}

class TestPairing : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Qt's own file dialog, so the test can drive it.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }
    void init()
    {
        m_world = std::make_unique<NearbyWorld>();
        // Tests that need a reader switch it back on before they open a dialog.
        m_world->nfc.enabled = false;
        m_permissions = &m_world->permissions;
    }
    void cleanup() { m_world.reset(); }

    void pastedTexts_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("result");
        QTest::newRow("blanks keep OK disabled") << "   " << false << QString();
        QTest::newRow("trimmed") << " link " << true << "link";
        QTest::newRow("cancelled") << "link" << false << QString();
        // The 2100 characters go into the field whole, and what readCode returns is the first
        // 2048.
        QTest::newRow("cut at 2048 characters") << QString(2100, u'x') << true << QString(2048, u'x');
    }
    void pastedTexts()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accept);
        QFETCH(QString, result);
        // Starts as the opposite of what the blank row expects, so a handler that never ran cannot
        // pass there.
        bool okEnabled = true;
        QString title;
        whenModal<QDialog>([&](QDialog* dialog) {
            title = dialog->windowTitle();
            QCOMPARE(hint(dialog)->text(), text("用摄像头扫一扫、选取二维码图片，或粘贴对方分享的链接。"));
            QVERIFY(!ok(dialog)->isEnabled());
            auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("pairingInput"));
            QCOMPARE(input->placeholderText(), text("粘贴链接"));
            input->setText(typed);
            okEnabled = ok(dialog)->isEnabled();
            // Clicking a disabled button does nothing and would leave the dialog open, and
            // readCode with it, so a disabled OK leads to reject instead.
            if (accept && okEnabled)
                ok(dialog)->click();
            else
                dialog->reject();
        });
        // Preset to true so that the check below proves readCode writes false for a link that was
        // pasted.
        bool nearby = true;
        QCOMPARE(Pairing::readCode(nullptr, QStringLiteral("读取"), &nearby), result);
        QCOMPARE(title, QStringLiteral("读取"));
        QCOMPARE(okEnabled, !typed.trimmed().isEmpty());
        QVERIFY(!nearby);
    }

    void imageFiles_data()
    {
        // Either the text to encode, "small" for a shrunken code of kLink, or empty for a picture
        // without a code.
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("hintText");
        QTest::newRow("a code") << kLink << kLink << QString();
        // Small pictures are read enlarged to fit 1280 x 1280, so a tiny code still decodes.
        QTest::newRow("a small code") << "small" << kLink << QString();
        QTest::newRow("no code") << "" << QString() << text("未识别到二维码。");
    }
    void imageFiles()
    {
        QFETCH(QString, content);
        QFETCH(QString, result);
        QFETCH(QString, hintText);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("code.png"));
        QImage picture;
        if (content == "small") {
            picture = Pairing::qrImage(kLink).scaled(200, 200);
        } else if (content.isEmpty()) {
            // Plain white, a readable picture that holds nothing to decode.
            picture = QImage(200, 100, QImage::Format_RGB32);
            picture.fill(Qt::white);
        } else {
            picture = Pairing::qrImage(content);
        }
        QVERIFY(picture.save(path));
        QString shownHint;
        whenModal<QDialog>([&](QDialog* dialog) {
            // The click below opens the file dialog and waits for it, so its answer has to be
            // queued beforehand.
            answerFileDialog(path);
            dialog->findChild<QPushButton*>(QStringLiteral("scanImage"))->click();
            // A decoded picture closes the reader with its link. Without a code the reader stays
            // open, so this row reads the hint and closes it by hand.
            if (result.isEmpty()) {
                shownHint = hint(dialog)->text();
                saveShot(dialog, QStringLiteral("pairing-read-nocode"));
                dialog->reject();
            }
        });
        QCOMPARE(Pairing::readCode(nullptr, QStringLiteral("读取"), nullptr), result);
        QCOMPARE(shownHint, hintText);
    }

    void cameraWithoutACameraOrPermission_data()
    {
        QTest::addColumn<int>("permission");
        QTest::addColumn<QString>("hintText");
        // This machine has no camera.
        QTest::newRow("granted") << int(Permissions::Status::Granted) << text("未检测到摄像头，可从图片识别。");
        QTest::newRow("denied") << int(Permissions::Status::Denied) << text("摄像头权限未开启，可从图片识别。");
    }
    void cameraWithoutACameraOrPermission()
    {
        QFETCH(int, permission);
        QFETCH(QString, hintText);
        // With the permission undecided the click has to ask for it; the answer given afterwards
        // then decides which hint appears.
        m_permissions->now = Permissions::Status::Undetermined;
        QString shown;
        whenModal<QDialog>([&](QDialog* dialog) {
            buttonText(dialog, text("开启摄像头"))->click();
            m_permissions->answer(Permissions::Status(permission));
            shown = hint(dialog)->text();
            dialog->reject();
        });
        Pairing::readCode(nullptr, QStringLiteral("读取"), nullptr);
        QCOMPARE(shown, hintText);
        // Shows that the hint came from a request for the camera and not from a check that skipped
        // asking.
        QVERIFY(m_permissions->requested.contains(Permissions::Device::Camera));
    }

    void framesAreExaminedAtMostEvery170Ms()
    {
        // Replaces real time, so the gaps between frames are exact however slowly the test runs.
        TestClock clock;
        const QImage blank = [] {
            QImage image(320, 240, QImage::Format_RGB32);
            image.fill(Qt::white);
            return image;
        }();
        // Square and filled by the code from edge to edge, so the frame that gets examined is
        // certain to be readable.
        QImage coded(320, 320, QImage::Format_RGB32);
        coded.fill(Qt::white);
        {
            QPainter painter(&coded);
            painter.drawImage(QRect(0, 0, 320, 320), Pairing::qrImage(kLink));
        }
        // Both flags start as the opposite of what is expected, so they fail if the handler does
        // not reach its checks.
        bool previewAfterFirst = false;
        bool previewAfterSecond = true;
        whenModal<QDialog>([&](QDialog* dialog) {
            // The sink is there without a camera, so frames can be fed straight into it.
            auto* sink = dialog->findChild<QVideoSink*>();
            QLabel* preview = nullptr;
            for (QLabel* each : dialog->findChildren<QLabel*>())
                if (!each->wordWrap())
                    preview = each;
            sink->setVideoFrame(frameOf(blank));
            previewAfterFirst = !preview->pixmap().isNull();
            // Emptied so that a picture found after the next frame could only have come from that
            // frame.
            preview->clear();
            // 100 ms later a frame holding a code is not even looked at.
            clock.setMs(clock.ms() + 100);
            sink->setVideoFrame(frameOf(coded));
            previewAfterSecond = !preview->pixmap().isNull();
            QVERIFY(dialog->isVisible());
            // 100 + 70 = 170 ms after the blank frame, which is just enough. The skipped frame
            // must not restart the wait, or only 70 ms would have passed and the dialog would stay
            // open.
            clock.setMs(clock.ms() + 70);
            // This frame is decoded and closes the reader, so the handler needs no reject.
            sink->setVideoFrame(frameOf(coded));
        });
        QCOMPARE(Pairing::readCode(nullptr, QStringLiteral("读取"), nullptr), kLink);
        QVERIFY(previewAfterFirst);
        QVERIFY(!previewAfterSecond);
    }

    void theNearbyButtonNamesWhatWorks_data()
    {
        QTest::addColumn<bool>("nfc");
        QTest::addColumn<bool>("bluetooth");
        QTest::addColumn<QString>("name"); // empty: not offered
        QTest::newRow("both") << true << true << text("附近设备 · NFC / 蓝牙");
        QTest::newRow("a reader only") << true << false << text("附近设备 · NFC");
        QTest::newRow("an adapter only") << false << true << text("附近设备 · 蓝牙");
        QTest::newRow("neither") << false << false << QString();
    }
    // The reader offers only the nearby ways this machine has; a code shown offers to share it
    // nearby only when one exists.
    void theNearbyButtonNamesWhatWorks()
    {
        QFETCH(bool, nfc);
        QFETCH(bool, bluetooth);
        QFETCH(QString, name);
        // Set before the dialogs open, so that both the reader and the shown code are built for
        // this combination.
        m_world->nfc.enabled = nfc;
        m_world->gatt.noAdapter = !bluetooth;
        QStringList offered;
        whenModal<QDialog>([&](QDialog* reader) {
            for (QPushButton* each : reader->findChildren<QPushButton*>())
                if (each->text().startsWith(text("附近设备")) && !each->isHidden())
                    offered << each->text();
            reader->reject();
        });
        Pairing::readCode(nullptr, QStringLiteral("读取"), nullptr);
        QCOMPARE(offered, name.isEmpty() ? QStringList() : QStringList{name});

        bool shareOffered = true;
        whenModal<QDialog>([&](QDialog* shown) {
            shareOffered = !buttonText(shown, text("分享给附近设备"))->isHidden();
            shown->reject();
        });
        Pairing::showCode(nullptr, QStringLiteral("x"), QStringLiteral("zendra://verify?v=1"), QString());
        // NFC does not count here, because sharing works over Bluetooth alone: in the row "a
        // reader only" the reader offers a nearby button but the shown code does not.
        QCOMPARE(shareOffered, bluetooth);
    }

    void aLinkFromANearbyDevice()
    {
        // Created before the reader opens, so the sender is there by the time the dialog looks for
        // devices.
        NearbySender sender(kLink);
        whenModal<QDialog>([&](QDialog* reader) {
            // Queued before the click at the end of this handler, since that click runs the
            // chooser and the device dialog on top of the reader.
            whenDialog(text("附近设备"), [&](QDialog* chooser) {
                // NFC is off in this test, so Bluetooth is the selected entry and OK can be
                // pressed without choosing.
                chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                sender.handOverInNextDialog();
            });
            buttonText(reader, text("附近设备 · 蓝牙"))->click();
        });
        // Starts false, the reverse of the paste test, so that a link from nearby has to set it.
        bool nearby = false;
        QCOMPARE(Pairing::readCode(nullptr, QStringLiteral("读取"), &nearby), kLink);
        QVERIFY(nearby);
    }

    void showCodeShowsTheLinkAndItsCaption_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::newRow("with a safety code")
            << QStringLiteral("3F2A 91C0 77D1 0B5E 4A6C 2E93 D8F1 06B7 C4A2 9E5D 13F8 7A0C 6B2E F915 D3A7 4C80");
        QTest::newRow("no caption") << QString();
    }
    void showCodeShowsTheLinkAndItsCaption()
    {
        QFETCH(QString, caption);
        // The %2B escapes must survive the picture, the text field and the clipboard as they are;
        // decoding them anywhere would break the comparisons.
        const QString pairing = QStringLiteral("zendra://device-pair?v=1&uid=100000000042&key=Pn8M%2B%2BGpXdLG8g");
        QString shownLink;
        QStringList labels;
        Qt::TextFormat format = Qt::AutoText;
        QString copied, shownText, said;
        whenModal<QDialog>([&](QDialog* dialog) {
            auto* confirmation = dialog->findChild<QLabel*>(QStringLiteral("codeCopied"));
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                // The label with a picture is the code itself, read back by decoding. The
                // confirmation label is left out, so what remains must be the caption or nothing.
                if (!label->pixmap().isNull())
                    shownLink = Pairing::decodeImage(label->pixmap().toImage());
                else if (label != confirmation) {
                    labels << label->text();
                    format = label->textFormat();
                }
            }
            shownText = dialog->findChild<QLineEdit*>(QStringLiteral("codeText"))->text();
            saveShot(dialog, QStringLiteral("pairing-show"));
            // Empty before the copy, so the text read afterwards is the answer to the click.
            QVERIFY(confirmation->text().isEmpty());
            buttonText(dialog, text("复制链接"))->click();
            copied = QGuiApplication::clipboard()->text();
            said = confirmation->text();
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
        });
        Pairing::showCode(nullptr, QStringLiteral("让已登录设备核对并批准"), pairing, caption);
        QCOMPARE(shownLink, pairing);
        QCOMPARE(shownText, pairing); // for a device that cannot scan
        QCOMPARE(said, text("链接已复制。"));
        QCOMPARE(labels, caption.isEmpty() ? QStringList() : QStringList{caption});
        // Plain text keeps a caption from being read as markup. Without a caption no label sets
        // `format`, so there is nothing to compare.
        if (!caption.isEmpty())
            QCOMPARE(format, Qt::PlainText);
        QCOMPARE(copied, pairing);
    }

    void showCodeOfNothingOpensNothing()
    {
        const ModalsShown shown;
        Pairing::showCode(nullptr, QStringLiteral("x"), QString(), QStringLiteral("caption"));
        // Lets queued events run, so a dialog opened late would be recorded too.
        runPosted();
        QCOMPARE(shown.titles(), QStringList());
    }

private:
    std::unique_ptr<NearbyWorld> m_world;
    // Not owned: belongs to m_world and is renewed by init along with it.
    ScriptedPermissions* m_permissions = nullptr;
};

QTEST_MAIN(TestPairing)
#include "tst_pairing.moc"
