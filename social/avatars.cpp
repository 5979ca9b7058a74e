#include "core/chatclient.h"

// No avatars are exchanged between devices: the poll tick finds nothing to fetch.
void ChatClient::pollAvatars() {}
