#pragma once

#include <QObject>

class QWidget;

namespace LiveLanguage {
// Rewrites a window's captured texts when the interface language changes. Named "languageChrome".
class WindowText : public QObject {
    Q_OBJECT
public:
    explicit WindowText(QWidget& window);
    // Records the translatable texts of window and its descendants not captured yet.
    void capture(QWidget& window);
};
}
