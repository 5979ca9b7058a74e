/*
 * Shows a modal list of a group's files with buttons to upload, download and delete. The list is
 * rebuilt from the client whenever it signals a change, and a timer asks for a new listing every 2
 * seconds while the dialog is open. Each item carries its whole row as data, which the buttons
 * read back to know what they act on. The dialog closes by itself once the group is no longer
 * among the client's groups.
 */
#include "conversation/transferdialogs.h"

#include "attachments/attachmentpolicy.h"
#include "conversation/media.h"
#include "core/chatclient.h"
#include "kit/files.h"
#include "kit/surfaces.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace Media {
namespace {
constexpr int ListingInterval = 2000;

bool listed(const ChatClient& client, const QString& gid)
{
    for (const QJsonValue& group : client.groups())
        if (group.toObject().value(QStringLiteral("gid")).toString() == gid)
            return true;
    return false;
}

// With no current item the result is an empty object, which select takes as the sign to disable
// download and delete.
QJsonObject selected(const QListWidget& list)
{
    const QListWidgetItem* item = list.currentItem();
    return item ? item->data(Qt::UserRole).toJsonObject() : QJsonObject();
}
}

void groupFiles(QWidget* parent, ChatClient& client, const QString& gid)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("群文件"));
    dialog.resize(540, 340);
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("groupFileList"));
    layout->addWidget(list);
    auto* note = new QLabel(QObject::tr("群文件显示可离线获取的文件。图片、视频及超过 5 MB 的文件在群聊中在线传送。"), &dialog);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* status = new QLabel(&dialog);
    status->setObjectName(QStringLiteral("groupFileStatus"));
    status->setTextFormat(Qt::PlainText);
    layout->addWidget(status);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QPushButton* upload = buttons->addButton(QObject::tr("上传"), QDialogButtonBox::ActionRole);
    upload->setObjectName(QStringLiteral("groupFileUpload"));
    QPushButton* save = buttons->addButton(QObject::tr("下载"), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("groupFileSave"));
    QPushButton* remove = buttons->addButton(QObject::tr("删除"), QDialogButtonBox::ActionRole);
    remove->setObjectName(QStringLiteral("groupFileDelete"));
    layout->addWidget(buttons);

    // Deleting needs a selection and, beyond that, that the user sent the file or manages the
    // group.
    const auto select = [&client, gid, list, save, remove] {
        const QJsonObject row = selected(*list);
        save->setEnabled(!row.isEmpty());
        remove->setEnabled(!row.isEmpty()
                           && (row.value(QStringLiteral("from")).toString() == client.uid() || client.managesGroup(gid)));
    };
    // False when the group is gone: the dialog then closes.
    const auto refresh = [&client, &dialog, gid, list, upload, select] {
        // Remembered by id, because clear() destroys the items and a row number may point to
        // another file after the rebuild.
        const QString current = selected(*list).value(QStringLiteral("id")).toString();
        // Clearing and filling the list would otherwise emit currentRowChanged and run select on a
        // half-built list; it is called once at the end instead.
        const QSignalBlocker blocker(list);
        list->clear();
        if (!listed(client, gid)) {
            dialog.reject();
            return false;
        }
        for (const QJsonValue& value : client.groupFiles(gid)) {
            const QJsonObject row = value.toObject();
            const QJsonObject attachment = row.value(QStringLiteral("attachment")).toObject();
            // Pictures, videos and large files go live between devices; the server keeps none.
            if (AttachmentPolicy::mustRelay(attachment))
                continue;
            const qint64 size = attachment.value(QStringLiteral("size")).toInteger();
            // Passing the list as parent also appends the item to it.
            auto* item = new QListWidgetItem(safeName(attachment.value(QStringLiteral("name")).toString()) + QStringLiteral(" · ")
                                                 + Kit::dataSize(size),
                                             list);
            item->setData(Qt::UserRole, row);
            if (!current.isEmpty() && row.value(QStringLiteral("id")).toString() == current)
                list->setCurrentItem(item);
        }
        // Nothing was selected before, or that file has gone: fall back to the first row.
        if (!list->currentItem() && list->count() > 0)
            list->setCurrentRow(0);
        upload->setEnabled(client.mayPutGroupFiles(gid));
        select();
        return true;
    };

    QObject::connect(&client, &ChatClient::failed, status, &QLabel::setText);
    QObject::connect(list, &QListWidget::currentRowChanged, &dialog, select);
    QObject::connect(upload, &QPushButton::clicked, &dialog,
                     [&dialog, &client, gid] { sendFile(&dialog, client, true, gid, false); });
    QObject::connect(save, &QPushButton::clicked, &dialog,
                     [&dialog, &client, list] { openAttachment(&dialog, client, true, selected(*list), true); });
    QObject::connect(remove, &QPushButton::clicked, &dialog, [&dialog, &client, list] {
        // Copied before the question is shown. The box runs its own event loop, in which refresh
        // may rebuild the list, and the deletion must still hit the file the user was asked about.
        const QJsonObject row = selected(*list);
        // The account may change during the question too; the answer then no longer counts.
        const QString uid = client.uid();
        if (QMessageBox::question(&dialog, QObject::tr("删除群文件"), QObject::tr("删除选中的群文件？群成员之后将无法重新下载。"),
                                  QMessageBox::Yes | QMessageBox::No)
                != QMessageBox::Yes
            || client.uid() != uid)
            return;
        // The row is not taken out here; it disappears when refresh finds it missing from the
        // client's listing.
        client.deleteAttachment(true, row.value(QStringLiteral("from")).toString(), row.value(QStringLiteral("id")).toString());
    });
    // With the dialog as context these connections end when it is destroyed, so the lambda is not
    // called after the locals it refers to are gone.
    QObject::connect(&client, &ChatClient::transfersChanged, &dialog, refresh);
    QObject::connect(&client, &ChatClient::changed, &dialog, refresh);
    // Lives on the stack, so the polling stops when this function returns.
    QTimer timer;
    timer.setInterval(ListingInterval);
    QObject::connect(&timer, &QTimer::timeout, &dialog, [&client, gid] { client.refreshGroupFiles(gid); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    timer.start();
    // Rejecting a dialog that is not yet open would not keep exec() from showing it, hence the
    // return value.
    if (!refresh())
        return;
    // Asks at once; otherwise the first request would wait for the timer's first 2 seconds to
    // pass.
    client.refreshGroupFiles(gid);
    Surfaces::DialogLayout::prepare(dialog);
    dialog.exec();
}
}
