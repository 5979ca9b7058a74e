#pragma once

#include <QHash>
#include <QJsonArray>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class AccountPage;
class ChatClient;
class GroupWindow;
class QJsonObject;
class QStackedWidget;
class QToolButton;
class Transcript;
class Ui_MainWindow;
class UnreadBadge;

// The one-line label of a contact row or stranger request: remark, nickname, user name and uid,
// each once, joined by " · ".
QString contactLabel(const QJsonObject& row);

// The program's one main window and the owner of the process's one client. It reacts to the
// client: changed() and authenticated() re-run updateSession(), which decides what is shown.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    ChatClient& chatClient() { return *client; }
    AccountPage& signInPage() { return *accountPage; }

    // ---- session view (app/sessionview.cpp)
    void updateSession();
    // ---- drafts (app/mainwindow.cpp)
    void saveDraft();

    // ---- chat panel (app/chatpanel.cpp)
    void updateConversation();
    // Marks `uid` read once the event loop has painted what updateConversation showed (at once
    // when the window is not on screen).
    void markReadAfterPaint(const QString& uid);
    void sendMessage();
    void updateSendButton();
    void verifyKeys();
    void filterFriends();
    QString selectedUid() const;
    bool privateChatVisible() const;

    // What privateChatVisible() is decided from. Offscreen the active window and the application
    // state are not reliable, so tests supply these through the probe; production reads them live.
    struct Visibility {
        bool window = false; // visible, not minimised and the active window
        bool application = false;
        bool chatPanel = false;
        bool groupWindowActive = false;
    };
    void setVisibilityProbe(std::function<Visibility()> probe) { visibilityProbe = std::move(probe); }

    // ---- contacts, requests, groups and notification glue (app/mainwindowglue.cpp)
    void addFriend();
    void showContacts(bool blocked);
    void showStrangers();
    bool showGroups(const QString& gid);
    void setNotificationPreferences(bool enabled, bool quiet);

    // ---- settings page (app/settingspage.cpp)
    void installSettings();
    void showSettings(bool show);

public Q_SLOTS:
    bool openNotifiedConversation(QString account, bool group, QString conversation);
    void registerPushToken(QString platform, QString provider, QString token, QString environment);
    void unregisterPushToken();

Q_SIGNALS:
    void notificationAccountChanged(QString account);
    void notificationPreferencesChanged(bool effectiveEnabled);
    void unreadCountChanged(int total);
    void messageNotificationRequested(QString account, bool group, QString conversation, int unread);
    void attentionRequested();
    void conversationOpened();

protected:
    bool event(QEvent* event) override;

private:
    void applicationStateChanged(Qt::ApplicationState state);
    void selfChat();
    void editorChanged();
    void clientFailed(const QString& reason);
    void compactReading(bool chatShown);
    void installFriendActions();
    QString friendRemark(const QString& uid) const;
    Visibility liveVisibility() const;

    std::function<Visibility()> visibilityProbe;

    // Filled by installSettings(); null or empty until then.
    QWidget* settingsStack = nullptr;
    QWidget* settingsNav = nullptr;
    std::function<void()> retranslateSettings;
    std::function<void()> resetPasswordForm;

    std::unique_ptr<Ui_MainWindow> ui;
    ChatClient* client = nullptr;
    QStackedWidget* pages = nullptr;
    AccountPage* accountPage = nullptr;
    QPointer<GroupWindow> groupWindow;
    QJsonArray shownRows;
    QString heldSelection;
    QString sessionUid;
    Transcript* transcript = nullptr;
    QString draftConversation;
    // The conversation just opened: its read mark, a commit of the whole store, waits until the
    // transcript has been painted.
    QString readMarkDue;
    quint64 readMarkGeneration = 0;
    QTimer draftTimer;
    QHash<QString, qint64> arrivalMarks;
    QString alertAccount;
    qint64 arrivalBaseline = 0;
    int announcedUnread = -1;
    int announcedAlerts = -1;
    UnreadBadge* navigationUnread = nullptr;
    UnreadBadge* sessionsUnread = nullptr;
    UnreadBadge* groupsUnread = nullptr;

};
