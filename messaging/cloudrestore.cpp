#include "core/chatclient.h"

// Restoring and granting the cloud text archive arrives with its feature.
void ChatClient::syncCloudText(bool) {}
void ChatClient::grantCloudText() {}
