#include "core/chatclient.h"

// The cloud text archive arrives with its own feature; until then a message goes without
// archive copies.
void ChatClient::attachCloudText(QJsonObject& request, const QJsonObject& message, const QJsonArray& recipients,
                                 bool group)
{
    Q_UNUSED(request);
    Q_UNUSED(message);
    Q_UNUSED(recipients);
    Q_UNUSED(group);
}
