/*
 * Tests how the interface language is chosen, stored and installed, and what a switch does to the
 * texts, the default locale and the settings file. The choice has three inputs, in falling rank: a
 * non-empty ZENDRA_LANGUAGE, the stored interface/language key and the system's language list.
 * init() resets all three before each test. Installed translations and the default locale carry
 * over from one test to the next, so a test that reads texts first installs or chooses a language
 * itself.
 */
#include "app/language.h"
#include "kit/livelanguage.h"

#include <QtTest>
#include <QtWidgets>

// The interface language on the small catalogs of tests/app/language, with the system's language
// list and the settings under the test's control.
namespace {
// Lives outside the test class because injectedSystem() is a plain function with no object to read
// from. Tests assign it after the hook is set and expect the new list to count.
QStringList systemList;
QStringList injectedSystem()
{
    return systemList;
}

// The source text itself is Simplified Chinese, and translate() returns the source when no catalog
// has an entry. That is why the tests expect this very string for zh-Hans.
const char* kTitle = "Zendra · 登录";

QString title()
{
    return QCoreApplication::translate("AccountPage", kTitle);
}

QString qtCancel()
{
    // Asks for one of Qt's own texts, which shows whether Qt's translations were switched along
    // with the program's.
    return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

int qtTranslators()
{
    // Counts only translators parented directly to the application. The fixture's own translator
    // has no parent and is not included.
    return int(qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly).size());
}
}

class TestLanguage : public QObject {
    Q_OBJECT
private:
    QTemporaryDir config;
    // One object serves every install in the run, so each install has to replace what the last one
    // loaded.
    QTranslator translator;

    // The file QSettings uses below the set path for this organisation and application name, as
    // folder and file.
    QString settingsFile() const { return config.path() + QStringLiteral("/Zendra/Zendra.conf"); }

    void store(const QString& value)
    {
        QSettings settings;
        // Null and empty differ here: a null string removes the key, while an empty one would be
        // stored as a value.
        if (value.isNull())
            settings.remove(QStringLiteral("interface/language"));
        else
            settings.setValue(QStringLiteral("interface/language"), value);
    }

    void pointSettingsAt(const QString& path)
    {
        // Affects only QSettings objects created afterwards, so it has to run before the code that
        // reads or writes settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        // A default-constructed QSettings finds its file through these two names, so they are set
        // before init() first calls store().
        QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
        QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
        Language::setSystemLanguages(injectedSystem);
    }

    void init()
    {
        // Comes before store(), because an earlier test may have left the path on a folder of its
        // own.
        pointSettingsAt(config.path());
        store(QString());
        qunsetenv("ZENDRA_LANGUAGE");
        // German matches none of the supported languages, so a test that sets nothing else gets
        // English.
        systemList = {QStringLiteral("de-DE")};
    }

    void cleanupTestCase() { Language::setSystemLanguages(nullptr); }

    void resolution_data()
    {
        QTest::addColumn<QString>("environment"); // null: not set
        QTest::addColumn<QString>("stored");      // null: no key
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QString>("expected");
        // A null string means the input is absent. The "empty environment" row passes "" instead,
        // which does set the variable, but to nothing.
        const QString none;
        QTest::newRow("neither Chinese nor English") << none << none << QStringList{"de-DE", "fr-FR"} << "en";
        QTest::newRow("Traditional Han tag") << none << none << QStringList{"fr-FR", "zh-Hant-TW", "en-US"} << "zh-Hant";
        QTest::newRow("first match wins") << none << none << QStringList{"en-GB", "zh-Hans-CN"} << "en";
        QTest::newRow("Simplified Han tag") << none << none << QStringList{"zh-Hans-CN", "en-US"} << "zh-Hans";
        QTest::newRow("region implies the script") << none << none << QStringList{"zh-TW"} << "zh-Hant";
        QTest::newRow("empty system list") << none << none << QStringList{} << "en";
        QTest::newRow("stored system") << none << "system" << QStringList{"zh-CN"} << "zh-Hans";
        QTest::newRow("environment beats the store") << "zh" << "en" << QStringList{"en-US"} << "zh-Hans";
        QTest::newRow("empty environment lets the store decide") << "" << "zh-Hant" << QStringList{"en-US"} << "zh-Hant";
        // An unknown value still outranks the store: the stored "en" is passed over and the system
        // list decides, giving zh-Hans.
        QTest::newRow("unknown environment follows the system") << "fr" << "en" << QStringList{"zh-Hans-CN"} << "zh-Hans";
        QTest::newRow("stored zh") << none << "zh" << QStringList{"en-US"} << "zh-Hans";
        QTest::newRow("codes are case-sensitive") << none << "EN" << QStringList{"zh-Hant-HK"} << "zh-Hant";
        // "zh-TW" counts as a tag in the system list but not as a stored code. Read as a tag it
        // would give zh-Hant; here the list's en-US decides.
        QTest::newRow("a regional code is not a code") << none << "zh-TW" << QStringList{"en-US"} << "en";
    }
    void resolution()
    {
        QFETCH(QString, environment);
        QFETCH(QString, stored);
        QFETCH(QStringList, system);
        QFETCH(QString, expected);
        // init() has already unset the variable, so a null row needs no action.
        if (!environment.isNull())
            qputenv("ZENDRA_LANGUAGE", environment.toUtf8());
        store(stored);
        systemList = system;
        QCOMPARE(Language::effective(), expected);
        // The preference is the stored text as it stands, even an unknown one such as "EN", and
        // the environment has no effect on it. Only a missing key reads as "system".
        QCOMPARE(Language::preference(), stored.isNull() ? QStringLiteral("system") : stored);
    }

    void installEnglish()
    {
        qputenv("ZENDRA_LANGUAGE", "en");
        QVERIFY(Language::install(*qApp, translator));
        // A default-constructed QLocale is the application's default locale, so this shows that
        // install() sets that too.
        QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
        QCOMPARE(title(), QStringLiteral("Sign in (test)"));
        QCOMPARE(qtCancel(), QStringLiteral("Cancel"));
    }

    void installSimplifiedRemovesBoth()
    {
        // Traditional Chinese goes in first so that the second install has both a program catalog
        // and a Qt catalog to replace.
        qputenv("ZENDRA_LANGUAGE", "zh-Hant");
        QVERIFY(Language::install(*qApp, translator));
        QCOMPARE(title(), QStringLiteral("登入（測試）"));
        QCOMPARE(qtCancel(), QStringLiteral("取消（繁體測試）"));

        qputenv("ZENDRA_LANGUAGE", "zh-Hans");
        QVERIFY(Language::install(*qApp, translator));
        QCOMPARE(QLocale().name(), QStringLiteral("zh_CN"));
        // A Traditional catalog left behind would still answer here with its own title.
        QCOMPARE(title(), QString::fromUtf8(kTitle));
        QCOMPARE(qtCancel(), QStringLiteral("取消（简体测试）"));
        QCOMPARE(qtTranslators(), 1);
    }

    // Each switch removes what the last one installed, and creates no second Qt translator.
    void switchingKeepsOneOfEach()
    {
        struct Step {
            const char* code;
            const char* title;
            const char* cancel;
            const char* locale;
        };
        // English is reached from different starting points, so leftovers of either Chinese
        // variant would show. The last step resolves "system" through the de-DE list from init()
        // and so ends in English.
        const Step steps[] = {{"en", "Sign in (test)", "Cancel", "en_US"},
                              {"zh-Hant", "登入（測試）", "取消（繁體測試）", "zh_TW"},
                              {"en", "Sign in (test)", "Cancel", "en_US"},
                              {"zh-Hans", kTitle, "取消（简体测试）", "zh_CN"},
                              {"system", "Sign in (test)", "Cancel", "en_US"}};
        QVERIFY(Language::install(*qApp, translator));
        for (const Step& step : steps) {
            // No install() follows, so setPreference() itself has to switch the running program.
            QVERIFY2(Language::setPreference(QString::fromLatin1(step.code)), step.code);
            QCOMPARE(Language::preference(), QString::fromLatin1(step.code));
            QCOMPARE(title(), QString::fromUtf8(step.title));
            QCOMPARE(qtCancel(), QString::fromUtf8(step.cancel));
            QCOMPARE(QLocale().name(), QString::fromLatin1(step.locale));
            QCOMPARE(qtTranslators(), 1);
        }
        // Reads the file by its path instead of asking Language, which proves that the choice
        // reached the disk and that "system" is stored as a word.
        QSettings settings(settingsFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("interface/language")).toString(), QStringLiteral("system"));
    }

    void refusedCodes_data()
    {
        QTest::addColumn<QString>("code");
        // Reading accepts "zh" as Simplified Chinese, as the resolution rows show, but it cannot
        // be chosen anew.
        QTest::newRow("zh") << "zh";
        QTest::newRow("capitals") << "EN";
        QTest::newRow("regional tag") << "zh-TW";
        QTest::newRow("empty") << "";
    }
    void refusedCodes()
    {
        QFETCH(QString, code);
        // A known earlier choice, so that a refused code which still overwrote it would be
        // noticed.
        store(QStringLiteral("zh-Hant"));
        QVERIFY(!Language::setPreference(code));
        QCOMPARE(Language::preference(), QStringLiteral("zh-Hant"));
    }

    // The environment picks the language; the choice is still stored for when it is gone.
    void environmentOutranksANewChoice()
    {
        qputenv("ZENDRA_LANGUAGE", "zh-Hant");
        QVERIFY(Language::setPreference(QStringLiteral("en")));
        QCOMPARE(Language::preference(), QStringLiteral("en"));
        QCOMPARE(Language::effective(), QStringLiteral("zh-Hant"));
        QCOMPARE(title(), QStringLiteral("登入（測試）"));
    }

    // The program's own file cannot be written (a folder stands in its place, which stops root as
    // well); the organisation-wide file still supplies the old choice.
    void unwritableSettingsKeepTheOldChoice()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            // The inner block ends this object's life, and its destructor writes the file before
            // the preference is read.
            QSettings organisation(dir.path() + QStringLiteral("/Zendra.conf"), QSettings::IniFormat);
            organisation.setValue(QStringLiteral("interface/language"), QStringLiteral("zh-Hant"));
        }
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Zendra/Zendra.conf")));
        pointSettingsAt(dir.path());
        QCOMPARE(Language::preference(), QStringLiteral("zh-Hant"));
        // Puts the Traditional texts in place, so the checks after the failed change can tell
        // whether they stayed.
        QVERIFY(Language::install(*qApp, translator));

        QVERIFY(!Language::setPreference(QStringLiteral("en")));
        QCOMPARE(Language::preference(), QStringLiteral("zh-Hant"));
        QCOMPARE(title(), QStringLiteral("登入（測試）"));
        QCOMPARE(QLocale().name(), QStringLiteral("zh_TW"));
        QCOMPARE(qtTranslators(), 1);
    }

    // These catalogs come without a source list: nothing is captured, so a switch leaves the
    // texts set in code as they are.
    void withoutASourceListNothingIsRewritten()
    {
        // Secures the premise of the test: with a source list present, the button might rightly be
        // rewritten.
        QVERIFY(!QFile::exists(QStringLiteral(":/i18n/source.ts")));
        QVERIFY(Language::install(*qApp, translator));
        QVERIFY(Language::setPreference(QStringLiteral("zh-Hans")));
        QWidget window;
        auto* button = new QPushButton(title(), &window);
        (new LiveLanguage::WindowText(window))->capture(window);

        QVERIFY(Language::setPreference(QStringLiteral("en")));
        QCOMPARE(title(), QStringLiteral("Sign in (test)"));
        // Gives a rewrite put off to a later event the chance to happen, so that the check below
        // does not pass merely by being early.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(button->text(), QString::fromUtf8(kTitle));
    }
};

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
