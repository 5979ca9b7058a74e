#pragma once

#include <QObject>
#include <QString>

// The bridge from the main window's view of new messages to system notifications. A child of the
// application object named "messageAlerts".
class MessageAlerts : public QObject {
    Q_OBJECT
public:
    explicit MessageAlerts(QObject* parent);

public Q_SLOTS:
    void changeAccount(const QString& account);
    void setEnabled(bool enabled);
    void setUnread(int total);
    void received(const QString& account, bool group, const QString& conversation, int unread);
    void activate(const QString& ticket);
    void refreshPermission();
    void deliverPushToken(const QString& provider, const QString& token, const QString& environment);

Q_SIGNALS:
    void conversationRequested(QString account, bool group, QString conversation);
    void pushTokenAvailable(QString platform, QString provider, QString token, QString environment);
    void pushAccessDenied();
};

class MainWindow;
class QApplication;

// The connections between the main window and the bridge, exactly as the program makes them.
void connectMessageAlerts(QApplication& app, MainWindow& window, MessageAlerts& alerts);
