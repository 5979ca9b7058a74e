/*
 * Builds the group window's manage menu, decides which of its entries can be used, and carries out
 * some of the actions that need a question first. The actions are created and connected once;
 * their handlers read the shown group and the selected member when triggered, so one menu serves
 * whichever group is on display. memberActions derives enabled and checked states from the group
 * object, the selected row and the client's data, and has to run again when these change.
 * Questions run nested event loops, so a Still taken beforehand tells whether window and account
 * are unchanged before a request goes out.
 */
#include "groupui/groupwindow.h"

#include "core/chatclient.h"
#include "core/clock.h"
#include "groupui/groupjoin.h"
#include "groupui/grouppolicy.h"
#include "groupui/groupwindowform.h"
#include "groupui/reportdialog.h"
#include "messaging/records.h"

#include <QAction>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>

#include <utility>

namespace {

QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// Gives an empty string for someone who is not in the member list and for an empty uid, as when
// signed out. Callers read that as having no rights.
QString roleOf(const QJsonObject& group, const QString& uid)
{
    for (const QJsonValue& v : group.value(QStringLiteral("members")).toArray())
        if (!uid.isEmpty() && text(v.toObject(), "uid") == uid)
            return text(v.toObject(), "role");
    return {};
}

bool listsUid(const QJsonArray& rows, const QString& uid)
{
    for (const QJsonValue& v : rows)
        if (text(v.toObject(), "uid") == uid)
            return true;
    return false;
}

QAction* named(QAction* action, const char* name)
{
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

} // namespace

// Has to be built before the dialog is opened, as it records the account signed in at that moment
// to compare with afterwards.
GroupWindow::Still::Still(GroupWindow& window)
    : window(&window)
    , account(window.client.uid())
{
}

// The window is tested first because the client is reached through it. A record taken while signed
// out never counts, else two empty uids would pass as the same account.
bool GroupWindow::Still::here() const
{
    return window && !account.isEmpty() && window->client.uid() == account;
}

// Makes a checkable entry that writes its own key as an option of the conversation. The group id
// is read at the click, so the option goes to the group shown then; with no group shown nothing is
// sent.
QAction* GroupWindow::option(const QString& key, const QString& label)
{
    QAction* action = manageMenu->addAction(label);
    action->setObjectName(QStringLiteral("group_") + key);
    action->setCheckable(true);
    // A user's click only: memberActions sets the checked state without this signal.
    connect(action, &QAction::triggered, this, [this, key](bool checked) {
        if (const QString gid = groupId(); !gid.isEmpty())
            client.setConversationOption(true, gid, key, checked);
    });
    return action;
}

void GroupWindow::buildManageMenu()
{
    manageMenu = new QMenu(this);
    Manage& m = manageActions;
    m.settings = named(manageMenu->addAction(tr("群资料和权限")), "groupSettings");
    m.applications = named(manageMenu->addAction(tr("入群申请")), "groupApplications");
    m.link = named(manageMenu->addAction(tr("群邀请链接")), "groupLinkSettings");
    m.pinned = option(QStringLiteral("pinned"), tr("置顶此群聊"));
    m.muted = option(QStringLiteral("muted"), tr("消息免打扰"));
    m.markUnread = named(manageMenu->addAction(tr("标记未读")), "groupMarkUnread");
    m.mentionsOnly = named(manageMenu->addAction(tr("仅提醒提到我")), "mentionsOnly");
    m.typing = named(manageMenu->addAction(tr("共享输入状态")), "groupTyping");
    m.readReceipts = named(manageMenu->addAction(tr("发送已读回执")), "groupReadReceipts");
    m.report = named(manageMenu->addAction(tr("举报群聊")), "reportGroup");
    m.profile = named(manageMenu->addAction(tr("查看选中成员资料")), "groupMemberProfile");
    m.message = named(manageMenu->addAction(tr("向选中成员发消息请求")), "messageMember");
    m.invite = named(manageMenu->addAction(tr("邀请好友")), "inviteMember");
    m.promote = named(manageMenu->addAction(tr("设为管理员")), "promoteMember");
    m.demote = named(manageMenu->addAction(tr("取消管理员")), "demoteMember");
    m.mute = named(manageMenu->addAction(tr("禁言选中成员…")), "muteMember");
    m.unmute = named(manageMenu->addAction(tr("解除成员禁言")), "unmuteMember");
    m.remove = named(manageMenu->addAction(tr("移出选中成员")), "removeMember");
    m.transfer = named(manageMenu->addAction(tr("转让给选中成员")), "transferGroup");
    manageMenu->addSeparator();
    m.leave = named(manageMenu->addAction(tr("退出群聊")), "leaveGroup");
    m.dissolve = named(manageMenu->addAction(tr("解散群聊")), "dissolveGroup");
    ui->manage->setMenu(manageMenu);

    connect(m.settings, &QAction::triggered, this, [this] {
        const QString role = roleOf(group, client.uid());
        editGroupPolicy(client, this, group, role == QLatin1String("owner") || role == QLatin1String("admin"));
    });
    connect(m.applications, &QAction::triggered, this, [this] { showGroupApplications(client, this, groupId()); });
    connect(m.link, &QAction::triggered, this, [this] { manageGroupLink(client, this, groupId()); });
    connect(m.markUnread, &QAction::triggered, this, [this] { client.markConversationUnread(true, groupId()); });

    const auto toggles = {std::pair{m.mentionsOnly, QStringLiteral("mentionsOnly")},
                          std::pair{m.typing, QStringLiteral("typing")},
                          std::pair{m.readReceipts, QStringLiteral("readReceipts")}};
    for (const auto& [action, key] : toggles) {
        action->setCheckable(true);
        // toggled also fires when setChecked changes the state from code, unlike the triggered
        // used in option(), so memberActions must block signals around its updates to these three.
        connect(action, &QAction::toggled, this, [this, key](bool checked) {
            if (const QString gid = groupId(); !gid.isEmpty())
                client.setConversationOption(true, gid, key, checked);
        });
    }

    connect(m.report, &QAction::triggered, this, &GroupWindow::reportGroup);
    connect(m.profile, &QAction::triggered, this, &GroupWindow::showMemberProfile);
    connect(m.message, &QAction::triggered, this, &GroupWindow::messageMember);
    connect(m.invite, &QAction::triggered, this, &GroupWindow::invite);
    connect(m.promote, &QAction::triggered, this, [this] { client.setAdmin(groupId(), memberUid(), true); });
    connect(m.demote, &QAction::triggered, this, [this] { client.setAdmin(groupId(), memberUid(), false); });
    connect(m.mute, &QAction::triggered, this, &GroupWindow::muteMember);
    // A duration of 0 lifts the mute. The mute prompt accepts no less than 1 second, so it cannot
    // send this value.
    connect(m.unmute, &QAction::triggered, this, [this] { client.muteMember(groupId(), memberUid(), 0); });
    connect(m.remove, &QAction::triggered, this, &GroupWindow::removeMember);
    connect(m.transfer, &QAction::triggered, this, &GroupWindow::transferGroup);
    connect(m.leave, &QAction::triggered, this, [this] { confirm(false); });
    connect(m.dissolve, &QAction::triggered, this, [this] { confirm(true); });

    connect(ui->createGroup, &QPushButton::clicked, this, &GroupWindow::newGroup);
    connect(ui->joinByLink, &QPushButton::clicked, this, [this] { applyWithGroupLink(client, this); });
    connect(ui->invites, &QPushButton::clicked, this, &GroupWindow::showInvites);
}

void GroupWindow::memberActions()
{
    const QString own = client.uid();
    const QString gid = groupId();
    const QString ownRole = roleOf(group, own);
    const bool owner = ownRole == QLatin1String("owner");
    const bool manages = owner || ownRole == QLatin1String("admin");

    const QListWidgetItem* row = ui->memberList->currentItem();
    const QString uid = row ? row->data(Qt::UserRole).toString() : QString();
    const QString role = row ? row->data(Qt::UserRole + 1).toString() : QString();
    const bool other = !uid.isEmpty() && uid != own;
    // The same rule the server holds for muting and removing.
    const bool managesSelected =
        other && (owner || (ownRole == QLatin1String("admin") && role == QLatin1String("member")));

    const QJsonObject policy = group.value(QStringLiteral("policy")).toObject();
    const qsizetype applications = group.value(QStringLiteral("applications")).toArray().size();
    // mutes holds an end time per uid. With the clock at 1000, an end of 1300 counts as muted and
    // 900 does not; a uid without an entry reads as 0 and so is not muted.
    const bool muted = group.value(QStringLiteral("mutes")).toObject().value(uid).toInteger() > Clock::nowSeconds();
    const bool stranger = other && !listsUid(client.friends(), uid) && !Records::blockedUids(client.blocked()).contains(uid);

    Manage& m = manageActions;
    m.applications->setText(applications > 0 ? tr("入群申请 (%1)").arg(applications) : tr("入群申请"));
    m.applications->setEnabled(manages);
    m.link->setEnabled(manages);
    m.profile->setEnabled(!uid.isEmpty());
    m.message->setEnabled(stranger);
    // Plain members may invite only when the policy says so; a missing memberInvite reads as false
    // and keeps the entry off.
    m.invite->setEnabled(manages
                         || (ownRole == QLatin1String("member") && policy.value(QStringLiteral("memberInvite")).toBool()));
    m.promote->setEnabled(owner && other && role == QLatin1String("member"));
    m.demote->setEnabled(owner && other && role == QLatin1String("admin"));
    // An owner can act on an admin or a member, an admin only on a plain member: with an admin
    // signed in and another admin selected this is false. One's own row never qualifies.
    m.mute->setEnabled(managesSelected);
    m.unmute->setEnabled(managesSelected && muted);
    m.remove->setEnabled(managesSelected);
    m.transfer->setEnabled(owner && other);
    // An owner cannot leave, only dissolve the group or first transfer it. Without a role, both
    // this and dissolving are off.
    m.leave->setEnabled(!ownRole.isEmpty() && !owner);
    m.dissolve->setEnabled(owner);

    const QJsonObject options = client.conversationOptions(true, gid);
    const auto on = [&](const char* key) { return options.value(QLatin1String(key)).toBool(); };
    m.pinned->setChecked(on("pinned"));
    m.muted->setChecked(on("muted"));
    // Re-reading an option must never write it back, least of all into another group's options.
    for (const auto& [action, key] : {std::pair{m.typing, "typing"}, std::pair{m.readReceipts, "readReceipts"},
                                      std::pair{m.mentionsOnly, "mentionsOnly"}}) {
        const QSignalBlocker block(action);
        action->setChecked(on(key));
    }
}

// Returns true only for a Yes given while the window and the account are still the same. On false
// the window may already be deleted, so callers must not touch its members then.
bool GroupWindow::ask(const QString& title, const QString& question)
{
    const Still still(*this);
    const QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No, this);
    // Group names and uids come from the server.
    box->setTextFormat(Qt::PlainText);
    const bool yes = box->exec() == QMessageBox::Yes;
    // Gone already when the window went with it.
    delete box.data();
    return yes && still.here();
}

void GroupWindow::confirm(bool dissolve)
{
    // Taken before the question, since the selection may move to another group while it is open.
    // The request then goes to the group named in the question.
    const QString gid = groupId();
    const QString title = dissolve ? tr("解散群聊") : tr("退出群聊");
    if (gid.isEmpty() || !ask(title, tr("确定%1「%2」？").arg(title, text(group, "name"))))
        return;
    // Asked for: its going from the list needs no word.
    departing.insert(gid);
    if (dissolve)
        client.dissolveGroup(gid);
    else
        client.leaveGroup(gid);
}

void GroupWindow::reportGroup()
{
    // Does nothing unless the parent is a main window, which the report is opened on.
    if (auto* main = qobject_cast<QMainWindow*>(parentWidget()))
        openReport(*main, client, QStringLiteral("group"), groupId(), QString(), QString());
}

void GroupWindow::newGroup()
{
    const Still still(*this);
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, tr("建群"), tr("群名称"), QLineEdit::Normal, QString(), &ok).trimmed();
    // here() comes before the use of client, which is reached through the window and cannot be
    // used once that is gone. The name is already trimmed, so blanks alone create no group.
    if (ok && still.here() && !name.isEmpty())
        client.createGroup(name);
}
