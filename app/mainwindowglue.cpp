#include "app/mainwindow.h"

#include "core/chatclient.h"

// The friend, blocking, message-request and group screens and the notification glue arrive with
// their own feature; the window's buttons reach these until then.
void MainWindow::addFriend() {}
void MainWindow::showContacts(bool) {}
void MainWindow::showStrangers() {}

bool MainWindow::showGroups(const QString&)
{
    return false;
}

void MainWindow::setNotificationPreferences(bool, bool) {}

bool MainWindow::openNotifiedConversation(QString, bool, QString)
{
    return false;
}

void MainWindow::registerPushToken(QString, QString, QString, QString) {}
void MainWindow::unregisterPushToken() {}

bool MainWindow::event(QEvent* event)
{
    return QMainWindow::event(event);
}
