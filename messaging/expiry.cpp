#include "core/chatclient.h"

// Disappearing-message expiry arrives with history search and expiry.
void ChatClient::expireMessages() {}
