#pragma once

#include <QScrollArea>

class QLabel;

// The scroll area of the picture preview: the picture fitted to the window, or at a scale the
// user zoomed to with the buttons, Ctrl and the wheel, or a pinch.
class ImageViewport : public QScrollArea {
public:
    ImageViewport(const QSize& imageSize, QWidget* parent);
    ~ImageViewport() override;

    static constexpr double SmallestScale = 0.03;
    static constexpr double LargestScale = 8.0;
    static double clamp(double scale);

    void zoom(double factor);
    void fitToWindow();
    // Sizes the label to the scale, or to the window while fitting.
    void apply();

    QLabel* image;
    QSize imageSize;
    double scale = 1.0;
    bool fit = true;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
};
