#include "core/chatclient_p.h"

// What the screens read of the contact lists. Friends and requests stay hidden until this
// session's contacts reply is stored; the blocked list must filter from the first moment.

QJsonArray ChatClient::blocked() const
{
    return d->m_store.value(QStringLiteral("blocked")).toArray();
}

QJsonArray ChatClient::friends() const
{
    return d->m_contactsLoaded ? d->m_store.value(QStringLiteral("friends")).toArray() : QJsonArray();
}

QJsonArray ChatClient::requests() const
{
    return d->m_contactsLoaded ? friendRequestsWithNotes(d->m_store.value(QStringLiteral("requests")).toArray())
                            : QJsonArray();
}
