#include "core/chatclient.h"

// No transfers run and no relay is served: the poll tick relies only on a prompt return.
void ChatClient::pollMedia() {}
void ChatClient::pumpTransfers() {}
void ChatClient::retryTransfer(QString) {}
