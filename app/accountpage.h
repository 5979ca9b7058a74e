#pragma once

#include <QString>
#include <QWidget>

class ChatClient;
class QLabel;

// The sign-in page. A placeholder with a status line until the sign-in forms land; it points the
// client at the server named by the environment.
class AccountPage : public QWidget {
    Q_OBJECT
public:
    AccountPage(ChatClient& client, QWidget* parent);
    // Shows a failure on the page and enables its form again.
    void showError(const QString& reason);
    // The endpoint text of the server the page signs in to ("host:port").
    QString destination() const;
    // The session ended: drop staged credentials and reset the form.
    void signedOut();

private:
    ChatClient& m_client;
    QLabel* m_status;
};
