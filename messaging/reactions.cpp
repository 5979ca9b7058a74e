#include "core/chatclient_p.h"
#include "messaging/history.h"
#include "messaging/records.h"

// A reaction travels as a message of its own through the ordinary queues and is folded, on every
// device alike, into the message it names (messaging/visibleindex.cpp). Favorites never leave the
// device.

namespace {

QString text(const QJsonObject& row, const char* key)
{
    return row.value(QLatin1String(key)).toString();
}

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

    QJsonObject store = d->m_store;
    QJsonObject favorites = store.value(QStringLiteral("favorites")).toObject();
    const QString key = Records::favoriteKey(group, from, id);
    if (on)
        favorites.insert(key, true);
    else
        favorites.remove(key);
    store.insert(QStringLiteral("favorites"), favorites);
    commit(store);
}

bool ChatClient::retryMessage(bool group, QString id)
{
    const QJsonObject failed = visibleMessage(group, d->m_uid, id);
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
    const QString target = History::scopeOf(group, failed, d->m_uid);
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
