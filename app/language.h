#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;
class QTranslator;

namespace Language {
// The interface language in effect: "zh-Hans", "zh-Hant" or "en". Read afresh on every call.
QString effective();
// Whether ZENDRA_LANGUAGE decides for this run, whatever is stored.
bool fixedByEnvironment();
// The stored choice ("system", "zh-Hans", "zh-Hant", "en", or whatever was written by hand).
QString preference();
// Makes the catalogs of the effective language the installed ones and sets the default locale;
// true when every catalog the language needs loaded and installed.
bool install(QCoreApplication& app, QTranslator& appTranslator);
// Stores and applies a choice; false, with the previous choice back in force, when the code is not
// one of the four or the settings or a catalog fail.
bool setPreference(const QString& code);

// The system's interface languages, most preferred first. Tests replace it, since Qt reads them
// from LANGUAGE and the locale of whoever runs the program; null restores the system's.
using SystemLanguages = QStringList (*)();
void setSystemLanguages(SystemLanguages source);
}
