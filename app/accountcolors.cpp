/*
 * Colours the sign-in form from the application palette while keeping its text readable.
 * updateFormColors() picks a dark or light set of surfaces, passes palette colours through
 * legible(), which swaps in black or white where the contrast is too low, and writes the result
 * into style sheets. It reads the palette afresh on each run, so it has to run again after a
 * colour-scheme change.
 */
#include "app/accountpage.h"
#include "app/accountpageform.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace {

// Undoes the sRGB curve for one channel in 0 to 1, as contrast ratios are taken on linear light:
// 0.5 becomes about 0.21.
double linear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour)
{
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// The page's own surfaces; the palette's text colours are checked against them.
struct FormSet {
    QColor field, border, disabledButton;
};

// Each border has to stand out from its own field: about 4.5:1 here and just above 3:1 in the
// light set, so small changes there matter.
const FormSet kDark{QColor(0x25, 0x29, 0x32), QColor(0x88, 0x90, 0x9d), QColor(0x38, 0x3e, 0x47)};
const FormSet kLight{QColor(0xf2, 0xf4, 0xf7), QColor(0x85, 0x8d, 0x98), QColor(0xdf, 0xe3, 0xe8)};

QColor opaque(const QColor& colour)
{
    return QColor(colour.red(), colour.green(), colour.blue());
}

}

// The order of the arguments does not matter. The result runs from 1 for equal luminance to 21 for
// black on white, (1 + 0.05) / (0 + 0.05).
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ratios of black and of white against one background multiply to 21, so the better of the two
// reaches at least the root of 21, about 4.58. A minimum of 4.5 can therefore be met on every
// background; a higher one might not be.
QColor legible(const QColor& colour, const QColor& background, double minimum)
{
    if (contrast(colour, background) >= minimum)
        return colour;
    return contrast(Qt::black, background) > contrast(Qt::white, background) ? QColor(Qt::black) : QColor(Qt::white);
}

void AccountPage::updateFormColors()
{
    const QPalette palette = QApplication::palette();
    const FormSet& set = luminance(palette.color(QPalette::Base)) < 0.3 ? kDark : kLight;

    const QColor text = legible(palette.color(QPalette::Text), set.field, 4.5);
    const QColor focus = legible(palette.color(QPalette::Highlight), set.field, 3);
    const QColor placeholder = legible(palette.color(QPalette::PlaceholderText), set.field, 4.5);
    const QColor button = opaque(palette.color(QPalette::Highlight));
    const QColor buttonText = legible(palette.color(QPalette::HighlightedText), button, 4.5);
    const QColor disabledText =
        legible(palette.color(QPalette::Disabled, QPalette::ButtonText), set.disabledButton, 4.5);

    // One rule per class: a spin box's own line edit would otherwise take a second frame and
    // padding inside the first, which leaves its digits a few pixels to show in.
    const auto fieldStyle = [&](const char* field) {
        // Focus thickens the border from 1 to 2 px and cuts the padding from 8 to 7, so both add
        // up to 9 and the text does not shift.
        return QStringLiteral("%1 {background-color:%2;color:%3;border:1px solid %4;border-radius:8px;padding:8px;} "
                              "%1:focus {border:2px solid %5;padding:7px;} %1:disabled {background-color:%6;color:%7;}")
            .arg(QLatin1String(field), set.field.name(), text.name(), set.border.name(), focus.name(),
                 set.disabledButton.name(), disabledText.name());
    };
    const QString lineStyle = fieldStyle("QLineEdit");
    for (QLineEdit* field : findChildren<QLineEdit*>()) {
        if (!qobject_cast<QAbstractSpinBox*>(field->parentWidget()))
            field->setStyleSheet(lineStyle);
        QPalette own = field->palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            own.setColor(group, QPalette::PlaceholderText, placeholder);
        field->setPalette(own);
    }
    ui->serverPort->setStyleSheet(fieldStyle("QSpinBox"));

    ui->loginButton->setStyleSheet(
        QStringLiteral("QPushButton#loginButton {background:%1;color:%2;border:0;border-radius:9px;padding:9px 14px;"
                       "font-weight:bold;} QPushButton#loginButton:disabled {background:%3;color:%4;}")
            .arg(button.name(), buttonText.name(), set.disabledButton.name(), disabledText.name()));

    // The ratios reached are left on the widgets as dynamic properties, where other code can read
    // them.
    ui->loginButton->setProperty("textContrast", contrast(button, buttonText));
    ui->loginButton->setProperty("disabledContrast", contrast(set.disabledButton, disabledText));
    ui->identity->setProperty("textContrast", contrast(set.field, text));
    ui->identity->setProperty("boundaryContrast", contrast(set.field, set.border));
}
