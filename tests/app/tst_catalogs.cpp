/*
 * Tests the shipped catalogs from two sides. The tests of titles, sizes and dates switch the
 * application's language through use(), which sets an environment variable and passes the shared
 * translator to Language::install, and then compare finished strings. The catalog test ignores the
 * installed language: it reads the source texts and their contexts out of the embedded source.ts
 * and looks them up in a compiled catalog it loads itself. It gathers the faults first and fails
 * once, with the whole list.
 */
#include "app/language.h"
#include "kit/files.h"
#include "kit/times.h"

#include <QTimeZone>
#include <QtTest>

// The catalogs the program ships: every source text translated into both languages, with the
// placeholders intact.
namespace {
// Both fields hold UTF-8 bytes because QTranslator::translate() takes its context and source as
// const char pointers.
struct Text {
    QByteArray context;
    QByteArray source;
};

// Returns an empty list when the resource cannot be opened, and a shortened one when the XML is
// malformed, since atEnd() also turns true on an error. The caller's minimum count has to catch an
// empty result.
QList<Text> sourceTexts()
{
    QList<Text> texts;
    QFile file(QStringLiteral(":/i18n/source.ts"));
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    QXmlStreamReader xml(&file);
    QByteArray context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // A context name comes before its messages, so the last name read belongs to the sources
        // that follow until the next one.
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText().toUtf8();
        else if (xml.name() == QLatin1String("source"))
            texts.append({context, xml.readElementText().toUtf8()});
    }
    return texts;
}

// Sorted, so a translation may reorder its markers, but repeats stay: "%2 of %1" matches "%1 /
// %2", while "%1 %1" does not match "%1".
QStringList placeholders(const QString& text)
{
    QStringList found;
    static const QRegularExpression marker(QStringLiteral("%\\d+"));
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    found.sort();
    return found;
}

bool hasHan(const QString& text)
{
    for (const QChar c : text)
        if (c.script() == QChar::Script_Han)
            return true;
    return false;
}

// Characters that exist only in Simplified writing; a Traditional text holding one was not
// translated but copied.
const QString kSimplifiedOnly = QStringLiteral(
    "们这说设录账号码网务备联钥证读择请输认误时间发话会长没为过开关实现对应数据连删复验项载无获"
    "条处态级组显权机节阅题传报视频图语让该还将与经给线页种断试变记样见点远选闭约协议内储");
}

class TestCatalogs : public QObject {
    Q_OBJECT
private:
    // A member rather than a local of use(), because the application keeps just a pointer to an
    // installed translator and the lookups happen after use() has returned.
    QTranslator translator;

    void use(const char* language)
    {
        // Must come before install(), which is given no language as an argument.
        qputenv("ZENDRA_LANGUAGE", language);
        QVERIFY(Language::install(*qApp, translator));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Zendra"));
        QCoreApplication::setApplicationName(QStringLiteral("Zendra"));
    }

    void signInTitle_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("en") << QByteArray("en") << "Zendra · Sign in" << "Cancel";
        QTest::newRow("zh-Hant") << QByteArray("zh-Hant") << "Zendra · 登入" << "取消";
        QTest::newRow("zh-Hans") << QByteArray("zh-Hans") << "Zendra · 登录" << "取消";
    }
    void signInTitle()
    {
        QFETCH(QByteArray, language);
        QFETCH(QString, title);
        QFETCH(QString, cancel);
        use(language.constData());
        // The key is itself Simplified Chinese, and translate() returns the key when it finds no
        // entry. The en and zh-Hant titles therefore need a catalog entry, while the zh-Hans title
        // equals the key.
        QCOMPARE(QCoreApplication::translate("AccountPage", "Zendra · 登录"), title);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
    }

    // Qt's locale data names bytes "byte" in Traditional Chinese; the rows say it in the language.
    void sizeUnits_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zh-Hant bytes") << QByteArray("zh-Hant") << qint64(46) << "46 位元組";
        // 1023 is the last size below 1024 and still shows as bytes. From there on, units are
        // powers of 1024: 1536 / 1024 gives 1.50 KiB.
        QTest::newRow("zh-Hant last byte") << QByteArray("zh-Hant") << qint64(1023) << "1,023 位元組";
        QTest::newRow("zh-Hant KiB") << QByteArray("zh-Hant") << qint64(1536) << "1.50 KiB";
        QTest::newRow("zh-Hant MiB") << QByteArray("zh-Hant") << qint64(5 * 1024 * 1024) << "5.00 MiB";
        QTest::newRow("zh-Hans bytes") << QByteArray("zh-Hans") << qint64(0) << "0 字节";
        // 2500000000 / 1073741824 is about 2.328, shown as 2.33. The number does not fit a signed
        // 32-bit integer, so the row also covers large sizes.
        QTest::newRow("zh-Hans GiB") << QByteArray("zh-Hans") << qint64(2500000000) << "2.33 GiB";
        QTest::newRow("en bytes") << QByteArray("en") << qint64(46) << "46 bytes";
        QTest::newRow("en KiB") << QByteArray("en") << qint64(1024) << "1.00 KiB";
    }
    void sizeUnits()
    {
        QFETCH(QByteArray, language);
        QFETCH(qint64, bytes);
        use(language.constData());
        QTEST(Kit::dataSize(bytes), "shown");
    }

    // Taiwan's short time reads "Bh:mm", whose day period Qt prints as a letter B and a bare hour.
    void shortDateTimes_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zh-Hant afternoon") << QByteArray("zh-Hant") << QTime(14, 5) << "2026/1/1 下午2:05";
        QTest::newRow("zh-Hant morning") << QByteArray("zh-Hant") << QTime(9, 30) << "2026/1/1 上午9:30";
        QTest::newRow("zh-Hans") << QByteArray("zh-Hans") << QTime(14, 5) << "2026/1/1 14:05";
        QTest::newRow("en") << QByteArray("en") << QTime(14, 5) << "1/1/26 2:05 PM";
    }
    void shortDateTimes()
    {
        QFETCH(QByteArray, language);
        QFETCH(QTime, time);
        use(language.constData());
        QTEST(Kit::shortDateTime(QDateTime(QDate(2026, 1, 1), time, QTimeZone::utc())), "shown");
    }

    void everyTextTranslated_data()
    {
        QTest::addColumn<QString>("catalog");
        QTest::newRow("en") << ":/i18n/zendra_en.qm";
        QTest::newRow("zh-Hant") << ":/i18n/zendra_zh_Hant.qm";
    }
    void everyTextTranslated()
    {
        QFETCH(QString, catalog);
        // Asked directly, a QTranslator returns an empty string for an absent entry.
        // QCoreApplication::translate() would return the source instead and hide the gap.
        QTranslator compiled;
        QVERIFY(compiled.load(catalog));
        const QList<Text> texts = sourceTexts();
        // Without this, an unreadable source list would pass, because the loop below would have
        // nothing to check.
        QVERIFY(texts.size() > 100);
        const bool english = catalog.contains(QLatin1String("_en"));
        QStringList faults;
        for (const Text& text : texts) {
            const QString source = QString::fromUtf8(text.source);
            const QString translated = compiled.translate(text.context.constData(), text.source.constData());
            const QString where = QString::fromUtf8(text.context) + QStringLiteral(": ") + source;
            if (translated.isEmpty()) {
                faults.append(QStringLiteral("missing ") + where);
                continue;
            }
            if (placeholders(translated) != placeholders(source))
                faults.append(QStringLiteral("placeholders differ ") + where);
            if (english && hasHan(translated))
                faults.append(QStringLiteral("Chinese in English ") + where);
            if (!english)
                for (const QChar c : translated)
                    if (kSimplifiedOnly.contains(c)) {
                        // arg() is applied before the source is appended, so a %1 inside the
                        // source text is not taken for the marker.
                        faults.append(QStringLiteral("simplified %1 in ").arg(c) + where);
                        // One fault per text is enough; the character named is the first that
                        // matched.
                        break;
                    }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestCatalogs)
#include "tst_catalogs.moc"
