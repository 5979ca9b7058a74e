#include "core/chatclient.h"

// What the screens read of the contact lists. Friends and requests stay hidden until this
// session's contacts reply is stored; the blocked list must filter from the first moment.

QJsonArray ChatClient::blocked() const
{
    return m_store.value(QStringLiteral("blocked")).toArray();
}

QJsonArray ChatClient::friends() const
{
    return m_contactsLoaded ? m_store.value(QStringLiteral("friends")).toArray() : QJsonArray();
}

QJsonArray ChatClient::requests() const
{
    return m_contactsLoaded ? friendRequestsWithNotes(m_store.value(QStringLiteral("requests")).toArray())
                            : QJsonArray();
}
