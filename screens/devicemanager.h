#pragma once

class ChatClient;
class QWidget;

// The modal dialog of the own account's devices: approve a waiting device by its key or its
// pairing link, revoke one, or go on to the login-request inbox. Returns when it closes.
void showDeviceManager(ChatClient& client, QWidget* parent);
