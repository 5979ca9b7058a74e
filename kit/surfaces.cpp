/*
 * Fits dialogs to the space they have and draws the cards and switches inside them.
 * DialogLayout::prepare() sizes a dialog once and then leaves a filter on it, through which later
 * resizes, shows and layout requests reach arrange(). A click on a PreferenceLabel is passed to
 * its Switch, which keeps QCheckBox's state handling and replaces the painting, size and hit area.
 * addSection() builds a Card and hands back the layout inside it.
 */
#include "kit/surfaces.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace Surfaces {

// ---- DialogLayout

DialogLayout::DialogLayout(QDialog& dialog)
    : QObject(&dialog)
    , m_dialog(&dialog)
{
}

DialogLayout::~DialogLayout() = default;

void DialogLayout::prepare(QDialog& dialog)
{
    // Owned by the dialog through the QObject parent, so it is deleted along with it.
    auto* fitter = new DialogLayout(dialog);

    const QRect available = dialog.screen()->availableGeometry();
    int limit = available.width();
    // A narrow parent window is a phone-sized layout: a dialog wider than it would hang off it.
    if (QWidget* parent = dialog.parentWidget()) {
        const int parentWidth = parent->window()->width();
        // On a screen 1920 wide, a 400-pixel parent window lowers the limit to 400, and a
        // 520-pixel dialog is cut to that; a parent of 600 or more leaves the screen width as the
        // limit.
        if (parentWidth < 600)
            limit = std::min(limit, parentWidth);
    }
    // WA_Resized marks a size that was set explicitly; it is kept as the starting point instead of
    // the layout's preferred size.
    if (!dialog.testAttribute(Qt::WA_Resized))
        dialog.adjustSize();
    const int width = std::min(dialog.width(), limit);
    const int height = std::min(dialog.height(), available.height());
    fitter->arrange(width);
    // The minimum size still holds the buttons side by side until the layout takes the new order.
    if (QLayout* layout = dialog.layout())
        layout->activate();
    dialog.resize(width, height);
    // Installed last, so the resize just above does not come back through the filter.
    dialog.installEventFilter(fitter);
}

void DialogLayout::arrange(int width)
{
    const int gap = std::max(m_dialog->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, nullptr), 6);
    int margins = 0;
    if (QLayout* top = m_dialog->layout()) {
        const QMargins m = top->contentsMargins();
        margins = m.left() + m.right();
    }
    // With a width of 400 and margins of 22 in total, room is 370. Three 120-pixel buttons with
    // gaps of 6 need 372, so they are stacked.
    const int room = width - margins - 8;
    for (QDialogButtonBox* box : m_dialog->findChildren<QDialogButtonBox*>()) {
        // A box inside a separate window belongs to that window's own fitting.
        if (box->window() != m_dialog)
            continue;
        int needed = 0;
        int shown = 0;
        for (QAbstractButton* button : box->buttons()) {
            // isHidden() reflects the button's own state. isVisible() would be false for every
            // button until the dialog is on screen, and prepare() runs before that.
            if (button->isHidden())
                continue;
            needed += button->sizeHint().width();
            ++shown;
        }
        if (shown > 1)
            needed += gap * (shown - 1);
        // With nothing shown there is nothing to stack, however narrow the dialog.
        const Qt::Orientation wanted = shown > 0 && room < needed ? Qt::Vertical : Qt::Horizontal;
        // A change of orientation lays the box out again, which can send a LayoutRequest back here
        // through the filter; stopping when nothing changes ends that cycle.
        if (box->orientation() == wanted)
            continue;
        // The box shows every button again when it lays them out anew; a hidden one stays hidden.
        QList<QAbstractButton*> hiddenButtons;
        for (QAbstractButton* button : box->buttons())
            if (button->isHidden())
                hiddenButtons << button;
        box->setOrientation(wanted);
        for (QAbstractButton* button : hiddenButtons)
            button->hide();
    }
}

bool DialogLayout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_dialog) {
        const QEvent::Type type = event->type();
        // LayoutRequest covers changes that leave the dialog's size alone, such as a button
        // gaining a longer text or being hidden.
        if (type == QEvent::Resize || type == QEvent::Show || type == QEvent::LayoutRequest)
            arrange(m_dialog->width());
    }
    return QObject::eventFilter(watched, event);
}

// ---- Card

Card::~Card() = default;

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor edge = palette().color(QPalette::WindowText);
    // The text colour at 28 of 255 opacity gives a faint edge on light and dark palettes alike.
    edge.setAlpha(28);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(palette().color(QPalette::Base));
    // The half-pixel inset centres the one-pixel pen on whole pixels, so the straight edges stay
    // sharp and inside the widget.
    painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 10, 10);
}

// ---- Switch

namespace {

// The track's height and half its width; sizeHint() repeats the same minimum of 18, so the two
// must change together.
int knobTrack(const QWidget& widget)
{
    return std::max(widget.fontMetrics().height(), 18);
}

}

Switch::Switch(QWidget* parent)
    : QCheckBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
}

Switch::~Switch() = default;

QSize Switch::sizeHint() const
{
    const int h = fontMetrics().height();
    // A font height of 16 gives 42 by 28, one of 24 gives 54 by 32. The 6 spare pixels of width
    // leave 3 on each side for the focus ring, which reaches just under 3 beyond the track.
    return QSize(2 * std::max(h, 18) + 6, h <= 20 ? 28 : h + 8);
}

void Switch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal k = knobTrack(*this);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QRectF track((width() - 2 * k) / 2, (height() - k) / 2, 2 * k, k);

    painter.setPen(Qt::NoPen);
    QColor trackColor = palette().color(group, QPalette::WindowText);
    trackColor.setAlpha(120);
    painter.setBrush(isChecked() ? palette().color(group, QPalette::Highlight) : trackColor);
    painter.drawRoundedRect(track, k / 2, k / 2);

    // The "on" end follows the reading direction.
    const bool atRight = isChecked() != (layoutDirection() == Qt::RightToLeft);
    // With k at 18 the knob is 12 wide and starts 3 pixels into the track, or 21 at the right end.
    const qreal offset = atRight ? k : 0;
    painter.setBrush(palette().color(group, isChecked() ? QPalette::HighlightedText : QPalette::Base));
    painter.drawEllipse(QRectF(track.x() + 3 + offset, track.y() + 3, k - 6, k - 6));

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), k / 2 + 2, k / 2 + 2);
    }
}

bool Switch::hitButton(const QPoint& pos) const
{
    // The whole widget takes clicks, because the base class tests the area of the style's own
    // check box, not the track painted here.
    return rect().contains(pos);
}

// ---- PreferenceLabel

PreferenceLabel::PreferenceLabel(const QString& text, QWidget* parent, Switch* target)
    : QLabel(text, parent)
    , m_switch(target)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setBuddy(target);
}

PreferenceLabel::~PreferenceLabel() = default;

void PreferenceLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // The release must still be over the label, so dragging off it before letting go cancels the
    // toggle.
    if (m_switch && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // click() acts as a user's click: it emits the button's signals and does nothing on a
        // disabled switch.
        m_switch->click();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

// ---- sections

QVBoxLayout* addSection(QVBoxLayout& layout, const QString& title)
{
    auto* card = new Card(layout.parentWidget());
    layout.addWidget(card);
    // Constructed on the card, the layout makes the rows added to it children of the card.
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(14, 12, 14, 12);
    inner->setSpacing(8);
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title, card);
        heading->setTextFormat(Qt::PlainText);
        heading->setWordWrap(true);
        QFont font = heading->font();
        font.setWeight(QFont::Bold);
        heading->setFont(font);
        inner->addWidget(heading);
    }
    return inner;
}

}
