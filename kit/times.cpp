/*
 * Formats with the locale's short pattern after turning each unquoted run of B into one AP, so
 * "Bh:mm" becomes "APh:mm".
 */
#include "kit/times.h"

namespace Kit {

QString shortDateTime(const QDateTime& when, const QLocale& locale)
{
    const QString pattern = locale.dateTimeFormat(QLocale::ShortFormat);
    QString format;
    format.reserve(pattern.size() + 2);
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A doubled quote flips the state twice and so leaves it unchanged.
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u'B') {
            format += c;
            continue;
        }
        while (i + 1 < pattern.size() && pattern.at(i + 1) == u'B')
            ++i;
        format += QStringLiteral("AP");
    }
    return locale.toString(when, format);
}

}
