#pragma once

#include <QDialog>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class ChatClient;
class QAction;
class QMenu;
namespace Clock {
class Alarm;
}
class Transcript;
class Ui_GroupWindow;

// The group chat window: a non-modal dialog with the groups on the left, the selected group's
// transcript and composer in the middle and its members on the right. It only calls the client
// and re-reads it on changed(); its grid is a contract the compact layout relies on.
class GroupWindow : public QDialog {
    Q_OBJECT
public:
    GroupWindow(ChatClient& client, QWidget* parent);
    ~GroupWindow() override;

    bool event(QEvent* event) override;

    // Selects the listed group as a click on its row would; false when it is not listed.
    bool openConversation(const QString& gid);
    // The window is in front, the application active, the history shown, and gid selected.
    bool readingConversation(const QString& gid) const;
    // The selected group and member row; empty when none.
    QString groupId() const;
    QString memberUid() const;

private:
    void refresh();
    void retranslate();
    void showGroup();
    void updateGroupControls();
    void send();
    void chooseMentions();
    void editorChanged();
    void syncMembers();
    // The group's joins and departures as transcript notes.
    QJsonArray membershipNotes(const QString& gid) const;
    // The manage menu (groupmanage.cpp) and what its entries and the group buttons do.
    void buildManageMenu();
    QAction* option(const QString& key, const QString& text);
    void memberActions();
    void invite();
    void showInvites();
    void confirm(bool dissolve);
    void showMemberProfile();
    void messageMember();
    void muteMember();
    void removeMember();
    void transferGroup();
    void reportGroup();
    void newGroup();
    // A Yes/No question over the window with the text shown as written; true only for Yes while
    // the window and the account it was asked for are still there.
    bool ask(const QString& title, const QString& question);

    // Taken before a nested dialog: a sign-out meanwhile may delete the window, or leave it
    // showing another account.
    class Still {
    public:
        explicit Still(GroupWindow& window);
        bool here() const;

    private:
        QPointer<GroupWindow> window;
        QString account;
    };
    void applicationStateChanged(Qt::ApplicationState state);
    void compactReading(bool shown);
    void stopReading();

    ChatClient& client;
    // The client may go before the window when the main window that owns both is destroyed.
    QPointer<ChatClient> clientAlive;
    std::unique_ptr<Ui_GroupWindow> ui;
    QMenu* manageMenu = nullptr;
    // Mutes run out with no event of their own: set for the end of the own one.
    Clock::Alarm* muteEnds = nullptr;
    // The manage menu's entries, top to bottom.
    struct Manage {
        QAction* settings = nullptr;
        QAction* applications = nullptr;
        QAction* link = nullptr;
        QAction* pinned = nullptr;
        QAction* muted = nullptr;
        QAction* markUnread = nullptr;
        QAction* mentionsOnly = nullptr;
        QAction* typing = nullptr;
        QAction* readReceipts = nullptr;
        QAction* report = nullptr;
        QAction* profile = nullptr;
        QAction* message = nullptr;
        QAction* invite = nullptr;
        QAction* promote = nullptr;
        QAction* demote = nullptr;
        QAction* mute = nullptr;
        QAction* unmute = nullptr;
        QAction* remove = nullptr;
        QAction* transfer = nullptr;
        QAction* leave = nullptr;
        QAction* dissolve = nullptr;
    } manageActions;
    // What the group list was last built from.
    QJsonArray groups;
    QJsonArray rows;
    // The selected group's record; empty without one.
    QJsonObject group;
    // The group whose draft the editor holds.
    QString shownGid;
    Transcript* transcript = nullptr;
    // Member uids, and "*" for everybody, of the message being composed.
    QStringList mentions;
    // This window has told the client the selected group is being read.
    bool reading = false;
    // Groups the user left or dissolved from here.
    QSet<QString> departing;
    // Per group, the friends invited from here.
    QHash<QString, QSet<QString>> invited;
    // The group a link preview last named, and the groups applied to by link from here that the
    // list has not brought yet: the applicant hears of an approval here, nowhere else.
    QString previewedGid;
    QSet<QString> applied;
};
