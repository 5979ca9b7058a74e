#include "core/chatclient_p.h"

// "heardVoice": blob ids of the voice messages played on this account, each true. Marks are only
// ever added.

bool ChatClient::heardVoice(const QString& blob) const
{
    return d->m_store.value(QStringLiteral("heardVoice")).toObject().contains(blob);
}

void ChatClient::markVoiceHeard(const QString& blob)
{
    if (d->m_uid.isEmpty() || blob.size() != 32 || heardVoice(blob))
        return;
    QJsonObject store = d->m_store;
    QJsonObject heard = store.value(QStringLiteral("heardVoice")).toObject();
    heard.insert(blob, true);
    store.insert(QStringLiteral("heardVoice"), heard);
    commit(store);
}
