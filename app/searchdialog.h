#pragma once

class ChatClient;
class QMainWindow;

// The modal history search dialog; favorites opens it on the bookmarked messages.
void searchDialog(QMainWindow& window, ChatClient& client, bool favorites);
