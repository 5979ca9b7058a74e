/*
 * Brings the main window in line with the client's current state. One pass announces a changed
 * account or alert setting, resets the window on sign-out, marks the open chat read, builds the
 * conversation rows and unread totals, and rebuilds the list only if the rows differ. Signals for
 * the unread total and for new messages come near the end, when the list and badges already show
 * the new state. Members such as shownRows, arrivalMarks and the announced values remember the
 * last pass, so unchanged state is not announced again.
 */
#include "app/mainwindow.h"

#include "app/accountpage.h"
#include "app/conversationmenu.h"
#include "app/mainwindowform.h"
#include "app/unreadbadge.h"
#include "conversation/transcript.h"
#include "core/chatclient.h"
#include "groupui/groupwindow.h"
#include "kit/chateditor.h"
#include "kit/named.h"

#include <QJsonObject>
#include <QStackedWidget>
#include <QStatusBar>

namespace {
// Extra data on each list item, beside the conversation id in Qt::UserRole.
constexpr int kUnreadRole = Qt::UserRole + 12;
constexpr int kHeadingRole = Qt::UserRole + 23;
constexpr int kSearchRole = Qt::UserRole + 24;

// Picks the plain text for 0 and otherwise fills the count into the other: 3 group invites give
// "群聊 (3)".
QString counted(const QString& zero, const QString& some, qsizetype n)
{
    return n > 0 ? some.arg(n) : zero;
}
}

// Re-reads everything from the client. Re-entrant: a read mark commits and emits changed(),
// which runs this again inside the running call; the row comparison and the arrival marks keep
// both runs consistent and announce an arrival at most once.
void MainWindow::updateSession()
{
    const QString own = client->uid();
    const QString account = client->notificationAccount();

    if (account != alertAccount) {
        alertAccount = account;
        // What has already arrived when the account opens counts as known, so old messages raise
        // no notification.
        arrivalBaseline = client->latestArrival();
        arrivalMarks.clear();
        // No real total or on/off value is -1, so both are announced afresh for the new account.
        // This must follow the account signal, whose receiver resets its own alert state.
        announcedUnread = -1;
        announcedAlerts = -1;
        Q_EMIT notificationAccountChanged(account);
    }
    const bool alerts = !account.isEmpty() && client->notificationsEnabled() && !client->notificationsQuiet();
    if (int(alerts) != announcedAlerts) {
        announcedAlerts = int(alerts);
        Q_EMIT notificationPreferencesChanged(alerts);
    }
    pages->setCurrentIndex(own.isEmpty() ? 0 : 1);

    if (own.isEmpty()) {
        // True only on the first pass after sign-out, since sessionUid is emptied below; later
        // signed-out passes skip the reset.
        if (!sessionUid.isEmpty()) {
            showSettings(false);
            accountPage->signedOut();
            draftConversation.clear();
            arrivalMarks.clear();
            draftTimer.stop();
            ui->searchBar->clear();
            ui->messageEditor->clear();
            ui->conversationBar->clear();
            {
                // Clearing could report several row changes; with signals blocked, the listeners
                // get just the one emitted by hand below.
                const QSignalBlocker block(ui->friendList);
                ui->friendList->clear();
            }
            // The next account starts on its list, with nothing of this one's selection.
            heldSelection.clear();
            Q_EMIT ui->friendList->currentRowChanged(-1);
            ui->username->setText(QStringLiteral("Zendra"));
            ui->friendInformation->setText(tr("聊天"));
            transcript->show(QString(), QString(), {}, {});
            // Matches the emptied list, so the next account's rows are compared with nothing.
            shownRows = {};
            statusBar()->clearMessage();
        }
        sessionUid.clear();
        // Also true for the -1 of an account change, so the badges and listeners are set to 0 even
        // if nothing was announced before.
        if (announcedUnread != 0) {
            announcedUnread = 0;
            navigationUnread->setCount(0);
            sessionsUnread->setCount(0);
            groupsUnread->setCount(0);
            Q_EMIT unreadCountChanged(0);
        }
        return;
    }

    sessionUid = own;
    ui->groupsButton->setText(counted(tr("群聊"), tr("群聊 (%1)"), client->groupInvites().size()));
    ui->username->setText(tr("Zendra  ·  UID %1").arg(client->publicUid()));
    ui->username->setToolTip(Kit::plainTip(accountPage->destination()));

    const bool visible = privateChatVisible();
    const QString current = selectedUid();
    // A chat the user marked unread by hand stays so even while it is on screen. Any nested run
    // caused here ends before the friends and conversations are read below, so this pass works on
    // the state after the mark.
    if (visible && !current.isEmpty() && current != readMarkDue
        && !client->conversationOptions(false, current).value(QStringLiteral("manualUnread")).toBool())
        client->markConversationRead(false, current);

    QHash<QString, QJsonObject> friendsByUid;
    for (const QJsonValue& v : client->friends())
        friendsByUid.insert(v.toObject().value(QStringLiteral("uid")).toString(), v.toObject());

    int total = 0;
    int groupTotal = 0;
    QJsonArray rows;
    QList<QJsonObject> alertRows;
    const QString reading = selectedUid();
    for (const QJsonValue& v : client->conversations()) {
        QJsonObject row = v.toObject();
        const QString id = row.value(QStringLiteral("id")).toString();
        const bool group = row.value(QStringLiteral("group")).toBool();
        const int unread = row.value(QStringLiteral("unread")).toInt();
        // The prefix keeps a group and a private chat with the same id apart.
        const QString key = (group ? QStringLiteral("g:") : QStringLiteral("p:")) + id;
        // A conversation met for the first time is measured against the baseline of the account.
        const qint64 mark = arrivalMarks.value(key, arrivalBaseline);
        const bool read = group ? (groupWindow && groupWindow->readingConversation(id)) : (visible && reading == id);
        // With a mark of 40 and a notifyArrival of 42 the row is announced. If latestArrival is 45
        // the mark becomes 45, and the same 42 is passed over next time.
        if (alerts && !read && row.value(QStringLiteral("notifyArrival")).toInteger() > mark)
            alertRows.append(row);
        // The mark advances even when alerts are off or the chat is being read, so switching
        // alerts on later does not announce those messages. qMax keeps it from moving back.
        arrivalMarks.insert(key, qMax(mark, row.value(QStringLiteral("latestArrival")).toInteger()));
        if (!group) {
            const QJsonObject peer = friendsByUid.value(id);
            // The first name that is not empty wins: remark, then nickname, then username.
            QString name = peer.value(QStringLiteral("remark")).toString();
            if (name.isEmpty())
                name = peer.value(QStringLiteral("nickname")).toString();
            if (name.isEmpty())
                name = peer.value(QStringLiteral("username")).toString();
            if (peer.isEmpty()) // no longer a friend: the list row names it (a retired account)
                name = row.value(QStringLiteral("name")).toString();
            const QString heading = id == own ? tr("发给自己") : !name.isEmpty() ? name : tr("聊天");
            row.insert(QStringLiteral("heading"), heading);
            row.insert(QStringLiteral("label"), heading);
            row.insert(QStringLiteral("searchLabel"), contactLabel(peer));
            // Only private chats enter this list; groups still count towards the totals and the
            // notifications.
            rows.append(row);
        }
        // The total covers both kinds: 3 private and 2 group messages give a total of 5 and a
        // group total of 2.
        total += unread;
        if (group)
            groupTotal += unread;
    }

    // The rows include unread counts and labels, so a change in either rebuilds the list, while an
    // identical set leaves items and selection alone.
    if (rows != shownRows) {
        // A contacts reload empties the list for a moment; the open chat comes back with it.
        const QString keep = selectedUid().isEmpty() ? heldSelection : selectedUid();
        heldSelection = rows.isEmpty() ? keep : QString();
        // The earlier state is restored afterwards rather than simply unblocked, in case signals
        // were already blocked on entry.
        const bool wasBlocked = ui->friendList->blockSignals(true);
        ui->friendList->clear();
        for (const QJsonValue& v : rows) {
            const QJsonObject row = v.toObject();
            auto* item = new QListWidgetItem(conversationLabel(row, row.value(QStringLiteral("label")).toString()),
                                             ui->friendList);
            const QString id = row.value(QStringLiteral("id")).toString();
            item->setData(Qt::UserRole, id);
            item->setData(kUnreadRole, row.value(QStringLiteral("unread")).toInt());
            item->setData(kHeadingRole, row.value(QStringLiteral("heading")).toString());
            item->setData(kSearchRole, row.value(QStringLiteral("searchLabel")).toVariant());
            if (!keep.isEmpty() && id == keep)
                ui->friendList->setCurrentItem(item);
        }
        shownRows = rows;
        // New items start out visible, so the filter has to be applied again after each rebuild.
        filterFriends();
        ui->friendList->blockSignals(wasBlocked);
    }
    ui->listEmpty->setVisible(rows.isEmpty());
    ui->strangersButton->setText(counted(tr("消息请求"), tr("消息请求 (%1)"), client->strangerRequests().size()));
    ui->requestsButton->setText(counted(tr("新朋友"), tr("新朋友 (%1)"), client->requests().size()));
    navigationUnread->setCount(total);
    sessionsUnread->setCount(total);
    groupsUnread->setCount(groupTotal);
    // Sent before the new-message signals, so the receiver of those already knows the new total
    // when it chooses the number to post.
    if (total != announcedUnread) {
        announcedUnread = total;
        Q_EMIT unreadCountChanged(total);
    }
    for (const QJsonObject& row : alertRows) {
        Q_EMIT messageNotificationRequested(account, row.value(QStringLiteral("group")).toBool(),
                                            row.value(QStringLiteral("id")).toString(),
                                            row.value(QStringLiteral("unread")).toInt());
        Q_EMIT attentionRequested();
    }
    updateConversation();
}
