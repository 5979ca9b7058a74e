/*
 * Shows one picture in a scroll area, at a scale that either follows the window or was set by the
 * user. Zooming, fitting and resizing while fitted all end in apply, which turns the scale into a
 * label size. zoom leaves the fitting mode and fitToWindow returns to it, so a zoomed picture
 * keeps its size when the window changes.
 */
#include "conversation/imageviewport.h"

#include <QGestureEvent>
#include <QLabel>
#include <QPinchGesture>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace {
int pixels(double value)
{
    const double rounded = std::round(value);
    // Compared as a double first, since converting an out-of-range value to int is undefined; the
    // negated test sends NaN here too.
    if (!(rounded < double(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return std::max(1, int(rounded));
}
}

ImageViewport::ImageViewport(const QSize& size, QWidget* parent)
    : QScrollArea(parent)
    , image(new QLabel)
    , imageSize(size)
{
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    setBackgroundRole(QPalette::Window);
    image->setObjectName(QStringLiteral("mediaImage"));
    image->setScaledContents(true);
    setWidget(image);
    viewport()->grabGesture(Qt::PinchGesture);
}

ImageViewport::~ImageViewport() = default;

double ImageViewport::clamp(double value)
{
    return value > LargestScale ? LargestScale : std::max(value, SmallestScale);
}

void ImageViewport::zoom(double factor)
{
    fit = false;
    scale = clamp(scale * factor);
    apply();
}

void ImageViewport::fitToWindow()
{
    fit = true;
    apply();
}

void ImageViewport::apply()
{
    if (imageSize.width() <= 0 || imageSize.height() <= 0)
        return;
    if (fit) {
        const QRect area = viewport()->geometry();
        // The tighter side decides: 1600x900 in an 800x600 viewport gives min(0.5, 0.67) = 0.5, so
        // 800x450. The next zoom starts from this scale.
        scale = std::min(double(area.width()) / imageSize.width(), double(area.height()) / imageSize.height());
    }
    image->resize(pixels(scale * imageSize.width()), pixels(scale * imageSize.height()));
}

void ImageViewport::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QScrollArea::wheelEvent(event);
        return;
    }
    // A delta of 120 multiplies by 1.2 and -120 divides by it, so equal turns cancel out within
    // the limits.
    zoom(std::pow(1.2, event->angleDelta().y() / 120.0));
    event->accept();
}

void ImageViewport::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    if (fit)
        apply();
}

bool ImageViewport::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Gesture) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
                zoom(pinch->scaleFactor() / std::max(pinch->lastScaleFactor(), 0.001));
            gestures->accept(pinch);
            return true;
        }
    }
    return QScrollArea::viewportEvent(event);
}
