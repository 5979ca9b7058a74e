#pragma once

#include <QObject>
#include <QString>

class ChatClient;
class QMainWindow;

// Keeps the login-authorization card in step with the account's login requests. Other code finds
// it among the window's children by its type.
class AuthorizationController : public QObject {
    Q_OBJECT
public:
    AuthorizationController(ChatClient& client, QMainWindow& window);
    void showRequests();
    // Signed out: presents this device's own pending, unexpired login (any id when empty).
    bool reopen(const QString& requestId);

private:
    ChatClient& m_client;
};
