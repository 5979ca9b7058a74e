#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Times as the screens present them.
namespace Kit {

// A date and time in the locale's short form. Qt reads CLDR's day-period letter ("B", as in
// Taiwan's "Bh:mm") as literal text, which leaves a 12-hour time without 上午 or 下午; it is shown
// as the AM/PM marker instead, so the time stays unambiguous.
QString shortDateTime(const QDateTime& when, const QLocale& locale = QLocale());

}
