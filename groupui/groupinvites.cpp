/*
 * Runs the modal dialog in which pending group invitations are accepted or declined. One closure
 * rebuilds the list from the client, first before the dialog opens and again whenever the client
 * signals a change, so the rows follow the client's state. A row carries its group id, which is
 * what the buttons send back for the selected row. Pressing either button closes the dialog, and
 * so does an own uid that has become empty.
 */
#include "groupui/groupwindow.h"

#include "conversation/avatar.h"
#include "core/chatclient.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

void GroupWindow::showInvites()
{
    // On the heap: a sign-out while it is open may delete the window, and the dialog with it.
    const QPointer<QDialog> dialog = new QDialog(this);
    const auto done = qScopeGuard([dialog] { delete dialog.data(); });
    dialog->setWindowTitle(tr("群邀请"));
    auto* layout = new QVBoxLayout(dialog);
    auto* list = new QListWidget(dialog);
    layout->addWidget(list);
    auto* none = new QLabel(tr("没有待处理的邀请。"), dialog);
    none->setTextFormat(Qt::PlainText);
    layout->addWidget(none);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QPushButton* join = buttons->addButton(tr("加入群聊"), QDialogButtonBox::ActionRole);
    join->setObjectName(QStringLiteral("acceptGroup"));
    QPushButton* decline = buttons->addButton(tr("拒绝"), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);

    const auto fill = [this, list, none, join, decline] {
        const QListWidgetItem* current = list->currentItem();
        // Copied out before clear(), which deletes the items and leaves current dangling. The gid
        // outlives the rebuild, so the same invitation can be selected again.
        const QString keep = current ? current->data(Qt::UserRole).toString() : QString();
        list->clear();
        for (const QJsonValue& v : client.groupInvites()) {
            const QJsonObject invite = v.toObject();
            const QString gid = invite.value(QStringLiteral("gid")).toString();
            auto* item = new QListWidgetItem(invite.value(QStringLiteral("name")).toString(), list);
            const QString avatar =
                invite.value(QStringLiteral("policy")).toObject().value(QStringLiteral("avatar")).toString();
            // When no picture comes of the avatar, the row shows its name alone.
            if (const QPixmap picture = Avatar::preview(QByteArray::fromBase64(avatar.toLatin1())); !picture.isNull())
                item->setIcon(QIcon(picture));
            item->setData(Qt::UserRole, gid);
            if (!keep.isEmpty() && gid == keep)
                list->setCurrentItem(item);
        }
        // On the first fill, or when the kept invitation is gone, the top row is taken, so the
        // enabled buttons have a row to act on.
        if (!list->currentItem() && list->count() > 0)
            list->setCurrentRow(0);
        const bool any = list->count() > 0;
        list->setVisible(any);
        none->setVisible(!any);
        join->setEnabled(any);
        decline->setEnabled(any);
    };
    fill();
    // The dialog is the context object, so the connection ends with it and fill cannot run on
    // deleted widgets.
    connect(&client, &ChatClient::changed, dialog, [this, dialog, fill] {
        if (client.uid().isEmpty())
            dialog->reject();
        else
            fill();
    });

    const auto chosen = [list] {
        const QListWidgetItem* item = list->currentItem();
        return item ? item->data(Qt::UserRole).toString() : QString();
    };
    connect(join, &QPushButton::clicked, dialog, [this, dialog, chosen] {
        if (const QString gid = chosen(); !gid.isEmpty())
            client.acceptGroup(gid);
        dialog->accept();
    });
    connect(decline, &QPushButton::clicked, dialog, [this, dialog, chosen] {
        if (const QString gid = chosen(); !gid.isEmpty())
            client.rejectGroup(gid);
        dialog->reject();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->exec();
}
