#pragma once

#include <QString>

class ChatClient;
class QMainWindow;
class QWidget;

// The account menu; it gives the navigation button "accountMark" its function.
void installAccountMenu(ChatClient& client, QMainWindow& window);

namespace FriendCenter {
// The modal new-friends dialog; the uid the user chose to message from it, or empty.
QString requests(ChatClient& client, QWidget* parent);
// What requests() answers until the dialog exists; tests set it.
QString& requestsAnswer();
}
