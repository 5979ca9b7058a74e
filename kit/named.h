#pragma once

#include <QLabel>
#include <QString>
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
inline QLabel* plainLabel(QWidget* parent, const char* name, bool wrap = true)
{
    auto* label = named<QLabel>(parent, name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

}
