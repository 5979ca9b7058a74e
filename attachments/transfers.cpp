#include "core/chatclient.h"

// The transfer engine and the live relay arrive with the attachments feature; the poll tick
// relies only on a prompt return.
void ChatClient::pollMedia() {}
void ChatClient::pumpTransfers() {}
void ChatClient::retryTransfer(QString) {}
