#include "app/livelanguage.h"

#include <QWidget>

namespace LiveLanguage {
// Live switching arrives with the interface-language feature; until then there is one language.
WindowText::WindowText(QWidget& window)
    : QObject(&window)
{
    setObjectName(QStringLiteral("languageChrome"));
}

void WindowText::capture(QWidget&) {}
}
