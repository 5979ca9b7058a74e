#pragma once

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

}
