/*
 * Hands both objects on to Records::stampArrival and does nothing else.
 */
#include "core/chatclient_p.h"

#include "messaging/records.h"

void ChatClient::stampArrival(QJsonObject& store, QJsonObject& message)
{
    Records::stampArrival(store, message);
}
