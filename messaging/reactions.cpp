#include "core/chatclient.h"
#include "messaging/history.h"
#include "messaging/records.h"

#include <QHash>
#include <QMap>
#include <QSet>

// A reaction travels as a message of its own through the ordinary queues and is folded here, on
// every device alike, into the message it names. Favorites never leave the device.

namespace {

QString text(const QJsonObject& row, const char* key)
{
    return row.value(QLatin1String(key)).toString();
}

bool isReaction(const QJsonObject& row)
{
    return text(row, "kind") == QLatin1String("reaction");
}

// The conversation is part of the key: the same sender and id in another conversation is
// another message.
QString targetKey(const QString& conversation, const QString& from, const QString& id)
{
    return conversation + u':' + from + u':' + id;
}

// The conversation is not part of a favorite's key; a group message and a private one with the
// same sender and id still differ by the prefix.
QString favoriteKey(bool group, const QString& from, const QString& id)
{
    return (group ? QStringLiteral("g:") : QStringLiteral("p:")) + from + u':' + id;
}

}

QJsonArray ChatClient::summarizeReactions(QJsonArray rows, bool group) const
{
    // Later records of the same sender and emoji override earlier ones; a failed reaction never
    // reached anyone, so it holds nothing.
    QHash<QString, QMap<QString, QSet<QString>>> held;
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        if (!isReaction(row) || text(row, "status") == QLatin1String("failed"))
            continue;
        QSet<QString>& senders = held[targetKey(History::scopeOf(group, row, m_uid), text(row, "targetFrom"),
                                                text(row, "targetId"))][text(row, "text")];
        if (row.value(QStringLiteral("add")).toBool())
            senders.insert(text(row, "from"));
        else
            senders.remove(text(row, "from"));
    }

    const QJsonObject favorites = m_store.value(QStringLiteral("favorites")).toObject();
    QJsonArray out;
    for (const QJsonValue& value : rows) {
        QJsonObject row = value.toObject();
        if (isReaction(row))
            continue;
        if (Records::withdrawn(row)) {
            out.append(row);
            continue;
        }
        const auto found = held.constFind(targetKey(History::scopeOf(group, row, m_uid), text(row, "from"), text(row, "id")));
        if (found != held.constEnd()) {
            QJsonObject summary;
            for (auto it = found->cbegin(); it != found->cend(); ++it) {
                if (it.value().isEmpty())
                    continue;
                QStringList uids(it.value().cbegin(), it.value().cend());
                uids.sort(Qt::CaseSensitive);
                summary.insert(it.key(), QJsonArray::fromStringList(uids));
            }
            if (!summary.isEmpty())
                row.insert(QStringLiteral("reactions"), summary);
        }
        row.insert(QStringLiteral("favorite"), favorites.contains(favoriteKey(group, text(row, "from"), text(row, "id"))));
        out.append(row);
    }
    return out;
}

bool ChatClient::react(bool group, QString conversation, QString targetFrom, QString targetId, QString emoji, bool add)
{
    if (emoji.trimmed().isEmpty() || emoji.toUtf8().size() > 32)
        return false;

    const QJsonObject target = visibleMessage(group, targetFrom, targetId, conversation);
    if (target.isEmpty() || Records::withdrawn(target))
        return false;

    const QJsonObject extra{{QStringLiteral("kind"), QStringLiteral("reaction")},
                            {QStringLiteral("add"), add},
                            {QStringLiteral("targetFrom"), targetFrom},
                            {QStringLiteral("targetId"), targetId}};
    // The emoji goes out as given; the queues apply their own checks and report their refusals.
    if (group)
        return queueGroup(conversation, emoji, QString(), QString(), {}, extra);
    return queuePrivate(conversation, emoji, QString(), QString(), extra);
}

void ChatClient::favoriteMessage(bool group, QString from, QString id, bool on)
{
    const QJsonObject target = visibleMessage(group, from, id);
    if (target.isEmpty() || Records::withdrawn(target))
        return;

    QJsonObject store = m_store;
    QJsonObject favorites = store.value(QStringLiteral("favorites")).toObject();
    const QString key = favoriteKey(group, from, id);
    if (on)
        favorites.insert(key, true);
    else
        favorites.remove(key);
    store.insert(QStringLiteral("favorites"), favorites);
    commit(store);
}

bool ChatClient::retryMessage(bool group, QString id)
{
    const QJsonObject failed = visibleMessage(group, m_uid, id);
    if (failed.isEmpty() || Records::status(failed) != Records::Status::Failed)
        return false;

    // An attachment message keeps its record; only its transfer starts over.
    const auto attachment = failed.constFind(QStringLiteral("attachment"));
    if (attachment != failed.constEnd()) {
        retryTransfer(attachment.value().toObject().value(QStringLiteral("blob")).toString());
        return true;
    }

    // A text comes back as a new message; the queue drops the failed record in the same commit,
    // so the conversation never shows both.
    const QString target = History::scopeOf(group, failed, m_uid);
    const QJsonObject extra{{QStringLiteral("retryOf"), id}};
    if (group) {
        QStringList mentions;
        for (const QJsonValue& uid : failed.value(QStringLiteral("mentions")).toArray())
            mentions.append(uid.toString());
        return queueGroup(target, text(failed, "text"), text(failed, "quoteFrom"), text(failed, "quoteId"), mentions,
                          extra);
    }
    return queuePrivate(target, text(failed, "text"), text(failed, "quoteFrom"), text(failed, "quoteId"), extra);
}
