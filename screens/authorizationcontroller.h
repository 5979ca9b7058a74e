#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class AuthorizationCard;
class ChatClient;
class QDialog;
class QLabel;
class QListWidget;
class QMainWindow;

// Keeps at most one login-authorization card in step with the login requests: signed in, the
// pending requests of the account's other devices (approver); signed out, this device's own
// pending login (waiting requester). Remembers which requests the user closed, so they are not
// pushed again, and keeps the login-request inbox. Other code finds it among the window's
// children by its type.
class AuthorizationController : public QObject {
    Q_OBJECT
public:
    AuthorizationController(ChatClient& client, QMainWindow& window);

    void synchronize();
    void present(const QJsonObject& request, bool waiting);
    // Presents the pending request with that id (the first one when empty), even when it was
    // dismissed; false when there is none.
    bool reopen(const QString& requestId);
    // The inbox, or the only pending request's card at once.
    void showRequests();
    // Closes the card without counting it as dismissed.
    void clearCard();

private:
    bool waiting() const;
    QJsonArray candidates() const;
    void ownUidMayHaveChanged();
    void pendingLoginChanged();
    void applicationStateChanged(Qt::ApplicationState state);
    void fillInbox();

    ChatClient& m_client;
    QMainWindow& m_window;
    QPointer<AuthorizationCard> m_card;
    QPointer<QDialog> m_inbox;
    QPointer<QLabel> m_inboxLabel;
    QPointer<QListWidget> m_inboxList;
    QSet<QString> m_dismissed;
    QString m_ownUid;
};
