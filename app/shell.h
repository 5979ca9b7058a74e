#pragma once

#include <QMainWindow>

class ChatClient;

// The main window until the application shell lands: titled "Zendra", owning the one client.
class ShellWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ShellWindow(QWidget* parent = nullptr);
    ChatClient& client() { return *m_client; }

private:
    ChatClient* m_client;
};
