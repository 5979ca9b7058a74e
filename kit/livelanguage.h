#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QEvent;
class QWidget;

namespace LiveLanguage {

// One source text of the program, as the translation source list names it.
struct TextKey {
    QByteArray context;
    QByteArray source;
};

// Rewrites a window's run-time texts when the interface language changes: the texts that were
// translations of known source texts when captured, and that the program has not changed since.
// Named "languageChrome", a child and event filter of its window.
class WindowText : public QObject {
    Q_OBJECT
public:
    explicit WindowText(QWidget& window);
    ~WindowText() override;
    // Records the translatable texts of window and its descendants that no capture has seen yet
    // (by any WindowText): call it again after adding widgets or actions.
    void capture(QWidget& window);
    // Schedules one refresh per burst of language changes; never consumes the event.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QObject> object;
        QByteArray property;
        TextKey key;
        QString text; // last seen in or written to the property
    };
    void refresh();

    bool m_refreshPending = false;
    QList<Entry> m_entries;
};

// Runs `retranslate` once after each burst of language changes that reach `widget`: for the texts
// a window builds from data (rows, banners, counts, captions of codes), which no capture follows.
// Lives as long as the widget.
void follow(QWidget& widget, std::function<void()> retranslate);

}
