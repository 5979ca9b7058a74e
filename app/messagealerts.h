#pragma once

#include <QObject>
#include <QString>

// The bridge from the main window's view of new messages to system notifications and the
// launcher badge, and from a click on a notification back to its conversation. A child of the
// application object named "messageAlerts"; it holds the signed-in account's alert state and
// leaves the platform to SystemAlerts.
class MessageAlerts : public QObject {
    Q_OBJECT
public:
    explicit MessageAlerts(QObject* parent);
    ~MessageAlerts() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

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

private:
    bool m_refreshPending = false;
    QString m_account;
    QString m_conversation;
    bool m_group = false;
    QString m_ticket; // of the latest notification; empty once it was used or withdrawn
    bool m_enabled = false;
    int m_unread = 0;
};

// Entry points for platform code outside the object tree, safe on any thread: the work is queued
// to the application's thread and reaches its "messageAlerts" child, if there is one.
void activateMessageAlert(const QString& ticket);
void registeredMessagePushToken(const QString& provider, const QString& token, const QString& environment);
void deniedMessagePushAccess();

class MainWindow;
class QApplication;

// The connections between the main window and the bridge, exactly as the program makes them.
void connectMessageAlerts(QApplication& app, MainWindow& window, MessageAlerts& alerts);
