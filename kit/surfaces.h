#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QObject>
#include <QString>

class QDialog;
class QVBoxLayout;

// The widget kit the dialogs share. Colours come from the widget's palette only, so a dark or
// light system palette needs nothing of its own here.
namespace Surfaces {

// Fits a dialog to its screen (or a narrow parent window) and turns its button rows vertical when
// they no longer fit side by side; it stays on the dialog and re-arranges as the dialog changes.
class DialogLayout : public QObject {
    Q_OBJECT

public:
    // Once per dialog, after its content is built and before it is shown.
    static void prepare(QDialog& dialog);
    void arrange(int width);
    ~DialogLayout() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit DialogLayout(QDialog& dialog);

    QDialog* m_dialog;
};

// A rounded section of a settings dialog.
class Card : public QFrame {
    Q_OBJECT

public:
    using QFrame::QFrame;
    ~Card() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A toggle switch; it shows no text, so callers give it an object and an accessible name.
class Switch : public QCheckBox {
    Q_OBJECT

public:
    explicit Switch(QWidget* parent = nullptr);
    ~Switch() override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// The text of a preference row; releasing the left button on it toggles its switch.
class PreferenceLabel : public QLabel {
    Q_OBJECT

public:
    PreferenceLabel(const QString& text, QWidget* parent, Switch* target);
    ~PreferenceLabel() override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Switch* m_switch;
};

// Appends a card to `layout` and returns the card's inner layout for the section's rows; an empty
// title adds no heading.
QVBoxLayout* addSection(QVBoxLayout& layout, const QString& title);

}
