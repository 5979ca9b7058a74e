#include "app/messagealerts.h"

#include "app/mainwindow.h"

#include <QApplication>

// System notifications arrive with their own feature; the bridge accepts everything meanwhile.
MessageAlerts::MessageAlerts(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("messageAlerts"));
}

void MessageAlerts::changeAccount(const QString&) {}
void MessageAlerts::setEnabled(bool) {}
void MessageAlerts::setUnread(int) {}
void MessageAlerts::received(const QString&, bool, const QString&, int) {}
void MessageAlerts::activate(const QString&) {}
void MessageAlerts::refreshPermission() {}
void MessageAlerts::deliverPushToken(const QString&, const QString&, const QString&) {}

void connectMessageAlerts(QApplication& app, MainWindow& window, MessageAlerts& alerts)
{
    QObject::connect(&window, &MainWindow::notificationAccountChanged, &alerts, &MessageAlerts::changeAccount);
    QObject::connect(&window, &MainWindow::notificationPreferencesChanged, &alerts, &MessageAlerts::setEnabled);
    QObject::connect(&window, &MainWindow::unreadCountChanged, &alerts, &MessageAlerts::setUnread);
    QObject::connect(&window, &MainWindow::messageNotificationRequested, &alerts, &MessageAlerts::received);
    QObject::connect(&alerts, &MessageAlerts::conversationRequested, &window, &MainWindow::openNotifiedConversation);
    QObject::connect(&alerts, &MessageAlerts::pushTokenAvailable, &window, &MainWindow::registerPushToken);
    QObject::connect(&alerts, &MessageAlerts::pushAccessDenied, &window, &MainWindow::unregisterPushToken);
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &alerts, [&alerts](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            alerts.refreshPermission();
    });
}
