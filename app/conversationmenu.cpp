#include "app/conversationmenu.h"

QString conversationLabel(const QJsonObject&, QString name)
{
    return name;
}

void installConversations(QMainWindow&, ChatClient&, std::function<QString()>, std::function<void()>) {}
