#pragma once

#include <QObject>
#include <QWidget>

#include <functional>

// The single-panel layout of narrow windows: below 700 pixels a window shows one panel at a time
// with a back button, and its top-bar buttons and menus move into one "more" menu. The layout
// reaches the windows' widgets only by object name; each window's own installer lives beside it
// (app/compact.h, groupui/compactgroup.h).
namespace Compact {

constexpr int kCompactBelow = 700;

// The first descendant of root of class T (or derived) named `name`; null when there is none.
template <typename T>
T* child(QWidget& root, const char* name)
{
    return root.findChild<T*>(QString::fromLatin1(name), Qt::FindChildrenRecursively);
}

// Tells its window's owner when the window crosses the compact width, and only then: on a
// zero-delay evaluation after construction, and on every show and resize of the window.
class WidthMonitor : public QObject {
public:
    WidthMonitor(QWidget& widget, std::function<void(bool)> callback);
    ~WidthMonitor() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void evaluate();

    QWidget& m_widget;
    std::function<void(bool)> m_callback;
    int m_last = -1; // unknown, then 0 wide or 1 compact
};

}
