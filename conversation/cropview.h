#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

class QSlider;

// The crop editor's canvas: the picture moves under a fixed circle; the dialog's slider holds the
// zoom (100 to 400 percent of the picture's shorter side filling the circle).
class CropView : public QWidget {
    Q_OBJECT

public:
    CropView(QImage image, QSlider& zoom, QWidget* parent);
    ~CropView() override;

    // Centres the crop at zoom 100.
    void reset();

    const QImage& picture() const { return m_image; }
    QPointF centre() const { return m_centre; }
    // Side of the cropped square in picture pixels at the current zoom.
    double cropSide() const;
    // The square in view pixels that the circle is inscribed in.
    QRectF circleSquare() const;
    // What the editor yields: the crop square rendered at `side` × `side`.
    QImage render(int side) const;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void clamp();
    void moveBy(QPointF viewDelta);
    QRectF cropSquare() const;

    QImage m_image;
    QSlider& m_zoom;
    QPointF m_centre;
    QPointF m_last;
    bool m_dragging = false;
    int m_touches = 0;
    int m_pinchZoom = 100;
    double m_pinchDistance = 0;
};
