/*
 * Picks one of three interface languages and installs its catalogs. effective() asks the
 * environment variable, then the stored setting, then the system's language list; install() turns
 * the answer into a default locale and translators. setPreference() stores a code, runs install()
 * again and rolls both back on failure. QSettings is built without arguments, so the application's
 * organization and name must be set before the first call.
 */
#include "app/language.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QTranslator>

namespace Language {
namespace {
const QString kKey = QStringLiteral("interface/language");

// These remember what the last install() used, so the next one can remove it. QPointer turns null
// if a translator is destroyed elsewhere.
QPointer<QTranslator> appCatalog;
QPointer<QTranslator> qtCatalog;
SystemLanguages systemSource = nullptr;

QStringList systemLanguages()
{
    return systemSource ? systemSource() : QLocale::system().uiLanguages();
}

QString fromSystem()
{
    // The first tag in a supported language wins: for "fr-FR", "zh-TW" French is skipped and the
    // result is "zh-Hant".
    for (const QString& tag : systemLanguages()) {
        const QLocale locale(tag);
        if (locale.language() == QLocale::Chinese)
            return locale.script() == QLocale::TraditionalHanScript ? QStringLiteral("zh-Hant") : QStringLiteral("zh-Hans");
        if (locale.language() == QLocale::English)
            return QStringLiteral("en");
    }
    return QStringLiteral("en");
}

QString localeName(const QString& language)
{
    if (language == QLatin1String("en"))
        return QStringLiteral("en_US");
    return language == QLatin1String("zh-Hant") ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN");
}
}

void setSystemLanguages(SystemLanguages source)
{
    systemSource = source;
}

QString preference()
{
    return QSettings().value(kKey, QStringLiteral("system")).toString();
}

bool fixedByEnvironment()
{
    return !qEnvironmentVariable("ZENDRA_LANGUAGE").isEmpty();
}

QString effective()
{
    QString v = qEnvironmentVariable("ZENDRA_LANGUAGE");
    if (v.isEmpty())
        v = preference();
    // "zh" is accepted as an alias. "system" and unknown values fall through to the system's
    // languages, also when they come from the environment variable.
    if (v == QLatin1String("zh") || v == QLatin1String("zh-Hans"))
        return QStringLiteral("zh-Hans");
    if (v == QLatin1String("zh-Hant") || v == QLatin1String("en"))
        return v;
    return fromSystem();
}

bool install(QCoreApplication& app, QTranslator& appTranslator)
{
    // Both go first, because Simplified Chinese installs no application catalog and English no Qt
    // one; a leftover would keep translating.
    if (appCatalog)
        QCoreApplication::removeTranslator(appCatalog);
    if (qtCatalog)
        QCoreApplication::removeTranslator(qtCatalog);
    appCatalog = &appTranslator;
    if (!qtCatalog)
        qtCatalog = new QTranslator(&app);

    const QString language = effective();
    const QString locale = localeName(language);
    // Dates and numbers follow the interface even when a catalog fails below.
    QLocale::setDefault(QLocale(locale));
    if (language != QLatin1String("en")) {
        if (!qtCatalog->load(QStringLiteral(":/i18n/qtbase_") + locale + QStringLiteral(".qm"))
            || !QCoreApplication::installTranslator(qtCatalog))
            return false;
    }
    // The source texts are Simplified Chinese already, so no application catalog is needed.
    if (language == QLatin1String("zh-Hans"))
        return true;
    const QString catalog = language == QLatin1String("en") ? QStringLiteral(":/i18n/zendra_en.qm")
                                                             : QStringLiteral(":/i18n/zendra_zh_Hant.qm");
    return appTranslator.load(catalog) && QCoreApplication::installTranslator(&appTranslator);
}

bool setPreference(const QString& code)
{
    static const QStringList codes{QStringLiteral("en"), QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"),
                                   QStringLiteral("system")};
    if (!codes.contains(code))
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    // Before any install() there is no translator to reuse, so one owned by the application is
    // made.
    QTranslator* translator = appCatalog;
    if (!translator)
        translator = new QTranslator(app);

    const QString old = preference();
    QSettings settings;
    settings.setValue(kKey, code);
    settings.sync();
    // sync() forces the write, so status() can report a failure here. The rollback stores the old
    // value and installs again, as the failed attempt may have removed the working catalogs.
    if (settings.status() != QSettings::NoError || !install(*app, *translator)) {
        settings.setValue(kKey, old);
        install(*app, *translator);
        return false;
    }
    return true;
}
}
