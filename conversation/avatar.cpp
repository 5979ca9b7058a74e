/*
 * Handles avatar pictures in two directions. Received bytes go through preview, which checks size
 * and dimensions before decoding, and roundPortrait draws the result or falls back to a coloured
 * disc with the initial. A local file goes through loadPicture into a crop dialog, and encode
 * turns the chosen section into PNG bytes. Both directions share kMaxPngBytes, so what the editor
 * produces passes the size check of the preview. The crop dialog runs its own event loop, so the
 * parent window can vanish before cropFile returns.
 */
#include "conversation/avatar.h"

#include "conversation/cropview.h"
#include "kit/surfaces.h"

#include <QBuffer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

namespace Avatar {

namespace {

constexpr qint64 kMaxSourceBytes = 16 * 1024 * 1024;
// Width times height: 6000 × 4000 is 24 million and passes, 6000 × 5000 is refused.
constexpr qint64 kMaxSourcePixels = 25'000'000;
constexpr int kEditSide = 1536;

const QColor kDiscColours[4] = {QColor(0x36, 0x5e, 0x75), QColor(0x67, 0x4c, 0x77), QColor(0x3c, 0x6b, 0x60),
                                QColor(0x77, 0x53, 0x2f)};

// Decoded at most 1536 pixels on the longer side, so drags and repaints stay cheap for large
// photos; the limits are checked before anything is decoded.
std::optional<QImage> loadPicture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSourceBytes)
        return std::nullopt;
    QImageReader reader(&file);
    const QSize size = reader.size();
    // A reader that cannot tell the size in advance gives -1 and is refused, since the limit could
    // not be checked. The product is taken in 64 bits because 50000 × 50000 would overflow an int.
    if (size.width() < 0 || size.height() < 0 || qint64(size.width()) * size.height() > kMaxSourcePixels)
        return std::nullopt;
    reader.setAutoTransform(true);
    // Shrinks but never enlarges: 4000 × 3000 is read as 1536 × 1152, while 800 × 600 keeps its
    // size.
    if (std::max(size.width(), size.height()) > kEditSide)
        reader.setScaledSize(size.scaled(kEditSide, kEditSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

// The largest of the offered sides whose PNG fits the avatar limit.
QByteArray encode(const CropView& view)
{
    // Runs from large to small, so the first PNG that fits is the largest. The buffer is new in
    // each round, so a rejected attempt leaves no bytes behind. Empty when even 32 does not fit.
    for (const int side : {96, 80, 64, 48, 32}) {
        QBuffer buffer;
        if (!buffer.open(QIODevice::WriteOnly))
            continue;
        if (view.render(side).save(&buffer, "PNG") && buffer.data().size() <= kMaxPngBytes)
            return buffer.data();
    }
    return {};
}

} // namespace

QPixmap preview(const QByteArray& png)
{
    if (png.isEmpty() || png.size() > kMaxPngBytes)
        return {};
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // PNG only: the reader must never sniff the content for another format it knows.
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    // Checked before read, so a small file that claims huge dimensions is turned away without
    // being decoded.
    if (size.width() < 0 || size.height() < 0 || size.width() > 512 || size.height() > 512)
        return {};
    // Small pictures are enlarged as well: 32 × 32 becomes 88 × 88, and 512 × 256 becomes 88 × 44.
    // A failed read ends as a null pixmap, which roundPortrait takes as "no picture".
    reader.setScaledSize(size.scaled(88, 88, Qt::KeepAspectRatio));
    return QPixmap::fromImage(reader.read());
}

QString initial(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return {};
    // A character outside the basic plane, such as an emoji, takes two units; one alone would not
    // be a valid character.
    if (trimmed.size() > 1 && trimmed.at(0).isHighSurrogate() && trimmed.at(1).isLowSurrogate())
        return trimmed.left(2);
    return trimmed.left(1);
}

QImage roundPortrait(const QString& name, const QByteArray& png, unsigned char colour)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, 64, 64));
    painter.setClipPath(circle);

    const QPixmap picture = preview(png);
    if (picture.isNull()) {
        // The mask keeps the index within the four colours for every byte value: 7 picks the last,
        // 4 the first again.
        painter.fillRect(image.rect(), kDiscColours[colour & 3]);
        QFont font = painter.font();
        font.setPixelSize(32);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(image.rect(), Qt::AlignCenter, initial(name));
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const int side = std::min(picture.width(), picture.height());
        // The largest centred square: an 88 × 44 preview gives side 44 from x = 22, so nothing is
        // stretched.
        const QRect square((picture.width() - side) / 2, (picture.height() - side) / 2, side, side);
        painter.drawPixmap(QRect(0, 0, 64, 64), picture, square);
    }
    // The painter has to let go of the image before it is handed back.
    painter.end();
    return image;
}

std::optional<QByteArray> cropFile(QWidget* parent, const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    std::optional<QImage> picture = loadPicture(path);
    if (!picture)
        return QByteArray();

    // On the heap: a sign-out while it is open may delete the window under it, and it with that.
    const QPointer<QDialog> guarded = new QDialog(parent);
    // Deletes the dialog on every way out. If the parent has already deleted it, the pointer is
    // null and the delete does nothing.
    const auto done = qScopeGuard([guarded] { delete guarded.data(); });
    QDialog& dialog = *guarded;
    dialog.setObjectName(QStringLiteral("avatarCropDialog"));
    dialog.setWindowTitle(QObject::tr("裁剪头像"));
    auto* layout = new QVBoxLayout(&dialog);

    auto* zoom = new QSlider(Qt::Horizontal);
    zoom->setObjectName(QStringLiteral("avatarCropZoom"));
    zoom->setAccessibleName(QObject::tr("缩放"));
    zoom->setRange(100, 400);

    // The slider is made first because the view takes it by reference. The picture is moved out,
    // so the optional holds nothing useful afterwards.
    auto* view = new CropView(std::move(*picture), *zoom, &dialog);
    view->setObjectName(QStringLiteral("avatarCropCanvas"));
    view->setAccessibleName(QObject::tr("头像裁剪区"));
    view->setAccessibleDescription(QObject::tr("方向键移动，加减键缩放，Home 键复位。"));
    view->setFocusPolicy(Qt::StrongFocus);
    view->setCursor(Qt::OpenHandCursor);
    view->setMinimumSize(100, 100);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    view->setAttribute(Qt::WA_AcceptTouchEvents);
    layout->addWidget(view, 1);

    auto* hint = new QLabel(QObject::tr("拖动调整位置，滑动缩放。圆圈内为头像显示范围。"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QObject::tr("缩放")));
    row->addWidget(zoom, 1);
    auto* reset = new QPushButton(QObject::tr("复位"));
    reset->setObjectName(QStringLiteral("avatarCropReset"));
    // Enter always means "use it", wherever the focus is.
    reset->setAutoDefault(false);
    QObject::connect(reset, &QPushButton::clicked, view, &CropView::reset);
    row->addWidget(reset);
    layout->addLayout(row);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* confirm = buttons->addButton(QObject::tr("使用头像"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("avatarCropConfirm"));
    confirm->setDefault(true);
    buttons->addButton(QObject::tr("取消"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    view->reset();
    QSize size(420, 500);
    // On a small screen each side is cut separately: 400 × 800 available gives 400 × 500.
    if (const QScreen* screen = dialog.screen())
        size = size.boundedTo(screen->availableSize());
    dialog.resize(size);
    Surfaces::DialogLayout::prepare(dialog);
    view->setFocus(Qt::OtherFocusReason);
    // After exec the dialog and the view may both be gone, so the view is reached through this
    // pointer alone, and a vanished one counts as cancelled.
    const QPointer<CropView> crop(view);
    if (dialog.exec() != QDialog::Accepted || !crop)
        return std::nullopt;
    // The bytes are made before the scope guard deletes the dialog, and the view with it.
    return encode(*crop);
}

} // namespace Avatar
