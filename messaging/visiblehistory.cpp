#include "attachments/attachments.h"
#include "core/chatclient.h"
#include "core/clock.h"
#include "core/jsonnumber.h"
#include "messaging/history.h"
#include "messaging/records.h"

#include <QHash>
#include <QJsonDocument>
#include <QSet>

// Screens and message operations read the history only through here: blocked and expired
// records are left out, internal members stripped, attachments reduced to what display code may
// see, and quote texts taken from the quoted messages as they stand now. Nothing is cached, so
// every commit shows at once.

namespace {

QString text(const QJsonObject& row, const char* key)
{
    return row.value(QLatin1String(key)).toString();
}

QString quoteKey(const QString& conversation, const QString& from, const QString& id)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{conversation, from, id}).toJson(QJsonDocument::Compact));
}

// At most 100 UTF-16 units, never half of a surrogate pair: a cut emoji would show as a
// replacement glyph.
QString quoteText(const QString& full)
{
    constexpr qsizetype limit = 100;
    if (full.size() <= limit)
        return full;
    qsizetype end = limit;
    if (full.at(end - 1).isHighSurrogate() && full.at(end).isLowSurrogate())
        --end;
    return full.left(end);
}

bool expired(const QJsonObject& row, qint64 now)
{
    for (const char* key : {"blobExpires", "disappears"}) {
        const qint64 at = JsonNumber::whole(row.value(QLatin1String(key)), 0);
        if (at >= 1 && at <= now)
            return true;
    }
    return false;
}

}

QJsonArray ChatClient::visibleHistory(bool group) const
{
    // Until the withdrawal log has been read this session, a message withdrawn while this device
    // was away could still be shown; so nothing is.
    if (!historyReady() || (group && !m_groupsLoaded))
        return {};

    const QSet<QString> blockedUids = Records::blockedUids(blocked());

    const qint64 now = Clock::nowSeconds();
    const QJsonArray stored = m_store.value(group ? QStringLiteral("groupMessages") : QStringLiteral("messages")).toArray();
    QJsonArray rows;
    QHash<QString, QString> quotes;
    for (const QJsonValue& value : stored) {
        QJsonObject row = value.toObject();
        if (blockedUids.contains(text(row, "from")) || (!group && blockedUids.contains(text(row, "to"))))
            continue;
        if (expired(row, now))
            continue;
        if (text(row, "kind") != QLatin1String("reaction")) {
            row.remove(QStringLiteral("quoteText"));
            row.remove(QStringLiteral("authorRecovery"));
            const auto attachment = row.constFind(QStringLiteral("attachment"));
            if (attachment != row.constEnd())
                row.insert(QStringLiteral("attachment"), Attachments::display(attachment.value().toObject()));
            if (!Records::withdrawn(row))
                quotes.insert(quoteKey(History::scopeOf(group, row, m_uid), text(row, "from"), text(row, "id")),
                              quoteText(text(row, "text")));
        }
        rows.append(row);
    }

    for (qsizetype i = 0; i < rows.size(); ++i) {
        QJsonObject row = rows.at(i).toObject();
        const QString quoteId = text(row, "quoteId");
        if (quoteId.isEmpty())
            continue;
        row.insert(QStringLiteral("quoteText"),
                   quotes.value(quoteKey(History::scopeOf(group, row, m_uid), text(row, "quoteFrom"), quoteId)));
        rows.replace(i, row);
    }
    return summarizeReactions(rows, group);
}

QJsonArray ChatClient::messages() const
{
    return visibleHistory(false);
}

QJsonArray ChatClient::groupMessages() const
{
    return visibleHistory(true);
}

QJsonObject ChatClient::visibleMessage(bool group, const QString& from, const QString& id, const QString& conversation) const
{
    for (const QJsonValue& value : visibleHistory(group)) {
        const QJsonObject row = value.toObject();
        if (text(row, "from") == from && text(row, "id") == id
            && (conversation.isEmpty() || History::scopeOf(group, row, m_uid) == conversation))
            return row;
    }
    return {};
}

bool ChatClient::attachQuote(QJsonObject& message, bool group, const QString& quoteFrom, const QString& quoteId)
{
    if (quoteFrom.isEmpty() && quoteId.isEmpty())
        return true;

    // Only what the user can see may be quoted; the text itself never travels, each receiver
    // fills it in from its own history.
    const QString conversation = History::scopeOf(group, message, m_uid);
    if (!quoteFrom.isEmpty() && !quoteId.isEmpty()) {
        const QJsonObject quoted = visibleMessage(group, quoteFrom, quoteId, conversation);
        if (!quoted.isEmpty() && !Records::withdrawn(quoted)) {
            message.insert(QStringLiteral("quoteFrom"), quoteFrom);
            message.insert(QStringLiteral("quoteId"), quoteId);
            return true;
        }
    }
    report(tr("引用的消息已撤回或不可见。"));
    return false;
}
