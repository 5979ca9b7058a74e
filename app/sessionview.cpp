#include "app/mainwindow.h"

#include "core/chatclient.h"

#include <QStackedWidget>

// Until the session view lands: the page by the own uid.
void MainWindow::updateSession()
{
    pages->setCurrentIndex(client->uid().isEmpty() ? 0 : 1);
    sessionUid = client->uid();
}
