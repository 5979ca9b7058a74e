#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The limits of the wire, the same numbers the client holds.
namespace Protocol {
inline constexpr qsizetype kLargestPlainRequest = 98304;  // bytes, the newline included
inline constexpr qsizetype kFramedLimit = 17825793;       // a framed request must stay below this
inline constexpr qsizetype kLargestReply = 2097152;       // the client refuses a longer reply line
inline constexpr char kFrameMagic[] = "ZD1-ENVELOPE ";

// The operations whose request may exceed a plain line.
inline bool mayFrame(const QString& op)
{
    return op == QLatin1String("group_send") || op == QLatin1String("send") || op == QLatin1String("stranger_send")
        || op == QLatin1String("request") || op == QLatin1String("report") || op == QLatin1String("blob_put")
        || op == QLatin1String("relay_put");
}
}
