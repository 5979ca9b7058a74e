#include "core/chatclient.h"

// The contacts refresh and its cascade arrive with the contacts feature.
void ChatClient::refresh() {}
