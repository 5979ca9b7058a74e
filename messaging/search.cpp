/*
 * Serves read-only views of the visible history: a filtered search over private and then group
 * rows, and one page of a single conversation. Both build new arrays from copies of the rows, so
 * the members a search adds do not reach the store.
 */
#include "core/chatclient_p.h"
#include "core/jsonnumber.h"
#include "messaging/history.h"
#include "messaging/records.h"

// Both readers work on the visible history, so blocked accounts, expired rows and internal
// members never reach a search result or a page.

namespace {

QString text(const QJsonObject& row, const char* key)
{
    return row.value(QLatin1String(key)).toString();
}

bool typeMatches(const QString& wanted, const QJsonObject& row)
{
    if (wanted.isEmpty())
        return true;
    // A row without a type counts as text. Asking for image also returns gif rows, but asking for
    // gif does not return images.
    const QString type = row.contains(QStringLiteral("type")) ? text(row, "type") : QStringLiteral("text");
    return type == wanted || (wanted == QLatin1String("image") && type == QLatin1String("gif"));
}

}

QJsonArray ChatClient::searchHistory(QString query, qint64 from, qint64 to, bool favoritesOnly, QString type) const
{
    QJsonArray out;
    for (const bool group : {false, true}) {
        for (const QJsonValue& value : visibleHistory(group)) {
            QJsonObject row = value.toObject();
            const qint64 created = JsonNumber::whole(row.value(QStringLiteral("created")), 0);
            if (Records::withdrawn(row))
                continue;
            if (!query.isEmpty() && !text(row, "text").contains(query, Qt::CaseInsensitive))
                continue;
            // Both bounds are inclusive and 0 leaves a side open. A row without "created" counts
            // as 0, so a positive `from` drops it.
            if ((from != 0 && created < from) || (to != 0 && created > to))
                continue;
            if (favoritesOnly && !row.value(QStringLiteral("favorite")).toBool())
                continue;
            if (!typeMatches(type, row))
                continue;
            row.insert(QStringLiteral("group"), group);
            row.insert(QStringLiteral("scope"), History::scopeOf(group, row, d->m_uid));
            out.append(row);
        }
    }
    return out;
}

QJsonArray ChatClient::historyPage(bool group, QString scope, int limit, qint64 beforeSeq) const
{
    limit = qBound(1, limit, 500);
    const QJsonArray rows = conversationHistory(group, scope);
    QJsonArray newestFirst;
    for (qsizetype i = rows.size() - 1; i >= 0 && newestFirst.size() < limit; --i) {
        const QJsonObject row = rows.at(i).toObject();
        if (beforeSeq != 0) {
            const qint64 seq = JsonNumber::whole(row.value(QStringLiteral("seq")), 0);
            // Rows without a seq, such as pending ones, show only when beforeSeq is 0. With seqs
            // 4, 5, 6, 7, limit 2 and beforeSeq 6, the walk skips 7 and 6, takes 5 and 4, and the
            // page is 4, 5.
            if (seq <= 0 || seq >= beforeSeq)
                continue;
        }
        newestFirst.append(row);
    }
    QJsonArray out;
    for (qsizetype i = newestFirst.size() - 1; i >= 0; --i)
        out.append(newestFirst.at(i));
    return out;
}
