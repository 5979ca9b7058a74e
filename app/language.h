#pragma once

#include <QString>

class QCoreApplication;
class QTranslator;

namespace Language {
// The interface language in effect: "zh-Hans", "zh-Hant" or "en".
QString effective();
// Installs the catalogs of the effective language; true when every one it needs loaded.
bool install(QCoreApplication& app, QTranslator& appTranslator);
}
