#include "core/chatclient.h"

// Push registration arrives with the push feature; the poll tick relies only on a prompt return.
void ChatClient::updatePushSettings() {}
