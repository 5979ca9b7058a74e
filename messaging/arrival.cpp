#include "core/chatclient.h"

#include "messaging/records.h"

void ChatClient::stampArrival(QJsonObject& store, QJsonObject& message)
{
    Records::stampArrival(store, message);
}
