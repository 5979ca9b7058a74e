#pragma once

#include <QDialog>
#include <QString>

class ChatClient;
class ChatEditor;
class QGridLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QTextBrowser;
class QToolButton;

// The group chat window: a non-modal dialog. Its grid is a contract the compact layout relies on.
// Until the group screens land it lists the groups and the selected group's members and reports
// which one is being read.
class GroupWindow : public QDialog {
    Q_OBJECT
public:
    GroupWindow(ChatClient& client, QWidget* parent);
    // Selects the listed group as a click on its row would; false when it is not listed.
    bool openConversation(const QString& gid);
    // The window is in front, the application active, the history shown, and gid selected.
    bool readingConversation(const QString& gid) const;

private:
    void fillGroups();
    void fillMembers();
    QString currentGid() const;

    ChatClient& m_client;
    QGridLayout* m_grid = nullptr;
    QListWidget* m_groupList = nullptr;
    QListWidget* m_memberList = nullptr;
    QTextBrowser* m_history = nullptr;
    ChatEditor* m_editor = nullptr;
    QLabel* m_quote = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_banner = nullptr;
};
