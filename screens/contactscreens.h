#pragma once

#include <QString>

class ChatClient;
class QMainWindow;
class QWidget;

// The account menu; it gives the navigation button "accountMark" its function.
void installAccountMenu(ChatClient& client, QMainWindow& window);
