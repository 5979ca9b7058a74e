#pragma once

#include <QJsonObject>
#include <QString>

// A reply that another request may still change shortly, because it brings what this one asks
// for (a relay chunk the sender has not put yet). The server runs the op again every few
// milliseconds for up to `ms`, and answers the reply as it stands when nothing came by then: one
// connection that waits instead of many that ask.
namespace Waiting {

inline const QString kMark = QStringLiteral("\u0001waitMs"); // never a member on the wire

inline QJsonObject reply(QJsonObject reply, int ms)
{
    if (ms > 0)
        reply.insert(kMark, ms);
    return reply;
}

// The wait a reply asks for, 0 for none; the mark is taken off.
inline int take(QJsonObject& reply)
{
    const int ms = reply.value(kMark).toInt();
    reply.remove(kMark);
    return ms;
}

} // namespace Waiting
