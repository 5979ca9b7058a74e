/*
 * Decides whether the user may write in the current group and carries a message from typing to
 * sending. The rights are worked out afresh from the group record on each control update, which
 * also prunes the pending mentions. Editing, sending and picking mentions all end in or pass
 * through that update, so the editor, placeholder, mention count and send button agree. The
 * mention list is shared state: the picker replaces it, the update trims it, and a successful send
 * empties it.
 */
#include "groupui/groupwindow.h"

#include "conversation/transcript.h"
#include "core/chatclient.h"
#include "core/clock.h"
#include "groupui/groupwindowform.h"
#include "kit/chateditor.h"
#include "messaging/records.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QVBoxLayout>

namespace {

// Stands in the mention list beside real uids, so filtering, counting and preselection treat it
// like one more member.
const QString kEverybody = QStringLiteral("*");

// A missing key or a value that is not a string reads as an empty string.
QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// The own member entry of a group record; empty when the user is not among the members.
QJsonObject ownEntry(const QJsonObject& group, const QString& uid)
{
    for (const QJsonValue& v : group.value(QStringLiteral("members")).toArray())
        if (!uid.isEmpty() && text(v.toObject(), "uid") == uid)
            return v.toObject();
    return {};
}

} // namespace

void GroupWindow::updateGroupControls()
{
    const QString own = client.uid();
    const QString gid = text(group, "gid");
    const QJsonObject policy = group.value(QStringLiteral("policy")).toObject();
    // An empty uid never matches an entry, so without a signed-in account the user counts as a
    // non-member and is blocked.
    const bool member = !ownEntry(group, own).isEmpty();
    const bool manager = member && client.managesGroup(gid);

    QSet<QString> mentionable;
    for (const QJsonValue& v : group.value(QStringLiteral("members")).toArray())
        mentionable.insert(text(v.toObject(), "uid"));
    if (manager || policy.value(QStringLiteral("memberAll")).toBool())
        mentionable.insert(kEverybody);
    // Members who left, and everybody after a demotion, drop out of the message being composed.
    mentions.removeIf([&](const QString& uid) { return !mentionable.contains(uid); });

    // With no mute entry this is 0, which is not later than now. The record counts seconds while
    // the timer is given milliseconds: 1000 becomes 1000000, and -1 stands for no running mute.
    const qint64 mutedUntil = group.value(QStringLiteral("mutes")).toObject().value(own).toInteger();
    const bool muted = mutedUntil > Clock::nowSeconds();
    if (muteEnds)
        muteEnds->setAt(muted ? mutedUntil * 1000 : -1);
    // Managers are exempt from the admin-only policy but not from a mute.
    const bool blocked = !member || muted || (!manager && policy.value(QStringLiteral("adminOnly")).toBool());

    ui->groupEditor->setEnabled(!blocked);
    ui->mentionMember->setEnabled(!blocked);
    const QString mentionText =
        mentions.isEmpty() ? QStringLiteral("@") : QStringLiteral("@ (%1)").arg(mentions.size());
    if (ui->mentionMember->text() != mentionText)
        ui->mentionMember->setText(mentionText);
    // Each refusal in its own words: the admin-only text only where the group is admin-only.
    QString placeholder = tr("输入群消息…");
    // The order matters: without a group the user is also no member, so that case must come first.
    // The last branch is left with admin-only groups alone.
    if (gid.isEmpty())
        placeholder = tr("选择一个群聊后发言");
    else if (!member)
        placeholder = tr("你已不在此群聊中");
    else if (muted)
        placeholder = tr("你已被禁言");
    else if (blocked)
        placeholder = tr("此群仅管理员可发言");
    if (ui->groupEditor->placeholderText() != placeholder)
        ui->groupEditor->setPlaceholderText(placeholder);
    ui->groupSend->setEnabled(!blocked && !ui->groupEditor->toPlainText().trimmed().isEmpty());
}

void GroupWindow::editorChanged()
{
    updateGroupControls();
    if (shownGid.isEmpty())
        return;
    const QString typed = ui->groupEditor->toPlainText();
    client.setConversationOption(true, shownGid, QStringLiteral("draft"), typed);
    // Typing is reported only while the user is in the editor of the active window; emptying the
    // text reports that typing stopped.
    if (ui->groupEditor->hasFocus() && isActiveWindow())
        client.sendTyping(true, shownGid, !typed.isEmpty());
}

void GroupWindow::send()
{
    const QString typed = ui->groupEditor->toPlainText();
    if (typed.trimmed().isEmpty())
        return;
    // The client reports its refusals through failed(); the text, quote and mentions stay for another try.
    if (!client.sendGroupText(groupId(), typed, transcript->quoteFrom, transcript->quoteId, QStringList(mentions)))
        return;
    // Reached only after the client accepted the message. Mentions are emptied before the update
    // so that the button returns from, say, "@ (2)" to "@".
    ui->groupEditor->clear();
    transcript->clearQuote();
    mentions.clear();
    updateGroupControls();
    transcript->showNewest();
}

void GroupWindow::chooseMentions()
{
    const QString gid = groupId();
    const QString own = client.uid();

    // On the heap: a sign-out while it is open may delete the window, and the dialog with it.
    const QPointer<GroupWindow> alive(this);
    const QPointer<QDialog> dialog = new QDialog(this);
    // Deletes the dialog on every return; if the window already took it along, the pointer is null
    // and nothing is deleted twice.
    const auto done = qScopeGuard([dialog] { delete dialog.data(); });
    dialog->setWindowTitle(tr("提及成员"));
    auto* layout = new QVBoxLayout(dialog);
    auto* list = new QListWidget(dialog);
    list->setObjectName(QStringLiteral("mentionList"));
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    const auto addRow = [&](const QString& label, const QString& value) {
        auto* item = new QListWidgetItem(label, list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setData(Qt::UserRole, value);
        item->setCheckState(mentions.contains(value) ? Qt::Checked : Qt::Unchecked);
    };
    // The user and blocked members get no row, so accepting the dialog also drops them from
    // earlier mentions.
    const QSet<QString> blockedUids = Records::blockedUids(client.blocked());
    for (const QJsonValue& v : group.value(QStringLiteral("members")).toArray()) {
        const QJsonObject m = v.toObject();
        const QString uid = text(m, "uid");
        if (uid != own && !blockedUids.contains(uid))
            addRow(text(m, "username"), uid);
    }
    const QJsonObject self = ownEntry(group, own);
    if (group.value(QStringLiteral("policy")).toObject().value(QStringLiteral("memberAll")).toBool()
        || (!self.isEmpty() && text(self, "role") != QLatin1String("member")))
        addRow(tr("全体成员"), kEverybody);

    // The rows belong to the group they were made for, and to this account.
    connect(&client, &ChatClient::changed, dialog, [this, dialog, gid] {
        if (groupId() != gid || client.uid().isEmpty())
            dialog->reject();
    });
    // The dialog runs its own event loop, so the window is checked before groupId() touches it,
    // and the dialog before its list is read.
    if (dialog->exec() != QDialog::Accepted || !alive || !dialog || groupId() != gid)
        return;
    QStringList chosen;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            chosen << list->item(i)->data(Qt::UserRole).toString();
    // Replaces the earlier choice, so accepting with nothing checked clears it; the update then
    // drops members who left meanwhile.
    mentions = chosen;
    updateGroupControls();
}
