#include "core/chatclient_p.h"
#include "core/clock.h"
#include "messaging/history.h"
#include "messaging/records.h"
#include "messaging/visibleindex.h"

// Screens and message operations read the history only through here: blocked and expired
// records are left out, internal members stripped, attachments reduced to what display code may
// see, and quote texts taken from the quoted messages as they stand now. The index behind it
// follows the store on every read, so every commit shows at once.

const VisibleIndex* ChatClient::Private::visibleIndex(bool group) const
{
    // Until the withdrawal log has been read this session, a message withdrawn while this device
    // was away could still be shown; so nothing is.
    if (!q->historyReady() || (group && !m_groupsLoaded))
        return nullptr;
    std::unique_ptr<VisibleIndex>& index = m_visibleIndex[group ? 1 : 0];
    if (!index)
        index = std::make_unique<VisibleIndex>();
    VisibleIndex::Context context;
    context.group = group;
    context.ownUid = m_uid;
    context.blocked = q->blocked();
    context.favorites = m_store.value(QStringLiteral("favorites")).toObject();
    context.now = Clock::nowSeconds();
    const QJsonArray stored = m_store.value(Records::listKey(group)).toArray();
    // The last commit compared this list with the one before it already.
    StoreJson::ArrayEdit committed;
    if (m_storeJson.arrayEdit(Records::listKey(group), committed) && StoreJson::identical(committed.after, stored)) {
        const VisibleIndex::Edit edit{committed.before, committed.head, committed.tail};
        index->update(stored, context, &edit);
    } else {
        index->update(stored, context);
    }
    return index.get();
}

QJsonArray ChatClient::visibleHistory(bool group) const
{
    const VisibleIndex* index = d->visibleIndex(group);
    return index ? index->rows() : QJsonArray();
}

QJsonArray ChatClient::messages() const
{
    return visibleHistory(false);
}

QJsonArray ChatClient::groupMessages() const
{
    return visibleHistory(true);
}

QJsonArray ChatClient::conversationHistory(bool group, const QString& conversation) const
{
    const VisibleIndex* index = d->visibleIndex(group);
    return index ? index->conversation(conversation) : QJsonArray();
}

QJsonObject ChatClient::visibleMessage(bool group, const QString& from, const QString& id, const QString& conversation) const
{
    const VisibleIndex* index = d->visibleIndex(group);
    return index ? index->find(from, id, conversation) : QJsonObject();
}

bool ChatClient::attachQuote(QJsonObject& message, bool group, const QString& quoteFrom, const QString& quoteId)
{
    if (quoteFrom.isEmpty() && quoteId.isEmpty())
        return true;

    // Only what the user can see may be quoted; the text itself never travels, each receiver
    // fills it in from its own history.
    const QString conversation = History::scopeOf(group, message, d->m_uid);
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

bool ChatClient::historyReady() const { return d->m_contactsLoaded && d->m_recallsLoaded; }
