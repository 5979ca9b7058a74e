#include "core/chatclient.h"

// The device-to-device avatar exchange arrives with the profiles feature.
void ChatClient::pollAvatars() {}
