/*
 * Moves and scales a picture beneath a fixed circle and cuts out the square around that circle.
 * The state is a centre point in picture pixels plus the slider's value; the crop square is worked
 * out from both on demand, so paintEvent() and render() show the same region. Input handlers
 * change one or the other. Whoever moves the centre must call clamp() before the next repaint,
 * while zoom changes reach clamp() and update() through the slider's signal.
 */
#include "conversation/cropview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// The slider is held by reference and must stay alive while the view is in use. The centre is (0,
// 0) until reset() places it.
CropView::CropView(QImage image, QSlider& zoom, QWidget* parent)
    : QWidget(parent)
    , m_image(std::move(image))
    , m_zoom(zoom)
{
    connect(&m_zoom, &QSlider::valueChanged, this, [this] {
        clamp();
        update();
    });
}

CropView::~CropView() = default;

// An 800 × 600 picture gives a side of 600 at zoom 100, 300 at 200 and 150 at 400. The floor of 1
// prevents a division by zero.
double CropView::cropSide() const
{
    return 100.0 / std::max(1, m_zoom.value()) * std::min(m_image.width(), m_image.height());
}

QRectF CropView::circleSquare() const
{
    // Leaves a 2 pixel margin on the shorter dimension: a 300 × 200 view gives a 196 pixel square
    // at (52, 2). The floor of 5 keeps the side at 1 or more, which moveBy() divides by.
    const double b = std::max(std::min(width(), height()), 5) - 4;
    return QRectF((width() - b) / 2, (height() - b) / 2, b, b);
}

QRectF CropView::cropSquare() const
{
    const double c = cropSide();
    return QRectF(m_centre.x() - c / 2, m_centre.y() - c / 2, c, c);
}

void CropView::reset()
{
    m_centre = QPointF(m_image.width() * 0.5, m_image.height() * 0.5);
    // setValue() emits nothing if the slider already stands at 100, so clamping and repainting are
    // also done directly below.
    m_zoom.setValue(100);
    clamp();
    update();
}

void CropView::clamp()
{
    // Keeps the whole square inside the picture. For 800 × 600 at zoom 200, half is 150, so x
    // stays in 150..650 and y in 150..450; at zoom 100 y can only be 300.
    const double half = cropSide() / 2;
    m_centre.setX(std::max(half, std::min(m_image.width() - half, m_centre.x())));
    m_centre.setY(std::max(half, std::min(m_image.height() - half, m_centre.y())));
}

// The picture follows the pointer under the fixed circle.
void CropView::moveBy(QPointF viewDelta)
{
    // Converts view pixels to picture pixels: with a crop side of 300 and a circle 150 wide, a 10
    // pixel drag shifts the centre by 20, against the direction of the drag.
    m_centre -= viewDelta * (cropSide() / circleSquare().width());
}

QImage CropView::render(int side) const
{
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, which would show through a picture with transparency.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, side, side), m_image, cropSquare());
    painter.end();
    return out;
}

bool CropView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate: {
        auto* touch = static_cast<QTouchEvent*>(event);
        QList<QPointF> points;
        for (const QEventPoint& point : touch->points())
            if (point.state() != QEventPoint::Released)
                points.append(point.position());
        if (points.isEmpty()) {
            m_touches = 0;
            return true;
        }
        QPointF centroid = points.first();
        double distance = 0;
        if (points.size() >= 2) {
            centroid = (points[0] + points[1]) / 2;
            distance = std::hypot(points[1].x() - points[0].x(), points[1].y() - points[0].y());
        }
        // Fingers beyond the second are not counted, so a third one does not restart the pinch.
        const int m = std::min(int(points.size()), 2);
        if (m == m_touches) {
            moveBy(centroid - m_last);
            // Measured from the start of the pinch, so rounding does not add up: from zoom 150
            // with fingers 100 pixels apart, a spread of 200 gives 300.
            if (m >= 2 && m_pinchDistance > 1)
                m_zoom.setValue(int(std::lround(distance * m_pinchZoom / m_pinchDistance)));
        } else {
            // A finger landed or lifted: the pinch starts over from here.
            m_pinchZoom = m_zoom.value();
            m_pinchDistance = distance;
        }
        m_touches = m;
        m_last = centroid;
        clamp();
        update();
        event->accept();
        return true;
    }
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        m_touches = 0;
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

void CropView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !circleSquare().contains(event->position()))
        return;
    m_last = event->position();
    m_dragging = true;
    setCursor(Qt::ClosedHandCursor);
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void CropView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    moveBy(event->position() - m_last);
    m_last = event->position();
    clamp();
    update();
}

void CropView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
}

void CropView::wheelEvent(QWheelEvent* event)
{
    const int dy = event->angleDelta().y();
    if (dy > 0)
        m_zoom.setValue(m_zoom.value() + 10);
    else if (dy < 0)
        m_zoom.setValue(m_zoom.value() - 10);
    // Accepted even when nothing changed, so the wheel never scrolls what lies behind the editor.
    event->accept();
}

void CropView::keyPressEvent(QKeyEvent* event)
{
    // A share of the crop side, so one key press covers the same visible distance at any zoom.
    const double step = cropSide() * ((event->modifiers() & Qt::ShiftModifier) ? 0.1 : 0.02);
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        m_zoom.setValue(m_zoom.value() + 10);
        break;
    case Qt::Key_Minus:
        m_zoom.setValue(m_zoom.value() - 10);
        break;
    case Qt::Key_Home:
        reset();
        break;
    case Qt::Key_Left:
        m_centre.rx() -= step;
        break;
    case Qt::Key_Right:
        m_centre.rx() += step;
        break;
    case Qt::Key_Up:
        m_centre.ry() -= step;
        break;
    case Qt::Key_Down:
        m_centre.ry() += step;
        break;
    default:
        // The base class ignores the key, which lets it travel on to the parent widget.
        QWidget::keyPressEvent(event);
        return;
    }
    clamp();
    update();
    event->accept();
}

void CropView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF t = circleSquare();
    painter.drawImage(t, m_image, cropSquare());

    // With odd-even filling the ellipse becomes a hole, so only the corners of the square are
    // dimmed.
    QPainterPath outside;
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(t);
    outside.addEllipse(t);
    painter.fillPath(outside, QColor(0, 0, 0, 110));

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawEllipse(t.adjusted(1, 1, -1, -1));

    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRect(t.adjusted(-1, -1, 1, 1));
    }
}
