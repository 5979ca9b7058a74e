#include "core/chatclient.h"

// The reaction and favorite fold arrives with reactions; until then reaction records are only
// kept out of the visible rows.
QJsonArray ChatClient::summarizeReactions(QJsonArray rows, bool) const
{
    QJsonArray out;
    for (const QJsonValue& row : rows)
        if (row.toObject().value(QStringLiteral("kind")).toString() != QLatin1String("reaction"))
            out.append(row);
    return out;
}
