/*
 * Tests reading, drawing and cropping avatar pictures. Small PNG data goes through preview,
 * portrait and initial-letter drawing directly, while picture files go through Avatar::cropFile,
 * which opens a modal dialog and returns only once that is closed. Such tests therefore call
 * answerCrop first; it operates the dialog from inside and leaves what it saw in an EditorSeen.
 * The CropView tests skip the dialog and use a Canvas, a view tied to a slider that holds its
 * zoom. Files are written to one temporary directory shared by the whole class.
 */
#include "conversation/avatar.h"
#include "conversation/cropview.h"
#include "tests/support/modal.h"
#include "tests/support/pictures.h"

#include <QtTest>
#include <QtWidgets>

#include <optional>

namespace {

// Compares red, green and blue separately and ignores alpha. The tolerance absorbs small
// differences from scaling, blending and smoothing.
bool same(const QColor& a, const QColor& b, int tolerance = 6)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// What the editor showed when it opened, and how the test closed it.
struct EditorSeen {
    bool opened = false;
    QSize picture;
    double sideAt100 = 0;
    double sideAt400 = 0;
};

// Answers the next crop dialog: records what it edits, then accepts or rejects it.
void answerCrop(EditorSeen& seen, bool accept, std::function<void(QDialog&, CropView&)> before = {})
{
    // The action runs later, while cropFile is waiting. before is copied because the parameter is
    // gone by then, but seen is a reference and must outlive the dialog.
    whenModal<QDialog>([&seen, accept, before](QDialog* dialog) {
        auto* view = dialog->findChild<CropView*>(QStringLiteral("avatarCropCanvas"));
        auto* zoom = dialog->findChild<QSlider*>(QStringLiteral("avatarCropZoom"));
        // Rejecting is needed even here, or the waiting cropFile would not return and the test
        // would hang.
        if (!view || !zoom) {
            dialog->reject();
            return;
        }
        seen.opened = true;
        seen.picture = view->picture().size();
        seen.sideAt100 = view->cropSide();
        // The crop side is read at both ends of the zoom range. The slider then goes back to 100,
        // so before and the final accept start from the full crop square.
        zoom->setValue(400);
        seen.sideAt400 = view->cropSide();
        zoom->setValue(100);
        if (before)
            before(*dialog, *view);
        if (accept)
            dialog->findChild<QPushButton*>(QStringLiteral("avatarCropConfirm"))->click();
        else
            dialog->reject();
    });
}

QImage decoded(const QByteArray& png)
{
    return QImage::fromData(png, "PNG");
}

} // namespace

class AvatarTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and skips the function if the check fails, so no
    // test goes on without a directory to write to.
    void init() { QVERIFY(m_dir.isValid()); }

    void preview_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QSize>("size");
        const QByteArray small = Pictures::encode(Pictures::filled(64, 64, Qt::red));
        // The limit is 12288 bytes, and one byte more is refused. The 64 x 64 source comes back as
        // 88 x 88, so small pictures are enlarged as well.
        QTest::newRow("12288 bytes") << Pictures::paddedPng(small, 12288) << QSize(88, 88);
        // An invalid QSize stands for a null pixmap, which saves a separate column for refusal.
        QTest::newRow("12289 bytes") << Pictures::paddedPng(small, 12289) << QSize();
        QTest::newRow("empty") << QByteArray() << QSize();
        QTest::newRow("valid jpeg") << Pictures::encode(Pictures::filled(64, 64, Qt::red), "jpg") << QSize();
        // 512 is the longest side accepted. The 513 x 1 row has few pixels in all but one side too
        // long, so the limit is on each side and not on the area.
        QTest::newRow("512 x 512") << Pictures::encode(Pictures::filled(512, 512, Qt::red)) << QSize(88, 88);
        QTest::newRow("513 x 1") << Pictures::encode(Pictures::filled(513, 1, Qt::red)) << QSize();
        // The longer side becomes 88 and the proportions stay: 50 * 88 / 100 = 44.
        QTest::newRow("100 x 50") << Pictures::encode(Pictures::filled(100, 50, Qt::red)) << QSize(88, 44);
        // The first eight bytes are the PNG signature, but no valid chunk follows. A look at the
        // signature alone would accept it; decoding does not.
        QTest::newRow("not a picture") << QByteArray("\x89PNG\r\n\x1a\nrest", 12) << QSize();
    }

    void preview()
    {
        QFETCH(QByteArray, data);
        QFETCH(QSize, size);
        const QPixmap pixmap = Avatar::preview(data);
        QCOMPARE(pixmap.isNull(), !size.isValid());
        if (size.isValid())
            QCOMPARE(pixmap.size(), size);
    }

    void portraitShowsTheCentredSquare()
    {
        // Red left quarter, green middle half, blue right quarter: only the green square is centred.
        QImage source = Pictures::filled(100, 50, Qt::green);
        QPainter painter(&source);
        painter.fillRect(0, 0, 25, 50, Qt::red);
        painter.fillRect(75, 0, 25, 50, Qt::blue);
        // The painter has to finish before the image is encoded, since it is still active on
        // source until then.
        painter.end();
        const QImage portrait = Avatar::roundPortrait(QStringLiteral("bob"), Pictures::encode(source), 0);
        QCOMPARE(portrait.size(), QSize(64, 64));
        QCOMPARE(portrait.format(), QImage::Format_ARGB32_Premultiplied);
        // The portrait is a disc of radius 32 in a 64 x 64 image. The centre of pixel (4, 4) is
        // 27.5 away from the middle on both axes, about 38.9 in all, so it lies outside.
        for (const QPoint corner : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63), QPoint(4, 4)})
            QCOMPARE(qAlpha(portrait.pixel(corner)), 0);
        // (4, 32) is just inside the left edge. If the whole 100-pixel width were squeezed into
        // the portrait, it would show source column 6, which is red.
        for (const QPoint inside : {QPoint(4, 32), QPoint(59, 32), QPoint(32, 32), QPoint(32, 4)})
            QVERIFY2(same(portrait.pixelColor(inside), Qt::green), qPrintable(portrait.pixelColor(inside).name()));
    }

    void fallbackDisc_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<int>("colour");
        QTest::addColumn<QString>("fill");
        // The expected fills fit four colours picked by index modulo 4: 6 gives 2, 255 gives 3 and
        // 5 gives 1. Index 1 in discDrawsTheWholeFirstCharacter has the same fill as index 5 here.
        QTest::newRow("invalid, index 6") << QByteArray("nonsense") << 6 << QStringLiteral("#3c6b60");
        QTest::newRow("none, index 0") << QByteArray() << 0 << QStringLiteral("#365e75");
        QTest::newRow("none, index 255") << QByteArray() << 255 << QStringLiteral("#77532f");
        // A readable JPEG still ends in the lettered disc, so portraits take PNG only, just as
        // preview does.
        QTest::newRow("jpeg, index 5") << Pictures::encode(Pictures::filled(64, 64, Qt::red), "jpg") << 5
                                       << QStringLiteral("#674c77");
    }

    void fallbackDisc()
    {
        QFETCH(QByteArray, png);
        QFETCH(int, colour);
        QFETCH(QString, fill);
        const QImage portrait = Avatar::roundPortrait(QStringLiteral("alice"), png, static_cast<unsigned char>(colour));
        QCOMPARE(qAlpha(portrait.pixel(0, 0)), 0);
        // Beside and above the letter.
        QCOMPARE(portrait.pixelColor(6, 32).name(), fill);
        QCOMPARE(portrait.pixelColor(32, 3).name(), fill);
        // The letter is white.
        int white = 0;
        // Counts only pixels that are pure white, so smoothed edges of the letter are left out.
        // The threshold is low because the shape and width of the letter depend on the installed
        // font.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                white += portrait.pixelColor(x, y) == QColor(Qt::white);
        QVERIFY(white > 10);
    }

    void initial_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letter");
        QTest::newRow("leading spaces") << QStringLiteral("  alice") << QStringLiteral("a");
        QTest::newRow("case kept") << QStringLiteral("Ärger") << QStringLiteral("Ä");
        QTest::newRow("Chinese") << QStringLiteral("\u674e\u56db") << QStringLiteral("\u674e");
        QTest::newRow("emoji") << QStringLiteral("\U0001F600 bob") << QStringLiteral("\U0001F600");
        // \U takes exactly eight hex digits, so "abc" is text after the character. Like the emoji,
        // U+20000 takes two UTF-16 units, and both must be returned.
        QTest::newRow("U+20000") << QStringLiteral("\U00020000abc") << QStringLiteral("\U00020000");
        QTest::newRow("blank") << QStringLiteral(" \t ") << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void initial()
    {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        QCOMPARE(Avatar::initial(name), letter);
    }

    void discDrawsTheWholeFirstCharacter()
    {
        // With an empty name nothing is drawn on the disc. It serves as the reference that a drawn
        // letter must differ from.
        const QImage plain = Avatar::roundPortrait(QString(), {}, 1);
        // A blank name is a disc of one colour.
        for (int y = 12; y < 52; ++y)
            for (int x = 12; x < 52; ++x)
                QCOMPARE(plain.pixelColor(x, y).name(), QStringLiteral("#674c77"));
        QCOMPARE(Avatar::roundPortrait(QStringLiteral("   "), {}, 1), plain);

        // Equal images show that the portrait uses the first visible character only, and that
        // leading spaces do not shift it.
        QCOMPARE(Avatar::roundPortrait(QStringLiteral("  alice"), {}, 1), Avatar::roundPortrait(QStringLiteral("a"), {}, 1));
        const QString emoji = QStringLiteral("\U0001F600");
        const QImage drawn = Avatar::roundPortrait(emoji + QStringLiteral("bob"), {}, 1);
        QCOMPARE(drawn, Avatar::roundPortrait(emoji, {}, 1));
        // Rules out the case where the emoji is skipped and both drawings above are equal just
        // because they are blank.
        QVERIFY(drawn != plain);
        // Half a surrogate pair is what a cut after the first code unit would draw.
        QVERIFY(drawn != Avatar::roundPortrait(emoji.left(1), {}, 1));
    }

    void cropFileLoading_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QSize>("edited");
        const QByteArray small = Pictures::encode(Pictures::filled(40, 30, Qt::red));
        const int limit = 16 * 1024 * 1024;
        // Bytes after the end chunk are never read: the file is the size under test and decodes.
        QTest::newRow("16 MiB") << small + QByteArray(limit - small.size(), '\0') << true << QSize(40, 30);
        QTest::newRow("16 MiB and a byte") << small + QByteArray(limit + 1 - small.size(), '\0') << false << QSize();
        // One bit per pixel keeps these images small in memory, about 3 MB for 25 million pixels.
        // 5000 x 5000 is accepted and 5001 x 5000 is not, although its longer side differs by a
        // single pixel.
        QImage square(5000, 5000, QImage::Format_Mono);
        square.fill(0);
        QTest::newRow("5000 x 5000") << Pictures::encode(square) << true << QSize(1536, 1536);
        QImage wide(5001, 5000, QImage::Format_Mono);
        wide.fill(0);
        QTest::newRow("5001 x 5000") << Pictures::encode(wide) << false << QSize();
        // The editor works on a copy whose longer side is at most 1536: 2000 x 1000 is scaled by
        // 0.768 to 1536 x 768. Pictures below that size, like the 200 x 100 JPEG, are not
        // enlarged.
        QTest::newRow("2000 x 1000") << Pictures::encode(Pictures::filled(2000, 1000, Qt::gray)) << true
                                     << QSize(1536, 768);
        QTest::newRow("small jpeg") << Pictures::encode(Pictures::filled(200, 100, Qt::gray), "jpg") << true
                                    << QSize(200, 100);
        QTest::newRow("not a picture") << QByteArray("hello") << false << QSize();
        QTest::newRow("empty file") << QByteArray() << false << QSize();
    }

    void cropFileLoading()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, opens);
        QFETCH(QSize, edited);
        const QString path = m_dir.filePath(QStringLiteral("picture"));
        QFile out(path);
        // Every row writes to the same path. Truncating removes the rest of a longer file from an
        // earlier row, which would otherwise change the size under test.
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(file), file.size());
        // Closing writes out what QFile still buffers, so cropFile sees the full length.
        out.close();

        EditorSeen seen;
        // An answer is prepared only where a dialog is expected. For a refused file seen.opened
        // has to stay false.
        if (opens)
            answerCrop(seen, false);
        // The result has three meanings: no value for a cancelled dialog, an empty array for a
        // file that cannot be used, and PNG bytes for an accepted crop.
        const std::optional<QByteArray> result = Avatar::cropFile(nullptr, path);
        QCOMPARE(seen.opened, opens);
        if (opens) {
            QVERIFY(!result.has_value());
            QCOMPARE(seen.picture, edited);
            // A double on purpose: for the 40 x 30 picture the side at zoom 400 is 30 / 4 = 7.5,
            // which integer division would turn into 7.
            const double shorter = std::min(edited.width(), edited.height());
            QCOMPARE(seen.sideAt100, shorter);
            QCOMPARE(seen.sideAt400, shorter / 4);
        } else {
            QVERIFY(result.has_value());
            QVERIFY(result->isEmpty());
        }
    }

    void cropFileWithoutAPathOrFile()
    {
        // An empty path counts as cancelled and gives no value, while a path to a missing file
        // counts as unusable and gives an empty array. Neither may open a dialog, as nothing here
        // would close it.
        QVERIFY(!Avatar::cropFile(nullptr, QString()).has_value());
        const std::optional<QByteArray> missing = Avatar::cropFile(nullptr, m_dir.filePath(QStringLiteral("missing")));
        QVERIFY(missing.has_value() && missing->isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
    }

    void orientationIsApplied()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpg");
        // JPEG stores this as an orientation tag and leaves the pixels at 200 x 100. The editor
        // shows 100 x 200 only if the reader applies the tag.
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        QVERIFY(writer.write(Pictures::filled(200, 100, Qt::gray)));
        const QString path = m_dir.filePath(QStringLiteral("turned.jpg"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(buffer.data());
        out.close();

        EditorSeen seen;
        answerCrop(seen, false);
        Avatar::cropFile(nullptr, path);
        QCOMPARE(seen.picture, QSize(100, 200));
    }

    void dialogShape()
    {
        const QString path = writePicture(Pictures::filled(300, 200, Qt::gray));
        QString title, confirmText;
        QSize size;
        QStringList names;
        bool focused = false, strongFocus = false, touch = false, confirmDefault = false;
        int minimum = 0, maximum = 0;
        QPointF centreAfterReset;
        int zoomAfterReset = 0;
        EditorSeen seen;
        // Everything is copied into locals and compared after cropFile returns. The dialog exists
        // only during the call, and a failed QCOMPARE in here would leave just the lambda, not the
        // test.
        answerCrop(seen, false, [&](QDialog& dialog, CropView& view) {
            title = dialog.windowTitle();
            size = dialog.size();
            auto* zoom = dialog.findChild<QSlider*>(QStringLiteral("avatarCropZoom"));
            names << view.accessibleName() << view.accessibleDescription() << zoom->accessibleName();
            // Focus arrives only once the window system has activated the dialog, so the events
            // are processed for up to three seconds.
            focused = QTest::qWaitFor([&view] { return view.hasFocus(); }, 3000);
            strongFocus = view.focusPolicy() == Qt::StrongFocus;
            touch = view.testAttribute(Qt::WA_AcceptTouchEvents);
            minimum = zoom->minimum();
            maximum = zoom->maximum();
            auto* confirm = dialog.findChild<QPushButton*>(QStringLiteral("avatarCropConfirm"));
            confirmDefault = confirm->isDefault();
            confirmText = confirm->text();
            // Zoom and centre are both moved away from their start first, so that the check after
            // the reset proves that both were put back.
            zoom->setValue(250);
            QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
            dialog.findChild<QPushButton*>(QStringLiteral("avatarCropReset"))->click();
            centreAfterReset = view.centre();
            zoomAfterReset = zoom->value();
        });
        Avatar::cropFile(nullptr, path);
        QVERIFY(seen.opened);
        QCOMPARE(title, QStringLiteral("裁剪头像"));
        QCOMPARE(size, QSize(420, 500));
        QCOMPARE(names, (QStringList{QStringLiteral("头像裁剪区"), QStringLiteral("方向键移动，加减键缩放，Home 键复位。"),
                                     QStringLiteral("缩放")}));
        QVERIFY(focused);
        QVERIFY(strongFocus);
        QVERIFY(touch);
        QCOMPARE(minimum, 100);
        QCOMPARE(maximum, 400);
        QVERIFY(confirmDefault);
        QCOMPARE(confirmText, QStringLiteral("使用头像"));
        // The middle of the 300 x 200 picture, which is small enough to be edited at its own size.
        QCOMPARE(centreAfterReset, QPointF(150, 100));
        QCOMPARE(zoomAfterReset, 100);
    }

    void acceptingGivesTheLargestFittingPng_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<bool>("noisy");
        QTest::newRow("plain photo") << Pictures::filled(640, 480, QColor(40, 120, 200)) << false;
        // Noise hardly compresses, so its 96-pixel PNG goes over the byte limit and the smaller
        // sizes have to be tried.
        QTest::newRow("noise") << Pictures::noise(400, 400) << true;
    }

    void acceptingGivesTheLargestFittingPng()
    {
        QFETCH(QImage, picture);
        QFETCH(bool, noisy);
        EditorSeen seen;
        QByteArray at96;
        answerCrop(seen, true, [&at96](QDialog&, CropView& view) {
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            // Renders the same crop at 96 pixels while the dialog is open. It shows later that the
            // noisy picture really was too large at that size.
            view.render(96).save(&buffer, "PNG");
            at96 = buffer.data();
        });
        const std::optional<QByteArray> result = Avatar::cropFile(nullptr, writePicture(picture));
        QVERIFY(result.has_value());
        QVERIFY(!result->isEmpty());
        QVERIFY(result->size() <= 12288);
        const QImage image = decoded(*result);
        QCOMPARE(image.width(), image.height());
        if (noisy) {
            QVERIFY(at96.size() > 12288);
            QVERIFY(image.width() < 96);
            // Any of the four smaller sizes will do. Which one fits depends on how well the noise
            // compresses after scaling.
            QVERIFY(QList<int>({80, 64, 48, 32}).contains(image.width()));
        } else {
            QCOMPARE(image.width(), 96);
            QVERIFY(same(image.pixelColor(48, 48), QColor(40, 120, 200)));
            // The whole square, corners included: the circle only marks what portraits show.
            QCOMPARE(qAlpha(image.pixel(0, 0)), 255);
        }
    }

    void cancellingGivesNoValue()
    {
        EditorSeen seen;
        answerCrop(seen, false);
        QVERIFY(!Avatar::cropFile(nullptr, writePicture(Pictures::filled(64, 64, Qt::red))).has_value());
        QVERIFY(seen.opened);
    }

    // CropView on its own: a 2000 x 1000 picture in a 300 x 200 view, so T is the 196-pixel
    // square at (52, 2).
    void pressOutsideTheSquareStartsNoDrag_data()
    {
        // T reaches from x 52 to 248, so presses at 20 and 290 miss it. The point (55, 5) is
        // inside T but about 134 from its middle, well beyond the circle's radius of 98.
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<bool>("drags");
        QTest::newRow("left margin") << QPoint(20, 100) << false;
        QTest::newRow("right margin") << QPoint(290, 100) << false;
        QTest::newRow("corner of T, outside the circle") << QPoint(55, 5) << true;
        QTest::newRow("centre") << QPoint(150, 100) << true;
    }

    void pressOutsideTheSquareStartsNoDrag()
    {
        QFETCH(QPoint, press);
        QFETCH(bool, drags);
        Canvas canvas;
        // At zoom 100 the crop is 1000 high and fills the picture from top to bottom. Zoom 200
        // leaves room to move on both axes.
        canvas.zoom.setValue(200);
        const QPointF start = canvas.view.centre();
        QTest::mousePress(&canvas.view, Qt::LeftButton, {}, press);
        QTest::mouseMove(&canvas.view, press + QPoint(-20, 10));
        QTest::mouseRelease(&canvas.view, Qt::LeftButton, {}, press + QPoint(-20, 10));
        if (drags) {
            // c = 500 picture pixels over b = 196 view pixels; the picture follows the pointer.
            const double s = 500.0 / 196;
            // The pointer goes 20 left and 10 down, so the picture follows and the centre goes the
            // other way: 20 * 500 / 196 is about 51 picture pixels to the right and 25.5 up.
            QCOMPARE(canvas.view.centre(), start + QPointF(20 * s, -10 * s));
        } else {
            QCOMPARE(canvas.view.centre(), start);
        }
    }

    void dragStopsAtThePictureEdge()
    {
        Canvas canvas;
        canvas.zoom.setValue(200);
        QTest::mousePress(&canvas.view, Qt::LeftButton, {}, QPoint(150, 100));
        for (int i = 1; i <= 20; ++i)
            QTest::mouseMove(&canvas.view, QPoint(150 + 40 * i, 100 + 40 * i));
        // The crop side is 500, so the centre must stay 250 from each edge: x from 250 to 1750 and
        // y from 250 to 750. Pulling the picture down and right drives it to the lower bounds.
        QCOMPARE(canvas.view.centre(), QPointF(250, 250));
        for (int i = 1; i <= 40; ++i)
            QTest::mouseMove(&canvas.view, QPoint(150 - 60 * i, 100 - 60 * i));
        QCOMPARE(canvas.view.centre(), QPointF(1750, 750));
        QTest::mouseRelease(&canvas.view, Qt::LeftButton, {}, QPoint(0, 0));
        // Zooming out again keeps the larger square inside the picture.
        canvas.zoom.setValue(100);
        // At zoom 100 the side is 1000 and the centre must keep 500 from the edges. That takes x
        // from 1750 back to 1500 and leaves 500 as the only possible y.
        QCOMPARE(canvas.view.centre(), QPointF(1500, 500));
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QPointF>("move");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<bool>("accepted");
        // From zoom 200 at the centre: the crop side is 500.
        QTest::newRow("left") << int(Qt::Key_Left) << 0 << QPointF(-10, 0) << 200 << true;
        QTest::newRow("shift right") << int(Qt::Key_Right) << int(Qt::ShiftModifier) << QPointF(50, 0) << 200 << true;
        QTest::newRow("up") << int(Qt::Key_Up) << 0 << QPointF(0, -10) << 200 << true;
        QTest::newRow("shift down") << int(Qt::Key_Down) << int(Qt::ShiftModifier) << QPointF(0, 50) << 200 << true;
        QTest::newRow("plus") << int(Qt::Key_Plus) << 0 << QPointF() << 210 << true;
        QTest::newRow("equals") << int(Qt::Key_Equal) << 0 << QPointF() << 210 << true;
        QTest::newRow("minus") << int(Qt::Key_Minus) << 0 << QPointF() << 190 << true;
        QTest::newRow("home") << int(Qt::Key_Home) << 0 << QPointF() << 100 << true;
        QTest::newRow("other key") << int(Qt::Key_A) << 0 << QPointF() << 200 << false;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QPointF, move);
        QFETCH(int, zoom);
        QFETCH(bool, accepted);
        Canvas canvas;
        canvas.zoom.setValue(200);
        const QPointF start = canvas.view.centre();
        // Moves the crop off centre first. start was taken before this, so Home has to undo the
        // move as well as the zoom to match start + (0, 0).
        if (key == Qt::Key_Home)
            QTest::keyClick(&canvas.view, Qt::Key_Right, Qt::ShiftModifier);
        // Built by hand because isAccepted() can then be read afterwards, which QTest::keyClick
        // does not offer. A key the view does not use must come back as not accepted.
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers),
                        key == Qt::Key_Plus ? QStringLiteral("+") : QString());
        QApplication::sendEvent(&canvas.view, &press);
        QCOMPARE(press.isAccepted(), accepted);
        QCOMPARE(canvas.view.centre(), start + move);
        QCOMPARE(canvas.zoom.value(), zoom);
    }

    void zoomStaysWithinItsRange()
    {
        Canvas canvas;
        for (int i = 0; i < 40; ++i)
            QTest::keyClick(&canvas.view, Qt::Key_Plus);
        // Forty steps of 10 from 100 would reach 500, so the range must have stopped them. At 400
        // the side is 1000 / 4 = 250.
        QCOMPARE(canvas.zoom.value(), 400);
        QCOMPARE(canvas.view.cropSide(), 250.0);
        for (int i = 0; i < 40; ++i)
            QTest::keyClick(&canvas.view, Qt::Key_Minus);
        QCOMPARE(canvas.zoom.value(), 100);
    }

    void wheel_data()
    {
        QTest::addColumn<int>("startZoom");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("zoom");
        QTest::newRow("up") << 200 << 120 << 210;
        QTest::newRow("down") << 200 << -120 << 190;
        // A turn of 15 changes the zoom by the same 10 as a turn of 120, so only the direction
        // counts and not the amount.
        QTest::newRow("small step up") << 200 << 15 << 210;
        QTest::newRow("horizontal only") << 200 << 0 << 200;
        QTest::newRow("at the top") << 400 << 120 << 400;
        QTest::newRow("at the bottom") << 100 << -120 << 100;
    }

    void wheel()
    {
        QFETCH(int, startZoom);
        QFETCH(int, delta);
        QFETCH(int, zoom);
        Canvas canvas;
        canvas.zoom.setValue(startZoom);
        QWheelEvent event(QPointF(150, 100), canvas.view.mapToGlobal(QPointF(150, 100)), QPoint(),
                          QPoint(delta == 0 ? 120 : 0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // A new event starts out as accepted. Clearing that first makes the check below show that
        // the view took the event, also at the ends of the range and for a purely horizontal turn.
        event.ignore();
        QApplication::sendEvent(&canvas.view, &event);
        QVERIFY(event.isAccepted());
        QCOMPARE(canvas.zoom.value(), zoom);
    }

    void pinch_data()
    {
        QTest::addColumn<int>("startZoom");
        QTest::addColumn<double>("spread");
        QTest::addColumn<int>("zoom");
        QTest::newRow("twice the distance") << 150 << 2.0 << 300;
        QTest::newRow("capped") << 250 << 2.0 << 400;
        QTest::newRow("half the distance") << 300 << 0.5 << 150;
    }

    void pinch()
    {
        QFETCH(int, startZoom);
        QFETCH(double, spread);
        QFETCH(int, zoom);
        static QPointingDevice* device = QTest::createTouchDevice();
        Canvas canvas;
        QVERIFY(canvas.show());
        canvas.zoom.setValue(startZoom);
        const QPoint mid(150, 100);
        const int half = 30;
        // The sequence is sent as one event at the end of the statement, so both fingers arrive
        // together. They start 60 apart, and the zoom changes by the ratio of the new distance to
        // this one.
        QTest::touchEvent(&canvas.view, device).press(0, mid - QPoint(half, 0)).press(1, mid + QPoint(half, 0));
        const int moved = int(half * spread);
        QTest::touchEvent(&canvas.view, device).move(0, mid - QPoint(moved, 0)).move(1, mid + QPoint(moved, 0));
        QCOMPARE(canvas.zoom.value(), zoom);
        // Lifting the fingers ends the gesture, so the next row does not begin with points still
        // pressed on the shared device.
        QTest::touchEvent(&canvas.view, device).release(0, mid - QPoint(moved, 0)).release(1, mid + QPoint(moved, 0));
    }

    void oneFingerDragsAndASecondRestartsThePinch()
    {
        static QPointingDevice* device = QTest::createTouchDevice();
        Canvas canvas;
        QVERIFY(canvas.show());
        canvas.zoom.setValue(150);
        const QPointF start = canvas.view.centre();
        const double s = canvas.view.cropSide() / 196;
        QTest::touchEvent(&canvas.view, device).press(0, QPoint(150, 100));
        QTest::touchEvent(&canvas.view, device).move(0, QPoint(130, 110));
        QCOMPARE(canvas.view.centre(), start + QPointF(20 * s, -10 * s));
        // The second finger only records where the pinch starts: no jump of centre or zoom.
        const QPointF before = canvas.view.centre();
        QTest::touchEvent(&canvas.view, device).move(0, QPoint(130, 110)).press(1, QPoint(190, 110));
        QCOMPARE(canvas.view.centre(), before);
        QCOMPARE(canvas.zoom.value(), 150);
        // The fingers go from 60 to 120 apart, which doubles the zoom from 150 to 300. Had the
        // distance not been recorded when the second finger came down, there would be no such
        // ratio.
        QTest::touchEvent(&canvas.view, device).move(0, QPoint(100, 110)).move(1, QPoint(220, 110));
        QCOMPARE(canvas.zoom.value(), 300);
        QTest::touchEvent(&canvas.view, device).release(0, QPoint(100, 110)).release(1, QPoint(220, 110));
        // Lifting both fingers ends the gesture; a new finger starts without a jump.
        const QPointF after = canvas.view.centre();
        QTest::touchEvent(&canvas.view, device).press(0, QPoint(60, 60));
        QCOMPARE(canvas.view.centre(), after);
        QTest::touchEvent(&canvas.view, device).release(0, QPoint(60, 60));
    }

    void painting()
    {
        // White picture: inside the circle it shows as is, T's corners are dimmed, the ring is
        // white, and the focus frame appears only with focus.
        QWidget window;
        QSlider zoom;
        zoom.setRange(100, 400);
        // The view is declared after its parent and its slider, so it is destroyed before both.
        // The window then has no child left to delete that lives on the stack.
        CropView view(Pictures::filled(400, 400, Qt::white), zoom, &window);
        view.setFocusPolicy(Qt::StrongFocus);
        view.resize(200, 200);
        view.reset();
        window.resize(200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QColor highlight = view.palette().color(QPalette::Highlight);

        view.clearFocus();
        // Focus changes only settle while events are processed, so this repeats the check instead
        // of testing once.
        QTRY_VERIFY(!view.hasFocus());
        QImage unfocused = view.grab().toImage();
        QVERIFY(same(unfocused.pixelColor(100, 100), Qt::white));
        // T is the 196-pixel square at (2, 2); black at alpha 110 over white is about 145.
        QVERIFY(same(unfocused.pixelColor(8, 8), QColor(145, 145, 145), 4));
        QVERIFY(!same(unfocused.pixelColor(0, 100), highlight, 20));

        view.setFocus();
        QTRY_VERIFY(view.hasFocus());
        const QImage focused = view.grab().toImage();
        // The frame is drawn in the 2-pixel margin around T, so it is looked for at the very edge
        // of the view.
        QVERIFY(same(focused.pixelColor(1, 100), highlight, 20));
    }

private:
    // A CropView with its slider and no dialog. zoom comes before view because the view's
    // constructor takes it. The range is set before any test uses it, as a new QSlider stops at
    // 99; reset comes last, once range and view size are known.
    struct Canvas {
        QSlider zoom;
        CropView view;
        Canvas()
            : view(Pictures::filled(2000, 1000, Qt::gray), zoom, nullptr)
        {
            zoom.setRange(100, 400);
            view.resize(300, 200);
            view.reset();
        }
        // Touch points reach only a widget in a shown window.
        bool show()
        {
            view.setAttribute(Qt::WA_AcceptTouchEvents);
            view.show();
            return QTest::qWaitForWindowExposed(&view);
        }
    };

    // Each call gets its own file name, so one test can write several pictures without replacing
    // an earlier one. PNG keeps the pixels exact, which the colour checks after cropping need.
    QString writePicture(const QImage& image)
    {
        const QString path = m_dir.filePath(QStringLiteral("photo-%1.png").arg(++m_files));
        image.save(path, "PNG");
        return path;
    }

    // Removed with everything in it when the test object is destroyed, so the tests do not delete
    // their own files.
    QTemporaryDir m_dir;
    int m_files = 0;
};

QTEST_MAIN(AvatarTest)
#include "tst_avatar.moc"
