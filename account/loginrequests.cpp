#include "core/chatclient.h"

// Login requests come from the device list; both arrive with the device features.
void ChatClient::refreshLoginRequests() {}

QJsonArray ChatClient::loginRequests() const
{
    return {};
}
