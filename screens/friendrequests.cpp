/*
 * Shows the client's friend activity as a filtered, sorted list and lets the user answer, inspect,
 * block or chat. requests() builds the dialog, wires its signals to a Requests object on the stack
 * and returns the uid picked for a chat. Client changes and tab switches lead to refill(), which
 * rebuilds the list when needed and ends in showSelection(); that method sets the detail area from
 * the current row. A decision goes out through decide() and locks both answer buttons until
 * decided() or failed() clears decisionId.
 */
#include "screens/friendrequests.h"

#include "screens/friendcenter.h"
#include "screens/friendrequestsform.h"
#include "screens/profiledialog.h"
#include "screens/requestdelegate.h"

#include "core/chatclient.h"

#include "kit/named.h"
#include "kit/times.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kIdRole = Qt::UserRole;
constexpr int kRowRole = Qt::UserRole + 1;
constexpr int kSourceRole = Qt::UserRole + 2;
constexpr int kStatusRole = Qt::UserRole + 3;

QString text(const QJsonObject& o, const char* name)
{
    return o.value(QLatin1String(name)).toString();
}

QJsonObject peerOf(const QJsonObject& row)
{
    return row.value(QStringLiteral("peer")).toObject();
}

QString publicNumber(const QJsonObject& peer)
{
    const QString number = text(peer, "publicUid");
    return number.isEmpty() ? text(peer, "uid") : number;
}

bool isFriend(const ChatClient& client, const QString& uid)
{
    const QJsonArray friends = client.friends();
    return std::any_of(friends.begin(), friends.end(), [&](const QJsonValue& v) { return text(v.toObject(), "uid") == uid; });
}

class Requests {
    Q_DECLARE_TR_FUNCTIONS(FriendCenter)

public:
    Requests(ChatClient& client, QDialog& dialog, Ui_FriendRequests& ui)
        : client(client), dialog(dialog), ui(ui), ownUid(client.uid())
    {
    }

    // requests() sets these before the first refill(), because showSelection() dereferences
    // viewNote.
    QAction* viewNote = nullptr;
    QAction* copyUid = nullptr;
    QAction* block = nullptr;
    // Stays empty unless startChat() sets it.
    QString result;

    void refill()
    {
        const QJsonArray rows = client.friendActivity();
        const int tab = ui.filter->currentIndex();
        // A change signal may concern something else, and an unchanged list keeps its items and
        // scroll position. The details are still refreshed, because the chat button depends on the
        // friends list as well.
        if (rows == lastRows && tab == lastFilter) {
            showSelection();
            return;
        }
        lastRows = rows;
        lastFilter = tab;

        QList<QJsonObject> shown;
        for (const QJsonValue& v : rows) {
            const QJsonObject row = v.toObject();
            const QString direction = text(row, "direction");
            // Tab numbers follow the order in which requests() adds the tabs: 0 for both
            // directions, 1 for received, 2 for sent.
            if (tab == 0 || (tab == 1 && direction == u"in") || (tab == 2 && direction == u"out"))
                shown.append(row);
        }
        // Received requests still waiting come first, then the newest by updated. A waiting one
        // from 100 precedes an accepted one from 900, which precedes an accepted one from 500.
        // Equal rows keep the client's order, and a missing time counts as 0.
        std::stable_sort(shown.begin(), shown.end(), [](const QJsonObject& a, const QJsonObject& b) {
            const bool waitingA = FriendCenter::incomingPending(a), waitingB = FriendCenter::incomingPending(b);
            if (waitingA != waitingB)
                return waitingA;
            return a.value(QStringLiteral("updated")).toInteger() > b.value(QStringLiteral("updated")).toInteger();
        });

        // One selection change at the end, not one per added row.
        const QSignalBlocker quiet(ui.requestList);
        ui.requestList->clear();
        for (const QJsonObject& row : std::as_const(shown)) {
            const QString rowText = FriendCenter::rowText(client, row);
            auto* item = new QListWidgetItem(rowText, ui.requestList);
            item->setToolTip(Kit::plainTip(rowText));
            item->setIcon(QIcon(FriendCenter::portrait(client, peerOf(row))));
            item->setData(kIdRole, text(row, "id"));
            item->setData(kRowRole, row);
            // rowText() ends with the origin line, so the last section is the right one whether or
            // not a note line comes before it.
            item->setData(kSourceRole, rowText.section(QLatin1Char('\n'), -1));
            item->setData(kStatusRole, FriendCenter::statusText(row));
            if (text(row, "id") == selectedId)
                ui.requestList->setCurrentItem(item);
        }
        // With the earlier row gone or filtered out, the first one takes over, and showSelection()
        // then clears the remark.
        if (!ui.requestList->currentItem() && ui.requestList->count() > 0)
            ui.requestList->setCurrentRow(0);
        ui.empty->setVisible(shown.isEmpty());
        ui.requestList->setVisible(!shown.isEmpty());
        // Called by hand because the list's own signal is still blocked here.
        showSelection();
    }

    QJsonObject current() const
    {
        const QListWidgetItem* item = ui.requestList->currentItem();
        return item ? item->data(kRowRole).toJsonObject() : QJsonObject();
    }

    void showSelection()
    {
        const QJsonObject row = current();
        const QString id = text(row, "id");
        // A new id drops the remark typed for the earlier row. An empty list leaves selectedId and
        // the remark alone, so going to an empty tab and back to the same row keeps the draft.
        if (!id.isEmpty() && id != selectedId) {
            ui.remark->clear();
            ui.feedback->hide();
            selectedId = id;
        }
        const QJsonObject peer = peerOf(row);
        ui.selectedIdentity->setVisible(!id.isEmpty());
        if (!id.isEmpty()) {
            ui.selectedIdentity->setText(tr("@%1 · UID %2").arg(text(peer, "username"), publicNumber(peer)));
            ui.selectedIdentity->setAccessibleName(tr("所选账号身份"));
        }
        viewNote->setEnabled(!text(row, "note").isEmpty());
        const bool waiting = FriendCenter::incomingPending(row);
        for (QWidget* w : {static_cast<QWidget*>(ui.remark), static_cast<QWidget*>(ui.ignore),
                           static_cast<QWidget*>(ui.acceptRequest)})
            w->setVisible(waiting);
        // One decision at a time: while an answer is awaited, the buttons are off for other rows
        // too.
        ui.ignore->setEnabled(decisionId.isEmpty());
        ui.acceptRequest->setEnabled(decisionId.isEmpty());
        ui.profile->setVisible(!id.isEmpty());
        ui.more->setVisible(!id.isEmpty());
        // An accepted request is not enough, as the friendship may have ended since.
        ui.chat->setVisible(!id.isEmpty() && text(row, "status") == u"accepted" && isFriend(client, text(peer, "uid")));
    }

    void decide(bool accept)
    {
        const QJsonObject row = current();
        if (!FriendCenter::incomingPending(row) || !decisionId.isEmpty())
            return;
        // Set first: showSelection() then disables both buttons, and further calls are refused
        // above until an answer arrives. The remark survives that call, as the row's id still
        // equals selectedId.
        decisionId = text(row, "id");
        showSelection();
        client.decideFriendRequest(decisionId, accept, accept ? ui.remark->text() : QString());
    }

    // The signal also reports on requests being sent, so sent, already_pending and already_friends
    // are passed over here.
    void decided(const QString& status)
    {
        if (status != u"accepted" && status != u"ignored")
            return;
        decisionId.clear();
        refill();
    }

    // A failure with no decision pending belongs to something else, such as a search in the find
    // dialog opened from here.
    void failed(const QString& reason)
    {
        if (decisionId.isEmpty())
            return;
        decisionId.clear();
        showSelection();
        ui.feedback->setText(reason);
        ui.feedback->show();
    }

    void changed()
    {
        if (client.uid().isEmpty())
            dialog.reject();
        else
            refill();
    }

    void showProfile()
    {
        const QString uid = text(peerOf(current()), "uid");
        if (!uid.isEmpty())
            showUserProfile(client, &dialog, uid, QString(), false);
    }

    void showNote()
    {
        QMessageBox box(QMessageBox::Information, tr("验证消息"), text(current(), "note"), QMessageBox::Close, &dialog);
        // The note is free text. Plain format shows markup in it literally, where the default
        // would guess at rich text.
        box.setTextFormat(Qt::PlainText);
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        box.exec();
    }

    void copyNumber()
    {
        const QString number = publicNumber(peerOf(current()));
        if (!number.isEmpty())
            QApplication::clipboard()->setText(number);
    }

    // The peer is read before the box opens, because the box's event loop lets refill() change the
    // current row meanwhile. The own account is refused.
    void blockPeer()
    {
        const QJsonObject peer = peerOf(current());
        const QString uid = text(peer, "uid");
        if (uid.isEmpty() || uid == ownUid)
            return;
        QMessageBox box(QMessageBox::Question, tr("加入黑名单"),
                        tr("将 @%1（UID %2）加入黑名单？对方将无法再给你发来好友申请或私聊。").arg(text(peer, "username"), uid),
                        QMessageBox::Yes | QMessageBox::Cancel, &dialog);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::Cancel);
        // The signed-in account may change while the box is open, so the block goes out just when
        // it is still the one this dialog was made for.
        if (box.exec() == QMessageBox::Yes && !ownUid.isEmpty() && client.uid() == ownUid)
            client.blockUser(QStringLiteral("uid:") + uid);
    }

    void startChat()
    {
        result = text(peerOf(current()), "uid");
        dialog.accept();
    }

private:
    ChatClient& client;
    QDialog& dialog;
    Ui_FriendRequests& ui;
    const QString ownUid;
    // Survives a refill, so it can name a row that the current tab does not list.
    QString selectedId;
    QString decisionId;
    QJsonArray lastRows;
    // -1 matches no tab, so the first refill() does its work even when there are no rows.
    int lastFilter = -1;
};

}

namespace FriendCenter {

QString statusText(const QJsonObject& row)
{
    const QString status = text(row, "status");
    if (status == u"accepted")
        return QCoreApplication::translate("FriendCenter", "已同意");
    if (status == u"ignored")
        return QCoreApplication::translate("FriendCenter", "已忽略");
    return text(row, "direction") == u"in" ? QCoreApplication::translate("FriendCenter", "待处理")
                                           : QCoreApplication::translate("FriendCenter", "等待验证");
}

bool incomingPending(const QJsonObject& row)
{
    return text(row, "direction") == u"in" && text(row, "status") == u"pending";
}

// A group is named when the client lists its gid with a name; otherwise the general wording for a
// shared group stands. An unknown source falls through to the last text.
QString sourceText(ChatClient& client, const QJsonObject& row)
{
    const QString source = text(row, "source");
    if (source == u"group") {
        const QString gid = text(row, "sourceGroup");
        if (!gid.isEmpty())
            for (const QJsonValue& v : client.groups()) {
                const QJsonObject group = v.toObject();
                if (text(group, "gid") == gid && !text(group, "name").isEmpty())
                    return QCoreApplication::translate("FriendCenter", "群聊 · %1").arg(text(group, "name"));
            }
        return QCoreApplication::translate("FriendCenter", "共同群聊");
    }
    if (source == u"share")
        return QCoreApplication::translate("FriendCenter", "好友链接或二维码");
    if (source == u"nearby")
        return QCoreApplication::translate("FriendCenter", "附近分享");
    if (source == u"search")
        return QCoreApplication::translate("FriendCenter", "账号查找");
    return QCoreApplication::translate("FriendCenter", "来源未记录");
}

QString rowText(ChatClient& client, const QJsonObject& row)
{
    QStringList lines{displayName(peerOf(row)) + QStringLiteral("  ·  ") + statusText(row)};
    // Line breaks become spaces, so the note fills one line.
    const QString note = text(row, "note").simplified();
    if (!note.isEmpty())
        lines << note;
    QString origin = (text(row, "direction") == u"in" ? QCoreApplication::translate("FriendCenter", "收到")
                                                      : QCoreApplication::translate("FriendCenter", "发出"))
                     + QStringLiteral(" · ") + sourceText(client, row);
    const qint64 created = row.value(QStringLiteral("created")).toInteger();
    // A missing time reads as 0 and would show as 1970, so it is left out.
    if (created >= 1)
        origin += QStringLiteral(" · ")
                  + Kit::shortDateTime(QDateTime::fromSecsSinceEpoch(created));
    lines << origin;
    return lines.join(QLatin1Char('\n'));
}

QString requests(ChatClient& client, QWidget* parent)
{
    QDialog dialog(parent);
    Ui_FriendRequests ui;
    ui.setupUi(&dialog);
    adapt(dialog, parent);
    heading(ui.heading);
    // Return anywhere, the remark included, presses the default button "同意" only.
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        button->setAutoDefault(false);
    // The texts are marked for translation here and translated in the loop. Their order is the tab
    // numbering that refill() tests. The tabs come before the currentChanged connection, because
    // the first one added becomes current and would signal.
    for (const char* tab : {QT_TRANSLATE_NOOP("FriendCenter", "全部"), QT_TRANSLATE_NOOP("FriendCenter", "收到的"),
                            QT_TRANSLATE_NOOP("FriendCenter", "发出的")})
        ui.filter->addTab(QCoreApplication::translate("FriendCenter", tab));
    // The view does not own its delegate, so the list is made its parent.
    ui.requestList->setItemDelegate(new RequestDelegate(ui.requestList));

    Requests view(client, dialog, ui);
    // setMenu() takes no ownership either, so the button is the menu's parent and frees it.
    auto* menu = new QMenu(ui.more);
    view.viewNote = menu->addAction(QCoreApplication::translate("FriendCenter", "查看验证消息"));
    view.copyUid = menu->addAction(QCoreApplication::translate("FriendCenter", "复制 UID"));
    menu->addSeparator();
    view.block = menu->addAction(QCoreApplication::translate("FriendCenter", "加入黑名单…"));
    ui.more->setMenu(menu);

    QObject::connect(&client, &ChatClient::changed, &dialog, [&view] { view.changed(); });
    QObject::connect(&client, &ChatClient::friendRequestResult, &dialog,
                     [&view](const QString& status, const QString&) { view.decided(status); });
    QObject::connect(&client, &ChatClient::failed, &dialog, [&view](const QString& reason) { view.failed(reason); });
    // An empty query opens the find dialog without starting a search.
    QObject::connect(ui.find, &QPushButton::clicked, &dialog, [&client, &dialog] {
        find(client, &dialog, QString(), QStringLiteral("search"), QString(), QString());
    });
    QObject::connect(ui.profile, &QPushButton::clicked, &dialog, [&view] { view.showProfile(); });
    QObject::connect(view.viewNote, &QAction::triggered, &dialog, [&view] { view.showNote(); });
    QObject::connect(view.copyUid, &QAction::triggered, &dialog, [&view] { view.copyNumber(); });
    QObject::connect(view.block, &QAction::triggered, &dialog, [&view] { view.blockPeer(); });
    QObject::connect(ui.filter, &QTabBar::currentChanged, &dialog, [&view] { view.refill(); });
    QObject::connect(ui.requestList, &QListWidget::currentRowChanged, &dialog, [&view] { view.showSelection(); });
    QObject::connect(ui.ignore, &QPushButton::clicked, &dialog, [&view] { view.decide(false); });
    QObject::connect(ui.acceptRequest, &QPushButton::clicked, &dialog, [&view] { view.decide(true); });
    QObject::connect(ui.chat, &QPushButton::clicked, &dialog, [&view] { view.startChat(); });
    QObject::connect(ui.close, &QPushButton::clicked, &dialog, &QDialog::reject);

    view.refill();
    dialog.exec();
    return view.result;
}

}
