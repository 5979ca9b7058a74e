#include "core/chatclient.h"

// The withdrawal log arrives with its feature; until then nothing is read.
void ChatClient::refreshRecalls() {}
