/*
 * Opens a modal window on a local attachment file, with the attachment's kind choosing between a
 * paged hex dump, an image viewer and the video and voice players. The hex and image windows live
 * on the stack: the caller's decorate hook runs on the still empty dialog, the content is built
 * after it, and exec() blocks until the user closes the window. The hook may finish the dialog
 * early, so both windows track that and then skip exec(). Files and movies stay local to the
 * function and must outlive that call.
 */
#include "conversation/imageviewport.h"
#include "conversation/media.h"
#include "conversation/mediaplayer.h"
#include "kit/files.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMovie>
#include <QPlainTextEdit>
#include <QScroller>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace Media {
namespace {
// Counted in pixels, width times height: a 5000 × 5000 picture is just accepted, 5001 × 5000 is
// refused.
constexpr qint64 LargestPreview = 25'000'000;
constexpr qint64 PageBytes = 1024;

// The dialog owns the button. The name becomes the object name, while text serves as label,
// tooltip and accessible name alike.
QToolButton* toolButton(QDialog& dialog, const char* name, const QString& text, QStyle::StandardPixmap icon)
{
    auto* button = new QToolButton(&dialog);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setToolTip(text);
    button->setAccessibleName(text);
    button->setAutoRaise(true);
    button->setMinimumSize(44, 44);
    button->setIcon(dialog.style()->standardIcon(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    return button;
}

// Keeps the file open while the window is up and reads one page at a time, so memory use does not
// grow with file size. The SHA-256 is displayed as handed in, not computed here. A file that
// cannot be opened shows no window.
void showHex(QWidget* parent, const QString& path, const QString& title, const QString& sha256,
             const std::function<void(QDialog&)>& decorate)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDialog dialog(parent);
    bool ended = false;
    // Must be connected before decorate runs: exec() would show a dialog again even if it had
    // already finished.
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&ended] { ended = true; });
    decorate(dialog);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    const qint64 size = file.size();
    auto* summary = new QLabel(QObject::tr("%1 · %2 · SHA-256 %3")
                                   .arg(title, Kit::dataSize(size), sha256),
                               &dialog);
    // The title comes from the attachment, so markup in it has to appear literally.
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    layout->addWidget(summary);
    auto* page = new QSpinBox(&dialog);
    page->setObjectName(QStringLiteral("evidencePage"));
    page->setPrefix(QObject::tr("页 "));
    // Rounds up so that a partial last page counts: 2500 bytes give (2500 + 1023) / 1024 = 3
    // pages. An empty file still gets page 1, and the upper bound keeps the cast to int from
    // overflowing.
    page->setRange(1, int(std::clamp<qint64>((size + PageBytes - 1) / PageBytes, 1, std::numeric_limits<int>::max())));
    layout->addWidget(page);
    auto* hex = new QPlainTextEdit(&dialog);
    hex->setObjectName(QStringLiteral("originalHex"));
    hex->setReadOnly(true);
    layout->addWidget(hex);
    // Pages count from 1, so page 3 starts at byte 2048. A failed seek clears the text rather than
    // leaving the previous page under the new number.
    const auto showPage = [&file, hex](int p) {
        if (!file.seek(qint64(p - 1) * PageBytes)) {
            hex->clear();
            return;
        }
        hex->setPlainText(QString::fromLatin1(file.read(PageBytes).toHex(' ')));
    };
    // The spin box already reached 1 in setRange, before the connection below exists, so the first
    // page needs an explicit call.
    showPage(1);
    QObject::connect(page, &QSpinBox::valueChanged, &dialog, showPage);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(640, 420);
    if (!ended)
        dialog.exec();
}

void showImage(QWidget* parent, const QString& path, const QString& title, const std::function<void(QDialog&)>& decorate)
{
    QImageReader reader(path);
    const QSize declared = reader.size();
    // An undeterminable size is reported as -1 × -1 and refused. The product is taken in 64 bits,
    // and the check comes before any pixels are decoded.
    if (declared.width() < 0 || declared.height() < 0 || qint64(declared.width()) * declared.height() > LargestPreview
        || !reader.canRead()) {
        QMessageBox::warning(parent, QObject::tr("图片预览"), QObject::tr("图片格式或尺寸不支持预览。"));
        return;
    }
    QDialog dialog(parent);
    // The caller may end the window from decorate, before it was ever shown.
    bool ended = false;
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&ended] { ended = true; });
    decorate(dialog);
    dialog.setWindowTitle(title);
    dialog.resize(800, 580);
    auto* layout = new QVBoxLayout(&dialog);
    auto* toolbar = new QHBoxLayout;
    // Owned by the dialog from here on, also when the picture turns out not to decode.
    layout->addLayout(toolbar);
    QToolButton* back = toolButton(dialog, "imageBack", QObject::tr("返回"), QStyle::SP_ArrowBack);
    toolbar->addWidget(back);
    toolbar->addStretch();
    reader.setAutoTransform(true);

    std::unique_ptr<QMovie> movie;
    QImage still;
    QSize size;
    // An animated format that cannot tell its frame count reports 0 or less and is also tried as a
    // movie; only a count of exactly 1 is read as a still.
    if (reader.supportsAnimation() && reader.imageCount() != 1) {
        movie = std::make_unique<QMovie>(path);
        // Frames are decoded as they are played instead of all being held in memory.
        movie->setCacheMode(QMovie::CacheNone);
        if (!movie->isValid())
            movie.reset();
        size = declared;
    } else {
        still = reader.read();
        // Taken from the decoded image because the automatic transform may swap the sides: a 4000
        // × 3000 photo stored rotated arrives as 3000 × 4000.
        size = still.size();
    }
    // Reached when the movie was invalid or the still failed to decode. The dialog was never shown
    // and is destroyed on return.
    if (!movie && still.isNull()) {
        QMessageBox::information(parent, QObject::tr("图片预览"), QObject::tr("此设备无法解码这张图片。可返回聊天另存原件。"));
        return;
    }

    auto* view = new ImageViewport(size, &dialog);
    QScroller::grabGesture(view->viewport(), QScroller::TouchGesture);
    if (movie) {
        // setMovie takes no ownership; the unique_ptr above keeps the movie alive while the dialog
        // runs.
        view->image->setMovie(movie.get());
        movie->start();
    } else {
        view->image->setPixmap(QPixmap::fromImage(still));
    }
    QToolButton* zoomOut = toolButton(dialog, "zoomOut", QObject::tr("缩小"), QStyle::SP_ArrowDown);
    QToolButton* zoomIn = toolButton(dialog, "zoomIn", QObject::tr("放大"), QStyle::SP_ArrowUp);
    QToolButton* fit = toolButton(dialog, "fitImage", QObject::tr("适应窗口"), QStyle::SP_TitleBarMaxButton);
    for (QToolButton* button : {zoomOut, zoomIn, fit})
        toolbar->addWidget(button);
    if (movie) {
        QToolButton* pause = toolButton(dialog, "pauseAnimation", QObject::tr("暂停动图"), QStyle::SP_MediaPause);
        toolbar->addWidget(pause);
        QMovie* running = movie.get();
        // Toggles: a running movie gets setPaused(true), a paused one setPaused(false). The label
        // follows stateChanged, not the click.
        QObject::connect(pause, &QToolButton::clicked, running,
                         [running] { running->setPaused(running->state() == QMovie::Running); });
        QObject::connect(running, &QMovie::stateChanged, pause, [pause](QMovie::MovieState state) {
            pause->setText(state == QMovie::Running ? QObject::tr("暂停动图") : QObject::tr("播放动图"));
        });
    }
    layout->addWidget(view);

    QObject::connect(back, &QToolButton::clicked, &dialog, &QDialog::accept);
    // The zoom factors are reciprocal, 0.8 × 1.25 = 1, so one step out undoes one step in.
    QObject::connect(zoomOut, &QToolButton::clicked, view, [view] { view->zoom(0.8); });
    QObject::connect(zoomIn, &QToolButton::clicked, view, [view] { view->zoom(1.25); });
    QObject::connect(fit, &QToolButton::clicked, view, &ImageViewport::fitToWindow);
    const auto shortcut = [&dialog](const QKeySequence& keys, std::function<void()> act) {
        auto* s = new QShortcut(keys, &dialog);
        // Works wherever the focus is inside the dialog, not just on the picture.
        s->setContext(Qt::WindowShortcut);
        QObject::connect(s, &QShortcut::activated, &dialog, act);
    };
    shortcut(QKeySequence::ZoomIn, [view] { view->zoom(1.25); });
    shortcut(QKeySequence::ZoomOut, [view] { view->zoom(0.8); });
    shortcut(QKeySequence(Qt::Key_0), [view] { view->fitToWindow(); });

    view->fitToWindow();
    if (!ended)
        dialog.exec();
}
}

// A missing or unknown kind falls through to the image viewer, which reports what it cannot read.
void previewOriginal(QWidget* parent, const QString& path, const QJsonObject& attachment,
                     std::function<void(QDialog&)> decorate)
{
    const QString kind = attachment.value(QStringLiteral("kind")).toString();
    const QString title = safeName(attachment.value(QStringLiteral("name")).toString());
    // Calling an empty std::function throws, so the viewers get a hook that does nothing.
    if (!decorate)
        decorate = [](QDialog&) {};
    if (kind == QLatin1String("file"))
        showHex(parent, path, title, attachment.value(QStringLiteral("sha256")).toString(), decorate);
    else if (kind == QLatin1String("video"))
        playVideo(parent, path, decorate);
    else if (kind == QLatin1String("voice"))
        playVoice(parent, path, decorate);
    else
        showImage(parent, path, title, decorate);
}
}
