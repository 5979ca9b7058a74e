#include "core/chatclient_p.h"
#include "core/jsonnumber.h"
#include "messaging/visibleindex.h"

#include <QJsonValue>

// Per-conversation settings under store "options", keyed "p:" + peer (the own uid for the
// self-chat) or "g:" + group id. Every write goes through one validating setter; the read
// position moves only through markConversationRead, and only forward.

namespace {

constexpr qint64 maxDraftBytes = 32768;
constexpr qint64 maxExpireSeconds = 2592000; // 30 days

QString optionKey(bool group, const QString& id)
{
    return (group ? QStringLiteral("g:") : QStringLiteral("p:")) + id;
}

// A JSON number with a whole value; -1 for anything else (every caller refuses negatives).
qint64 wholeNumber(const QJsonValue& value)
{
    return JsonNumber::whole(value, -1);
}

// The stored value in a normal form, or undefined when `key` refuses `value`.
QJsonValue validated(const QString& key, const QJsonValue& value)
{
    if (key == QLatin1String("draft")) {
        if (value.isString() && value.toString().toUtf8().size() <= maxDraftBytes)
            return value;
    } else if (key == QLatin1String("expireSeconds")) {
        const qint64 n = wholeNumber(value);
        if (n >= 0 && n <= maxExpireSeconds)
            return n;
    } else if (key == QLatin1String("readThrough")) {
        const qint64 n = wholeNumber(value);
        if (n >= 0)
            return n;
    } else if (key == QLatin1String("pinned") || key == QLatin1String("muted") || key == QLatin1String("mentionsOnly")
               || key == QLatin1String("readReceipts") || key == QLatin1String("typing")
               || key == QLatin1String("manualUnread") || key == QLatin1String("show")) {
        if (value.isBool())
            return value;
    }
    return QJsonValue(QJsonValue::Undefined);
}

}

QJsonObject ChatClient::conversationOptions(bool group, QString id) const
{
    return d->m_store.value(QStringLiteral("options")).toObject().value(optionKey(group, id)).toObject();
}

bool ChatClient::setConversationOption(bool group, QString id, QString key, QJsonValue value)
{
    if (d->m_uid.isEmpty() || id.isEmpty())
        return false;
    const QJsonValue stored = validated(key, value);
    if (stored.isUndefined())
        return false;

    QJsonObject store = d->m_store;
    QJsonObject options = store.value(QStringLiteral("options")).toObject();
    QJsonObject record = options.value(optionKey(group, id)).toObject();
    if (record.value(key) == stored)
        return true;
    record.insert(key, stored);
    options.insert(optionKey(group, id), record);
    store.insert(QStringLiteral("options"), options);
    if (!commit(store))
        return false;

    // The server's push filter is built from the committed options.
    if (key == QLatin1String("muted") || key == QLatin1String("mentionsOnly"))
        updatePushSettings();
    return true;
}

void ChatClient::markConversationUnread(bool group, QString id)
{
    setConversationOption(group, id, QStringLiteral("manualUnread"), true);
}

void ChatClient::markConversationRead(bool group, QString id)
{
    if (d->m_uid.isEmpty() || id.isEmpty())
        return;

    const QJsonObject record = conversationOptions(group, id);
    const qint64 storedThrough = JsonNumber::whole(record.value(QStringLiteral("readThrough")), 0);
    const qint64 storedArrival = JsonNumber::whole(record.value(QStringLiteral("readArrival")), 0);
    qint64 through = storedThrough;
    qint64 arrival = storedArrival;
    // Only what the user can see counts as read: blocked, expired and reaction records are not rows.
    if (const VisibleIndex* index = d->visibleIndex(group)) {
        index->forEachShown(id, [&](const QJsonObject& row) {
            through = qMax(through, JsonNumber::whole(row.value(QStringLiteral("seq")), 0));
            arrival = qMax(arrival, JsonNumber::whole(row.value(QStringLiteral("arrival")), 0));
        });
    }
    if (through == storedThrough && arrival == storedArrival
        && !record.value(QStringLiteral("manualUnread")).toBool())
        return;

    QJsonObject updated = record;
    updated.insert(QStringLiteral("readArrival"), arrival);
    updated.insert(QStringLiteral("readThrough"), through);
    updated.insert(QStringLiteral("manualUnread"), false);
    QJsonObject store = d->m_store;
    QJsonObject options = store.value(QStringLiteral("options")).toObject();
    options.insert(optionKey(group, id), updated);
    store.insert(QStringLiteral("options"), options);
    commit(store);
}
