/*
 * Connects the window's contact, group and notification actions to the shared client. The blocked
 * and stranger dialogs hold no data of their own: they fill a list from the client, refill it
 * whenever the client reports a change, and close once it has no uid. Opening a conversation comes
 * down to selecting its row in friendList or handing its id to the group window. The event handler
 * keeps the client informed of which private chat is in view as the window changes state.
 */
#include "app/mainwindow.h"
#include "app/mainwindowform.h"
#include "app/unreadbadge.h"
#include "core/chatclient.h"
#include "groupui/groupwindow.h"
#include "kit/named.h"
#include "kit/surfaces.h"
#include "screens/friendcenter.h"
#include "screens/friendrequests.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QInputDialog>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Selects the row whose uid is `keep`, else row 0; the uid of what ends up current.
void fillRows(QListWidget& list, const QJsonArray& rows, const QString& keep)
{
    // This drops the selection, so `keep` has to be read beforehand; callers pass currentUid(list)
    // as the argument, which does that. If b was selected among a, b, c it stays selected after a
    // refill, and if b has gone a is selected.
    list.clear();
    for (const QJsonValue& v : rows) {
        const QJsonObject row = v.toObject();
        // Constructing the item with the list as parent also appends it.
        auto* item = new QListWidgetItem(contactLabel(row), &list);
        item->setData(Qt::UserRole, row.value(QStringLiteral("uid")).toString());
        item->setData(Qt::UserRole + 1, row.value(QStringLiteral("text")).toString());
        // A row without a uid yields an empty string, which would match an empty `keep`; hence the
        // first test.
        if (!keep.isEmpty() && item->data(Qt::UserRole).toString() == keep)
            list.setCurrentItem(item);
    }
    if (!list.currentItem() && list.count() > 0)
        list.setCurrentRow(0);
}

// Empty when nothing is selected and also when the row has no uid; callers treat both as nothing
// to act on.
QString currentUid(const QListWidget& list)
{
    const QListWidgetItem* item = list.currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}


}

void MainWindow::addFriend()
{
    FriendCenter::find(*client, this, QString(), QStringLiteral("search"), QString(), QString());
}

void MainWindow::showContacts(bool blocked)
{
    if (!blocked) {
        const QString uid = FriendCenter::requests(*client, this);
        if (uid.isEmpty())
            return;
        // Cleared before the loop, so whatever reacts at once to the changed text is done with the
        // list before row numbers are read.
        ui->searchBar->clear();
        // If no row has this uid, the selection stays and conversationOpened() is not emitted.
        for (int i = 0; i < ui->friendList->count(); ++i) {
            if (ui->friendList->item(i)->data(Qt::UserRole).toString() == uid) {
                ui->friendList->setCurrentRow(i);
                Q_EMIT conversationOpened();
                return;
            }
        }
        return;
    }

    // The dialog lives on the stack and exec() blocks until it closes. The connections below use
    // it as their context, so they end with it and the references they capture cannot outlive it.
    QDialog dialog(this);
    dialog.setWindowTitle(tr("黑名单"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* empty = new QLabel(tr("黑名单为空"), &dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("blockedList"));
    QLabel* error = Kit::plainLabel(&dialog);
    error->setObjectName(QStringLiteral("blockedError"));
    error->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    // The action role neither accepts nor rejects the dialog, so the click handlers decide whether
    // it closes.
    QPushButton* unblock = buttons->addButton(tr("解除拉黑"), QDialogButtonBox::ActionRole);
    unblock->setObjectName(QStringLiteral("unblockUser"));
    QPushButton* block = buttons->addButton(tr("拉黑账号…"), QDialogButtonBox::ActionRole);
    block->setObjectName(QStringLiteral("blockUser"));
    layout->addWidget(empty);
    layout->addWidget(list);
    layout->addWidget(error);
    layout->addWidget(buttons);

    // Shows either the list or the caption, and keeps the selected user across a refill if still
    // blocked.
    const auto fill = [this, list, empty, unblock] {
        const QJsonArray rows = client->blocked();
        fillRows(*list, rows, currentUid(*list));
        empty->setVisible(rows.isEmpty());
        list->setVisible(!rows.isEmpty());
        unblock->setEnabled(list->currentItem() != nullptr);
    };
    fill();
    connect(list, &QListWidget::currentItemChanged, &dialog,
            [list, unblock] { unblock->setEnabled(list->currentItem() != nullptr); });
    // An empty uid means there is no account left whose list could be shown.
    connect(client, &ChatClient::changed, &dialog, [this, &dialog, fill] {
        if (client->uid().isEmpty())
            dialog.reject();
        else
            fill();
    });
    // Shows each failure the client reports while the dialog is open, whichever action caused it.
    connect(client, &ChatClient::failed, &dialog, [error](const QString& reason) {
        error->setText(reason);
        error->show();
    });
    connect(unblock, &QPushButton::clicked, &dialog, [this, &dialog, list] {
        const QString uid = currentUid(*list);
        if (uid.isEmpty())
            return;
        client->unblockUser(uid);
        dialog.accept();
    });
    // Unlike unblocking, this leaves the dialog open, so a change or failure the client reports
    // afterwards still appears in it.
    connect(block, &QPushButton::clicked, &dialog, [this, &dialog] {
        bool ok = false;
        const QString identity = QInputDialog::getText(&dialog, tr("拉黑账号"), tr("用户名或 UID"),
                                                       QLineEdit::Normal, QString(), &ok).trimmed();
        // Cancelling leaves `ok` false, and input of spaces alone has been trimmed to nothing;
        // neither reaches the client.
        if (ok && !identity.isEmpty())
            client->blockUser(identity);
    });
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    Surfaces::DialogLayout::prepare(dialog);
    dialog.exec();
}

void MainWindow::showStrangers()
{
    QDialog dialog(this);
    dialog.setWindowTitle(tr("消息请求"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("strangerList"));
    QLabel* preview = Kit::plainLabel(&dialog);
    preview->setObjectName(QStringLiteral("strangerPreview"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QPushButton* accept = buttons->addButton(tr("接受并添加好友"), QDialogButtonBox::ActionRole);
    accept->setObjectName(QStringLiteral("acceptStranger"));
    QPushButton* reject = buttons->addButton(tr("拒绝"), QDialogButtonBox::ActionRole);
    reject->setObjectName(QStringLiteral("rejectStranger"));
    QPushButton* block = buttons->addButton(tr("拉黑"), QDialogButtonBox::ActionRole);
    layout->addWidget(list);
    layout->addWidget(preview);
    layout->addWidget(buttons);

    const auto fill = [this, list, preview, accept, reject, block] {
        // Clearing and refilling would otherwise send currentItemChanged for half-built states.
        // The preview and buttons are therefore set once below, from the final selection.
        const QSignalBlocker quiet(list);
        const QJsonArray rows = client->strangerRequests();
        fillRows(*list, rows, currentUid(*list));
        list->setVisible(!rows.isEmpty());
        const QListWidgetItem* item = list->currentItem();
        preview->setText(item ? item->data(Qt::UserRole + 1).toString() : tr("没有待处理的消息请求。"));
        for (QPushButton* button : {accept, reject, block})
            button->setEnabled(item != nullptr);
    };
    fill();
    connect(list, &QListWidget::currentItemChanged, &dialog, [preview](QListWidgetItem* current) {
        // Null means no row is current; fill() supplies the text for an empty list.
        if (current)
            preview->setText(current->data(Qt::UserRole + 1).toString());
    });
    connect(client, &ChatClient::changed, &dialog, [this, &dialog, fill] {
        if (client->uid().isEmpty())
            dialog.reject();
        else
            fill();
    });
    // Builds a click handler for a client method that takes a uid. The handler copies `action`, so
    // the three buttons share this code: read the selected uid, pass it on, close the dialog.
    const auto act = [this, &dialog, list](void (ChatClient::*action)(QString)) {
        return [this, &dialog, list, action] {
            const QString uid = currentUid(*list);
            if (uid.isEmpty())
                return;
            (client->*action)(uid);
            dialog.accept();
        };
    };
    connect(accept, &QPushButton::clicked, &dialog, act(&ChatClient::acceptStranger));
    connect(reject, &QPushButton::clicked, &dialog, act(&ChatClient::rejectStranger));
    connect(block, &QPushButton::clicked, &dialog, act(&ChatClient::blockUser));
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    Surfaces::DialogLayout::prepare(dialog);
    dialog.exec();
}

bool MainWindow::showGroups(const QString& gid)
{
    // Closing the window deletes it and the QPointer turns null, so the next call creates a new
    // one. A window that was only hidden is reused.
    if (!groupWindow) {
        groupWindow = new GroupWindow(*client, this);
        groupWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    // Opening comes before showing: if the group cannot be opened, the window is not brought up.
    // An empty gid skips this and just shows the window.
    if (!gid.isEmpty() && !groupWindow->openConversation(gid))
        return false;
    groupWindow->show();
    groupWindow->raise();
    groupWindow->activateWindow();
    return true;
}

void MainWindow::setNotificationPreferences(bool enabled, bool quiet)
{
    client->setNotificationPreferences(enabled, quiet);
}

// Returns true only if the conversation was brought up. The account must be the client's current
// one, so a notification left from another account opens nothing.
bool MainWindow::openNotifiedConversation(QString account, bool group, QString conversation)
{
    if (account.isEmpty() || account != client->notificationAccount() || conversation.isEmpty())
        return false;
    bool listed = false;
    for (const QJsonValue& v : client->conversations()) {
        const QJsonObject row = v.toObject();
        // Kind and id must both match; a row without the group flag counts as a private chat.
        if (row.value(QStringLiteral("group")).toBool(false) == group
            && row.value(QStringLiteral("id")).toString() == conversation) {
            listed = true;
            break;
        }
    }
    if (!listed)
        return false;
    // Notifications refused above never get here, so they leave the settings page as it was.
    showSettings(false);
    if (group)
        return showGroups(conversation);
    for (int i = 0; i < ui->friendList->count(); ++i) {
        if (ui->friendList->item(i)->data(Qt::UserRole).toString() != conversation)
            continue;
        // Hidden, not closed: closing would delete it.
        if (groupWindow)
            groupWindow->hide();
        // Here the row number is already known, so this relies on clearing the search leaving the
        // row order unchanged.
        ui->searchBar->clear();
        ui->friendList->setCurrentRow(i);
        // Needed even if the row was already current, since selecting it again reports no change.
        Q_EMIT conversationOpened();
        return true;
    }
    return false;
}

void MainWindow::registerPushToken(QString platform, QString provider, QString token, QString environment)
{
    client->registerPushToken(platform, provider, token, environment);
}

void MainWindow::unregisterPushToken()
{
    client->unregisterPushToken();
}

bool MainWindow::event(QEvent* event)
{
    // The base class handles the event first and its result is returned unchanged; everything
    // below is added work.
    const bool result = QMainWindow::event(event);
    const QEvent::Type type = event->type();
    // Before the badge exists the window is still being built.
    if (type == QEvent::LanguageChange && navigationUnread) {
        // Calling an empty std::function would throw, and it is empty until the settings page is
        // installed.
        if (retranslateSettings)
            retranslateSettings();
        // The rows hold translated labels: rebuilt even though their data did not change.
        shownRows = QJsonArray();
        updateSession();
        updateConversation();
    }
    if (navigationUnread
        && (type == QEvent::Hide || type == QEvent::WindowActivate || type == QEvent::WindowDeactivate
            || type == QEvent::WindowStateChange)) {
        // Runs on the next pass of the event loop, when the change of focus or window state has
        // settled; during a deactivation the next active window may not be known yet. With `this`
        // as context, the call is dropped if the window is destroyed first.
        QTimer::singleShot(0, this, [this] {
            if (privateChatVisible()) {
                client->setReading(false, selectedUid());
            } else {
                const Visibility v = visibilityProbe ? visibilityProbe() : liveVisibility();
                // With the group window active nothing is reported, so what the client holds as
                // being read is not cleared from here.
                if (!v.groupWindowActive)
                    client->setReading(false, QString());
            }
            updateSession();
        });
    }
    return result;
}
