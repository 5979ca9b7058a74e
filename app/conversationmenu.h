#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

class ChatClient;
class QMainWindow;

// The list text of one conversation row; `name` is how the calling list shows the conversation.
QString conversationLabel(const QJsonObject& row, QString name);

// The "会话" menu of the main window. `target` answers, at each use, the peer of the open private
// conversation (empty when none); `selfChat` opens the conversation with oneself.
void installConversations(QMainWindow& window, ChatClient& client, std::function<QString()> target,
                          std::function<void()> selfChat);
