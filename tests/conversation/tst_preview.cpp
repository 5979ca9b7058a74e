/*
 * Tests the zooming image view on its own and the preview dialogs that Media::previewOriginal
 * opens for pictures, raw bytes and players. The dialog tests pass a decorate callback, which
 * inspect() builds; it posts a look at the window, copies what it finds into a Seen and closes the
 * dialog. Checks on that Seen come after previewOriginal returns, so a callback that left the
 * window open would stall the test. Files to preview are written to one temporary directory that
 * the whole run shares.
 */
#include "conversation/imageviewport.h"
#include "conversation/media.h"
#include "kit/files.h"
#include "tests/support/files.h"
#include "tests/support/modal.h"
#include "tests/support/pictures.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Each factor is applied to the already clamped scale, as repeated zoom clicks would do, so the
// list stays at a limit once it gets there.
QList<double> steps(double factor, int count)
{
    QList<double> out;
    double scale = 1.0;
    for (int i = 0; i < count; ++i)
        out.append(scale = ImageViewport::clamp(scale * factor));
    return out;
}

// Fitting goes off first, because a fitted view works out its own scale; apply() then brings the
// image to scale 1. Tests start here so that the expected scale is simply the zoom factor.
void atScaleOne(ImageViewport& view)
{
    view.fit = false;
    view.scale = 1.0;
    view.apply();
}

// What the window showed before the test closed it.
struct Seen {
    // Stays 0 when the callback was never called, which is how a test tells that no window was
    // built.
    int decorated = 0;
    QString title;
    QString kind; // "image", "hex", "player" or empty
    QStringList buttons;
    QString pauseText;
    bool animated = false;
    QSize dialogSize;
    QString summary;
    int pages = 0;
    QStringList pageTexts;
};

// Names come in the order findChildren walks the dialog, and imageView() compares the list as it
// stands, so moving or adding a tool button changes the result.
QStringList toolButtonNames(QDialog& dialog)
{
    QStringList out;
    for (QToolButton* b : dialog.findChildren<QToolButton*>())
        out.append(b->objectName());
    return out;
}

// A decorate callback that looks at the window once it runs and closes it.
std::function<void(QDialog&)> inspect(Seen& seen, std::function<void(QDialog&)> more = {})
{
    return [&seen, more](QDialog& dialog) {
        ++seen.decorated;
        // The look waits for the event loop, so it runs after decorate has returned and the window
        // has been set up. With the dialog as context the timer is dropped if the dialog dies
        // first. `more` is copied in, while `seen` is a reference and must outlive the preview.
        QTimer::singleShot(0, &dialog, [&seen, &dialog, more] {
            seen.title = dialog.windowTitle();
            seen.dialogSize = dialog.size();
            if (auto* view = dialog.findChild<ImageViewport*>()) {
                seen.kind = "image";
                seen.buttons = toolButtonNames(dialog);
                seen.animated = view->image->movie() != nullptr;
                // The button is optional. Its text is read after one click, so it shows the label
                // for a paused animation.
                if (auto* pause = dialog.findChild<QToolButton*>("pauseAnimation")) {
                    pause->click();
                    seen.pauseText = pause->text();
                }
            } else if (auto* page = dialog.findChild<QSpinBox*>("evidencePage")) {
                seen.kind = "hex";
                seen.summary = dialog.findChild<QLabel*>()->text();
                seen.pages = page->maximum();
                auto* hex = dialog.findChild<QPlainTextEdit*>("originalHex");
                // Pages count from 1. The text is read straight after setValue, so the dialog has
                // to refill it synchronously.
                for (int p = 1; p <= page->maximum(); ++p) {
                    page->setValue(p);
                    seen.pageTexts.append(hex->toPlainText());
                }
            } else if (dialog.findChild<QSlider*>("mediaPosition")) {
                // The title is added so that one string checks both that a player opened and which
                // one.
                seen.kind = "player:" + dialog.windowTitle();
            }
            if (more)
                more(dialog);
            // `more` may already have closed the dialog. Rejecting it again would emit finished()
            // a second time and overwrite the result that toolbarAndShortcuts() records.
            if (dialog.isVisible())
                dialog.reject();
        });
    };
}

} // namespace

class PreviewTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and data row; a failure here skips that test.
    void init() { QVERIFY(m_dir.isValid()); }

    void zoomSteps()
    {
        const QList<double> in = steps(1.25, 12);
        QCOMPARE(in.at(0), 1.25);
        QCOMPARE(in.at(1), 1.5625);
        QCOMPARE(in.at(2), 1.953125);
        // Nine steps give about 7.45, still below the limit; the tenth would pass it and is held
        // at 8.
        QCOMPARE(in.at(9), 8.0); // 1.25^10 would be 9.31
        QCOMPARE(in.last(), 8.0);
        const QList<double> out = steps(0.8, 20);
        QCOMPARE(out.at(0), 0.8);
        // 0.8^15 is about 0.035 and 0.8^16 about 0.028, so the lower limit is met at the sixteenth
        // step and the rest repeat it.
        QCOMPARE(out.last(), 0.03);
        // Read backwards the list must never fall, which allows the equal values at the limit.
        QVERIFY(std::is_sorted(out.rbegin(), out.rend()));
    }

    void viewport()
    {
        QWidget window;
        window.resize(400, 300);
        auto* view = new ImageViewport(QSize(20, 20), &window);
        view->resize(400, 300);
        window.show();
        view->fitToWindow();
        const QRect area = view->viewport()->geometry();
        // The smaller ratio wins so that the whole picture fits. It is taken from the viewport,
        // since a frame can make that smaller than the widget.
        QCOMPARE(view->scale, std::min(area.width() / 20.0, area.height() / 20.0));
        // Fitting may go beyond the limit of 8 that binds zooming: 20 pixels in a height of about
        // 300 give nearly 15.
        QVERIFY(view->scale > 8);
        QCOMPARE(view->image->size(), QSize(qRound(view->scale * 20), qRound(view->scale * 20)));

        // The first zoom-in from a fitted tiny picture lands on the limit, shrinking it.
        view->zoom(1.25);
        QVERIFY(!view->fit);
        QCOMPARE(view->scale, 8.0);
        QCOMPARE(view->image->size(), QSize(160, 160));

        // Resizing keeps a chosen scale, and refits once fitting again.
        view->resize(200, 150);
        QCOMPARE(view->scale, 8.0);
        view->fitToWindow();
        view->resize(300, 100);
        // At 300 x 100 the height is the tighter side, so it alone sets the scale.
        QCOMPARE(view->scale, view->viewport()->height() / 20.0);
    }

    void wheel_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("scale");
        QTest::newRow("ctrl, a notch forward") << int(Qt::ControlModifier) << 120 << 1.2;
        QTest::newRow("ctrl, a notch back") << int(Qt::ControlModifier) << -120 << 1 / 1.2;
        // A notch is 120 units and the factor is 1.2^(delta / 120), so 60 units give the square
        // root of 1.2, about 1.095.
        QTest::newRow("ctrl, half a notch") << int(Qt::ControlModifier) << 60 << std::sqrt(1.2);
        QTest::newRow("no modifier scrolls") << int(Qt::NoModifier) << -120 << 1.0;
    }
    void wheel()
    {
        QFETCH(int, modifiers);
        QFETCH(int, delta);
        QFETCH(double, scale);
        // Far larger than the window, so there is something to scroll in the row without a
        // modifier.
        ImageViewport view(QSize(2000, 2000), nullptr);
        view.resize(300, 300);
        view.show();
        atScaleOne(view);
        view.verticalScrollBar()->setValue(0);
        const QPointF at(150, 150);
        QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
        QVERIFY(qAbs(view.scale - scale) < 1e-9);
        if (modifiers == Qt::NoModifier)
            QVERIFY(view.verticalScrollBar()->value() > 0);
        else
            QVERIFY(event.isAccepted());
    }

    void pinch()
    {
        ImageViewport view(QSize(400, 400), nullptr);
        view.resize(300, 300);
        view.show();
        atScaleOne(view);
        QPinchGesture gesture;
        gesture.setLastScaleFactor(1.0);
        gesture.setScaleFactor(1.5);
        gesture.setChangeFlags(QPinchGesture::ScaleFactorChanged);
        QGestureEvent event({&gesture});
        // Ignored beforehand, so that the accepted state checked below can only come from the
        // view.
        event.ignore(&gesture);
        QVERIFY(QApplication::sendEvent(view.viewport(), &event));
        QCOMPARE(view.scale, 1.5);
        QVERIFY(event.isAccepted(&gesture));
        // A pinch whose scale did not change is taken but zooms nothing.
        gesture.setChangeFlags(QPinchGesture::RotationAngleChanged);
        QGestureEvent still({&gesture});
        QVERIFY(QApplication::sendEvent(view.viewport(), &still));
        // The gesture still carries the factor 1.5; applying it again would give 2.25.
        QCOMPARE(view.scale, 1.5);
    }

    // A zero width leaves no ratio to compute, so fitting and zooming must both leave the image at
    // the size it had.
    void emptyImageSize()
    {
        ImageViewport view(QSize(0, 10), nullptr);
        view.image->resize(33, 44);
        view.fitToWindow();
        view.zoom(2);
        QCOMPARE(view.image->size(), QSize(33, 44));
    }

    void imageView_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QImage big(5000, 5000, QImage::Format_Indexed8);
        big.setColorTable({qRgb(0, 0, 0)});
        big.fill(0);
        // This row and the next lie on either side of the limit: 25,000,000 pixels open,
        // 25,005,000 are refused.
        QTest::newRow("5000 x 5000") << Pictures::encode(big) << "image" << "";
        QImage wide(5001, 5000, QImage::Format_Mono);
        wide.fill(0);
        QTest::newRow("5001 x 5000") << Pictures::encode(wide) << "image" << "图片格式或尺寸不支持预览。";
        QTest::newRow("unknown format") << QByteArray("plain words, no picture") << "image" << "图片格式或尺寸不支持预览。";
        // Noise hardly compresses, so half of the file still holds the whole header and breaks off
        // within the pixel data.
        const QByteArray png = Pictures::encode(Pictures::noise(64, 64));
        QTest::newRow("valid header, broken data") << png.left(png.size() / 2) << "image" << "此设备无法解码这张图片。可返回聊天另存原件。";
        QTest::newRow("one-frame gif") << Pictures::gif({0}) << "gif" << "";
        QTest::newRow("two-frame gif") << Pictures::gif({0, 1}) << "gif" << "";
        // Kinds are matched by exact case: "video" opens a player in players(), while "Video" is
        // shown as a picture.
        QTest::newRow("capitalised kind") << Pictures::encode(Pictures::filled(30, 20, Qt::red)) << "Video" << "";
    }
    void imageView()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString path = m_dir.filePath("picture");
        QVERIFY(TestFiles::writeFile(path, bytes));
        QString shown;
        // Set up before the preview call, because the message box blocks until someone accepts it.
        if (!message.isEmpty())
            whenModal<QMessageBox>([&shown](QMessageBox* box) {
                shown = box->text();
                box->accept();
            });
        Seen seen;
        QWidget parent;
        // The name carries a path on purpose; the title must keep only its last part.
        Media::previewOriginal(&parent, path, {{"kind", kind}, {"name", "../holiday.png"}}, inspect(seen));
        if (!message.isEmpty()) {
            QCOMPARE(shown, message);
            QCOMPARE(seen.kind, QString());
            return;
        }
        QCOMPARE(seen.kind, QStringLiteral("image"));
        QCOMPARE(seen.decorated, 1);
        QCOMPARE(seen.title, QStringLiteral("holiday.png"));
        QCOMPARE(seen.dialogSize, QSize(800, 580));
        // Depends on the row's name, so renaming that row means changing it here too.
        const bool animated = QByteArray(QTest::currentDataTag()) == "two-frame gif";
        QCOMPARE(seen.animated, animated);
        QStringList buttons{"imageBack", "zoomOut", "zoomIn", "fitImage"};
        if (animated)
            buttons.append("pauseAnimation");
        QCOMPARE(seen.buttons, buttons);
        if (animated)
            QCOMPARE(seen.pauseText, QStringLiteral("播放动图"));
    }

    void toolbarAndShortcuts()
    {
        const QString path = m_dir.filePath("picture.png");
        QVERIFY(TestFiles::writeFile(path, Pictures::encode(Pictures::filled(400, 300, Qt::blue))));
        Seen seen;
        QList<double> scales;
        bool fitAgain = false;
        // Neither Accepted nor Rejected, so a dialog that never finished is noticed.
        int accepted = -1;
        Media::previewOriginal(nullptr, path, {{"kind", "image"}, {"name", "p.png"}}, inspect(seen, [&](QDialog& dialog) {
            auto* view = dialog.findChild<ImageViewport*>();
            for (QToolButton* b : dialog.findChildren<QToolButton*>()) {
                // A failed check leaves only this callback; inspect() then still closes the
                // dialog.
                QVERIFY(b->minimumSize() == QSize(44, 44));
                QCOMPARE(b->toolTip(), b->text());
                QCOMPARE(b->accessibleName(), b->text());
                QVERIFY(b->autoRaise());
            }
            // Shortcuts reach only an active window, so the keys below have to wait for
            // activation.
            dialog.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            atScaleOne(*view);
            QTest::keySequence(&dialog, QKeySequence::ZoomIn);
            scales.append(view->scale);
            QTest::keySequence(&dialog, QKeySequence::ZoomOut);
            scales.append(view->scale);
            dialog.findChild<QToolButton*>("zoomIn")->click();
            scales.append(view->scale);
            QTest::keyClick(&dialog, Qt::Key_0);
            fitAgain = view->fit;
            QObject::connect(&dialog, &QDialog::finished, [&accepted](int r) { accepted = r; });
            dialog.findChild<QToolButton*>("imageBack")->click();
        }));
        // Zooming in multiplies by 1.25 and out by 0.8, so one of each returns to 1.0.
        QCOMPARE(scales, (QList<double>{1.25, 1.0, 1.25}));
        QVERIFY(fitAgain);
        QCOMPARE(accepted, int(QDialog::Accepted));
    }

    void hexView_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("pages");
        // An empty file still has one page, with no text.
        QTest::newRow("empty") << QByteArray() << QStringList{""};
        QTest::newRow("1025 bytes") << QByteArray(1024, '\x01') + QByteArray("\xab", 1)
                                    << QStringList{QStringList(1024, "01").join(' '), "ab"};
        // Exactly 1024 bytes fill one page and must not add an empty second one.
        QTest::newRow("1024 bytes") << QByteArray(1024, 'A') << QStringList{QStringList(1024, "41").join(' ')};
    }
    void hexView()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, pages);
        const QString path = m_dir.filePath("evidence.bin");
        QVERIFY(TestFiles::writeFile(path, bytes));
        Seen seen;
        // Not the real hash of the bytes: the summary is expected to repeat the value it was
        // given.
        const QString digest = QString(64, u'f');
        Media::previewOriginal(nullptr, path, {{"kind", "file"}, {"name", "<i>ev.bin"}, {"sha256", digest}},
                               inspect(seen));
        QCOMPARE(seen.kind, QStringLiteral("hex"));
        QCOMPARE(seen.dialogSize, QSize(640, 420));
        // Angle brackets in the name become underscores, in the title and in the summary.
        QCOMPARE(seen.title, QStringLiteral("_i_ev.bin"));
        QCOMPARE(seen.summary, QStringLiteral("_i_ev.bin · %1 · SHA-256 %2")
                                   .arg(Kit::dataSize(bytes.size()), digest));
        QCOMPARE(seen.pages, pages.size());
        QCOMPARE(seen.pageTexts, pages);
    }

    void missingFileShowsNothing()
    {
        Seen seen;
        Media::previewOriginal(nullptr, m_dir.filePath("gone"), {{"kind", "file"}, {"name", "gone"}}, inspect(seen));
        QCOMPARE(seen.decorated, 0);
    }

    void players_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("seen");
        QTest::newRow("video") << "video" << "player:播放视频";
        QTest::newRow("voice") << "voice" << "player:播放语音";
    }
    void players()
    {
        QFETCH(QString, kind);
        const QString path = m_dir.filePath("media");
        // The contents are no real media, so the kind alone picks the player.
        QVERIFY(TestFiles::writeFile(path, "not really media"));
        Seen seen;
        Media::previewOriginal(nullptr, path, {{"kind", kind}, {"name", "m"}}, inspect(seen));
        QCOMPARE(seen.decorated, 1);
        // QTEST compares with the data column called "seen", not with the local variable.
        QTEST(seen.kind, "seen");
    }

    // The message went away: the caller's decorate closes the window before anyone looks.
    void decorateThatRejects()
    {
        const QString path = m_dir.filePath("picture.png");
        QVERIFY(TestFiles::writeFile(path, Pictures::encode(Pictures::filled(40, 30, Qt::blue))));
        for (const char* kind : {"image", "file"}) {
            bool shown = false;
            Media::previewOriginal(nullptr, path, {{"kind", kind}, {"name", "p.png"}}, [&shown](QDialog& dialog) {
                dialog.reject();
                // Runs only if the dialog still gets an event loop after being rejected. If it was
                // shown anyway, this records it and closes it so that the call can return.
                QTimer::singleShot(0, &dialog, [&shown, &dialog] {
                    shown = dialog.isVisible();
                    dialog.reject();
                });
            });
            QVERIFY2(!shown, kind);
        }
    }

private:
    // Lives as long as the test object, so tests that use the same file name overwrite each
    // other's file, and each must write its own first.
    QTemporaryDir m_dir;
};

QTEST_MAIN(PreviewTest)
#include "tst_preview.moc"
