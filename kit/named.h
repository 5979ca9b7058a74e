#pragma once

#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QWidget>

namespace Kit {

// A new widget of class T under parent, with the object name that tests, the compact layout and
// the style sheets find it by.
template <typename T>
T* named(QWidget* parent, const char* name)
{
    T* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// A label for text that other users or the server chose: shown as typed, never read as markup.
inline QLabel* plainLabel(QWidget* parent, const char* name = nullptr, bool wrap = true)
{
    auto* label = named<QLabel>(parent, name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

// A tooltip has no plain-text switch: Qt reads anything that looks like markup as markup. Text
// that does is escaped inside explicit rich text, spaces and line breaks kept, so it shows as typed.
inline QString plainTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

}
