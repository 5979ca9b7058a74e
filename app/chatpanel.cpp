#include "app/mainwindow.h"

#include "app/mainwindowform.h"

#include <QJsonObject>

QString contactLabel(const QJsonObject& row)
{
    return row.value(QStringLiteral("uid")).toString();
}

QString MainWindow::selectedUid() const
{
    const QListWidgetItem* item = ui->friendList->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// The chat panel's rules arrive with the chat panel; until then the window shows no conversation.
void MainWindow::updateConversation() {}
void MainWindow::sendMessage() {}
void MainWindow::updateSendButton() {}
void MainWindow::verifyKeys() {}
void MainWindow::filterFriends() {}

bool MainWindow::privateChatVisible() const
{
    return false;
}
