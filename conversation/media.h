#pragma once

#include <QString>

#include <functional>

class ChatClient;
class QMainWindow;
class QToolButton;
class QWidget;

// Attachments of a chat window. `target` names the conversation to send to, at use time.
namespace Media {
void installMenu(QToolButton& button, ChatClient& client, bool group, std::function<QString()> target);
void installDrops(QWidget& root, ChatClient& client, bool group, std::function<QString()> target);
}

// The chat-history menu (export and import viewer) of a main window.
void installHistoryMenu(QMainWindow& window, ChatClient& client);
