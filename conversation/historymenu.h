#pragma once

class ChatClient;
class QMainWindow;

// The chat-history menu of a main window: exports the visible text messages into a sealed file
// under a key shown once, and opens such a file read-only, signed in or not.
void installHistoryMenu(QMainWindow& window, ChatClient& client);
