#include "core/chatclient.h"

// Message requests from strangers arrive with their feature.
void ChatClient::expireStrangers() {}

void ChatClient::refreshStrangers() {}
