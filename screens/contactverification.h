#pragma once

class ChatClient;
class QWidget;

// The modal dialog in which the user trusts a contact's device once its key matches what the
// contact's own device shows; it also shows this device's code for the contact. Returns when it
// closes.
void verifyContactDevices(ChatClient& client, QWidget* parent);
