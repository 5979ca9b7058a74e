/*
 * Builds the main window and connects its widgets to one ChatClient. A stack holds the account
 * page and the chat page, and the client's `changed` and `authenticated` signals both lead to
 * updateSession(). The selected friend row supplies the peer, which the menus and media helpers
 * request through a callback. Typing restarts a timer whose timeout stores the draft; logout and
 * destruction store it too. Changes of application state and of the compact layout tell the client
 * which conversation is being read.
 */
#include "app/mainwindow.h"

#include "app/accountpage.h"
#include "app/compact.h"
#include "app/conversationmenu.h"
#include "app/mainwindowform.h"
#include "app/unreadbadge.h"
#include "conversation/historymenu.h"
#include "conversation/media.h"
#include "conversation/transcript.h"
#include "core/chatclient.h"
#include "groupui/reportmenu.h"
#include "kit/chatcolors.h"
#include "kit/chateditor.h"
#include "kit/livelanguage.h"
#include "screens/accountmenu.h"
#include "screens/authorizationcontroller.h"
#include "screens/profiledialog.h"

#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>

// The client and the page stack are children of the window, so Qt deletes them. setupUi() has to
// run before anything that touches a widget of `ui`.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui_MainWindow>())
    , client(new ChatClient(this))
    , pages(new QStackedWidget(this))
{
    // Created without a parent; it gets one when it is added to `pages` below.
    accountPage = new AccountPage(*client, nullptr);
    Media::sweepOpened(*client);
    draftTimer.setSingleShot(true);
    // Each edit restarts the countdown, so a burst of typing is saved once, 220 ms after its last
    // change.
    draftTimer.setInterval(220);

    ui->setupUi(this);

    navigationUnread = new UnreadBadge(ui->chatNav, "navigationUnread");
    sessionsUnread = new UnreadBadge(ui->sessionTitle, "sessionsUnread");
    groupsUnread = new UnreadBadge(ui->groupsButton, "groupsUnread");

    ui->friendList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->friendList->setItemDelegate(new UnreadRowDelegate(ui->friendList));

    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MainWindow::applicationStateChanged);

    auto* authorization = new AuthorizationController(*client, *this);
    auto* loginRequests = new QPushButton(tr("登录申请"), this);
    loginRequests->setObjectName(QStringLiteral("loginRequestsButton"));
    // Inserting at the logout button's index puts the new button directly before it.
    ui->brandLayout->insertWidget(ui->brandLayout->indexOf(ui->logoutButton), loginRequests);
    connect(loginRequests, &QPushButton::clicked, authorization, &AuthorizationController::showRequests);

    // Evaluated at each call, so everything given this callback sees the current selection, not
    // the one at construction.
    const auto target = [this] { return selectedUid(); };
    Media::installMenu(*ui->privateMedia, *client, false, target);
    installAccountMenu(*client, *this);
    installHistoryMenu(*this, *client);
    installReportMenu(*this, *client);

    transcript = new Transcript(*ui->conversationBar, *ui->privateQuote, [this](QString id) { client->retractText(id); });
    transcript->client = client;
    transcript->group = false;

    Media::installDrops(*ui->chatPanel, *client, false, target);
    installConversations(*this, *client, target, [this] { selfChat(); });

    connect(&draftTimer, &QTimer::timeout, this, &MainWindow::saveDraft);
    connect(ui->messageEditor, &QTextEdit::textChanged, this, &MainWindow::editorChanged);

    // takeCentralWidget() hands over the form's chat widget without deleting it. Calling
    // setCentralWidget() while it was still in place would destroy it.
    QWidget* chat = takeCentralWidget();
    pages->addWidget(accountPage);
    pages->addWidget(chat);
    setCentralWidget(pages);

    // Names and uids come from other people.
    ui->friendInformation->setTextFormat(Qt::PlainText);
    ui->username->setTextFormat(Qt::PlainText);

    connect(client, &ChatClient::changed, this, &MainWindow::updateSession);
    connect(client, &ChatClient::authenticated, this, &MainWindow::updateSession);
    connect(client, &ChatClient::failed, this, &MainWindow::clientFailed);

    connect(ui->logoutButton, &QPushButton::clicked, this, [this] {
        // Must precede logout(): saveDraft() stores nothing once the client's uid differs from
        // `sessionUid`.
        saveDraft();
        client->logout();
        updateSession();
    });
    connect(ui->copyUidButton, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(client->publicUid());
        statusBar()->showMessage(tr("UID 已复制"), 2000);
    });
    connect(ui->addFriendButton, &QPushButton::clicked, this, &MainWindow::addFriend);
    connect(ui->requestsButton, &QPushButton::clicked, this, [this] { showContacts(false); });
    connect(ui->groupsButton, &QPushButton::clicked, this, [this] { showGroups(QString()); });
    connect(ui->strangersButton, &QPushButton::clicked, this, &MainWindow::showStrangers);
    connect(ui->blockedButton, &QPushButton::clicked, this, [this] { showContacts(true); });
    connect(ui->blockFriendButton, &QPushButton::clicked, this, [this] {
        const QString uid = selectedUid();
        if (!uid.isEmpty())
            client->blockUser(uid);
    });
    connect(ui->verifyKeysButton, &QPushButton::clicked, this, &MainWindow::verifyKeys);

    connect(ui->friendList, &QListWidget::currentItemChanged, this, &MainWindow::updateConversation);
    installFriendActions();
    connect(ui->searchBar, &QLineEdit::textChanged, this, &MainWindow::filterFriends);
    connect(ui->chatNav, &QToolButton::clicked, this, [this] { ui->searchBar->setFocus(Qt::OtherFocusReason); });
    connect(ui->sendButton, &QPushButton::clicked, this, &MainWindow::sendMessage);
    connect(ui->messageEditor, &QTextEdit::textChanged, this, &MainWindow::updateSendButton);
    // Return and the keypad's Enter are different keys to Qt, so each needs its own shortcut.
    // WidgetShortcut limits them to when the editor itself has the focus.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, ui->messageEditor);
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, &MainWindow::sendMessage);
    }

    new ChatColors::Observer(*ui->conversationBar, *ui->messageEditor, false);
    Compact::install(*this, [this](bool shown) { compactReading(shown); });
    installSettings();

    auto* chrome = findChild<LiveLanguage::WindowText*>(QStringLiteral("languageChrome"), Qt::FindDirectChildrenOnly);
    if (!chrome)
        chrome = new LiveLanguage::WindowText(*this);
    chrome->capture(*this);

    // Brings the widgets in line with the client's state at once, without waiting for its first
    // signal.
    updateSession();
}

MainWindow::~MainWindow()
{
    // Nothing the client emits while it shuts down may re-enter a half-destroyed window.
    disconnect(client, nullptr, this, nullptr);
    // Still possible here: `ui` is destroyed after this body, and the client later still, by the
    // QObject base class.
    saveDraft();
}

// The handlers read the selection when triggered, and an empty uid, meaning no friend is selected,
// makes them do nothing.
void MainWindow::installFriendActions()
{
    auto* menu = new QMenu(this);
    QAction* profile = menu->addAction(tr("查看资料"));
    profile->setObjectName(QStringLiteral("friendProfile"));
    QAction* remark = menu->addAction(tr("修改备注"));
    remark->setObjectName(QStringLiteral("setFriendRemark"));
    QAction* remove = menu->addAction(tr("删除好友"));
    remove->setObjectName(QStringLiteral("deleteFriend"));
    ui->friendActions->setMenu(menu);

    connect(profile, &QAction::triggered, this, [this] {
        const QString uid = selectedUid();
        if (!uid.isEmpty())
            showUserProfile(*client, this, uid, QString(), true);
    });
    connect(remark, &QAction::triggered, this, [this] {
        const QString uid = selectedUid();
        if (uid.isEmpty())
            return;
        bool ok = false;
        const QString text = QInputDialog::getText(this, tr("好友备注"), tr("仅对自己可见"), QLineEdit::Normal,
                                                   friendRemark(uid), &ok);
        // `ok` is false only on cancel, so accepting an empty text still reaches setRemark().
        if (ok)
            client->setRemark(uid, text);
    });
    connect(remove, &QAction::triggered, this, [this] {
        // Read before the question is shown, so the friend named in the box is the one deleted
        // even if the selection changes while it is open.
        const QString uid = selectedUid();
        if (uid.isEmpty())
            return;
        // The uid comes from the server: shown as the characters it holds, never as markup.
        QMessageBox box(QMessageBox::Question, tr("删除好友"), tr("删除 UID %1 的好友关系？").arg(uid),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        if (box.exec() == QMessageBox::Yes)
            client->deleteFriend(uid);
    });
}

// Searches the client's friend list from the start; an unknown uid and a friend without a remark
// both give an empty string.
QString MainWindow::friendRemark(const QString& uid) const
{
    for (const QJsonValue& v : client->friends())
        if (v.toObject().value(QStringLiteral("uid")).toString() == uid)
            return v.toObject().value(QStringLiteral("remark")).toString();
    return {};
}

// Leaving the application reports an empty peer, so nothing counts as being read in the
// background. Coming back reports the selected peer only if the private chat is visible.
void MainWindow::applicationStateChanged(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive)
        client->setReading(false, QString());
    else if (privateChatVisible())
        client->setReading(false, selectedUid());
    updateSession();
}

// Setting "show" on one's own uid comes first, then the row carrying that uid is looked up and
// selected. If the option is refused or no such row exists, the selection stays as it was.
void MainWindow::selfChat()
{
    if (!client->setConversationOption(false, client->uid(), QStringLiteral("show"), true))
        return;
    for (int i = 0; i < ui->friendList->count(); ++i) {
        if (ui->friendList->item(i)->data(Qt::UserRole).toString() == client->uid()) {
            ui->friendList->setCurrentRow(i);
            return;
        }
    }
}

void MainWindow::editorChanged()
{
    // With no conversation in the editor there is nobody to save a draft for or to send a typing
    // state to.
    if (draftConversation.isEmpty())
        return;
    draftTimer.start();
    // Emptying the editor sends false, which ends the typing state.
    client->sendTyping(false, draftConversation, !ui->messageEditor->toPlainText().isEmpty());
}

// Without a uid the message goes to the account page; with one, the status bar shows it for 8
// seconds.
void MainWindow::clientFailed(const QString& reason)
{
    if (!client->uid().isEmpty())
        statusBar()->showMessage(reason, 8000);
    else
        accountPage->showError(reason);
}

// When the compact layout hides the conversation, an empty peer is reported although the chat page
// is current. If the chat is not visible and the window is not active, nothing is sent;
// applicationStateChanged() covers leaving the application.
void MainWindow::compactReading(bool chatShown)
{
    if (privateChatVisible())
        client->setReading(false, chatShown ? selectedUid() : QString());
    else if (isActiveWindow())
        client->setReading(false, QString());
}

void MainWindow::saveDraft()
{
    // A direct call makes a pending timeout redundant, so it is cancelled.
    draftTimer.stop();
    if (draftConversation.isEmpty())
        return;
    // Never into another account than the one the editor was showing.
    if (client->uid() != sessionUid)
        return;
    // Empty text is stored as well, which clears the earlier draft; conversationLabel() then shows
    // the preview again.
    client->setConversationOption(false, draftConversation, QStringLiteral("draft"), ui->messageEditor->toPlainText());
}
