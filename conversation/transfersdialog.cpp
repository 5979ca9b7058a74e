/*
 * Runs a modal window that lists the client's transfers and rebuilds the list whenever the client
 * signals a change. Each list item carries its whole JSON row, and the progress bar, status line
 * and buttons are derived from the current item's row. Cancel and retry hand that row's blob to
 * the client and change nothing on screen themselves; the new state arrives through the next
 * rebuild.
 */
#include "conversation/transferdialogs.h"

#include "attachments/transferstate.h"
#include "conversation/media.h"
#include "conversation/transferlabel.h"
#include "core/chatclient.h"
#include "kit/files.h"
#include "kit/surfaces.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Media {
namespace {
// With no current item this gives an empty object, whose fields read as empty strings and zeros,
// so callers need no separate check.
QJsonObject selected(const QListWidget& list)
{
    const QListWidgetItem* item = list.currentItem();
    return item ? item->data(Qt::UserRole).toJsonObject() : QJsonObject();
}

QString bytes(qint64 count)
{
    return Kit::dataSize(count);
}
}

void transfers(QWidget* parent, ChatClient& client)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("文件传输"));
    dialog.resize(540, 330);
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("transferList"));
    layout->addWidget(list);
    auto* progress = new QProgressBar(&dialog);
    progress->setObjectName(QStringLiteral("transferProgress"));
    progress->setRange(0, 100);
    layout->addWidget(progress);
    auto* status = new QLabel(&dialog);
    status->setObjectName(QStringLiteral("transferStatus"));
    // The label shows error text taken from the row, and plain text keeps any markup in it from
    // being rendered.
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    layout->addWidget(status);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QPushButton* cancel = buttons->addButton(QObject::tr("取消传输"), QDialogButtonBox::ActionRole);
    cancel->setObjectName(QStringLiteral("cancelTransfer"));
    QPushButton* retry = buttons->addButton(QObject::tr("重试"), QDialogButtonBox::ActionRole);
    retry->setObjectName(QStringLiteral("retryTransfer"));
    layout->addWidget(buttons);

    const auto select = [list, progress, status, cancel, retry] {
        const QJsonObject row = selected(*list);
        const Transfer::Status state = Transfer::status(row);
        const qint64 done = row.value(QStringLiteral("done")).toInteger();
        // A missing or zero total would divide by zero, so the bar then stays at 0. Otherwise 300
        // of 1200 bytes gives 300 * 100 / 1200 = 25.
        const qint64 total = row.value(QStringLiteral("total")).toInteger();
        // The last chunk may be short of the manifest's size: a finished transfer is whole anyway.
        progress->setValue(state == Transfer::Status::Complete ? 100 : total != 0 ? int(done * 100 / total) : 0);
        status->setText(row.isEmpty() ? QObject::tr("暂无传输")
                                      : QObject::tr("%1 / %2　%3")
                                            .arg(bytes(done), bytes(total), row.value(QStringLiteral("error")).toString()));
        cancel->setEnabled(Transfer::unfinished(state));
        retry->setEnabled(Transfer::retryable(state));
    };
    // False once nobody is signed in: the dialog then closes.
    const auto refresh = [&client, &dialog, list, select] {
        if (client.uid().isEmpty()) {
            dialog.reject();
            return false;
        }
        // Read before clear() destroys the items; the blob finds the same transfer again even if
        // its row has moved.
        const QString current = selected(*list).value(QStringLiteral("blob")).toString();
        // Without the blocker, clearing and refilling would fire currentRowChanged and run select
        // on a half-built list.
        const QSignalBlocker blocker(list);
        list->clear();
        for (const QJsonValue& value : client.transfers()) {
            const QJsonObject row = value.toObject();
            const bool upload = row.value(QStringLiteral("direction")).toString() == QLatin1String("upload");
            auto* item = new QListWidgetItem(QObject::tr("%1 · %2 · %3")
                                                 .arg(upload ? QObject::tr("上传") : QObject::tr("下载"),
                                                      safeName(row.value(QStringLiteral("name")).toString()),
                                                      transferLabel(row)),
                                             list);
            item->setData(Qt::UserRole, row);
            if (!current.isEmpty() && row.value(QStringLiteral("blob")).toString() == current)
                list->setCurrentItem(item);
        }
        // The selected transfer is gone or nothing was selected yet, so the first row takes over.
        if (!list->currentItem() && list->count() > 0)
            list->setCurrentRow(0);
        // Called by hand because the list's signals are still blocked here; it also updates the
        // details when the same row stays current with new numbers.
        select();
        return true;
    };

    QObject::connect(list, &QListWidget::currentRowChanged, &dialog, select);
    // The dialog is the context object of these connections, so they end with it and no lambda
    // outlives the local objects it refers to.
    QObject::connect(cancel, &QPushButton::clicked, &dialog, [&client, list] {
        client.cancelTransfer(selected(*list).value(QStringLiteral("blob")).toString());
    });
    QObject::connect(retry, &QPushButton::clicked, &dialog, [&client, list] {
        client.retryTransfer(selected(*list).value(QStringLiteral("blob")).toString());
    });
    QObject::connect(&client, &ChatClient::transfersChanged, &dialog, refresh);
    // Signing out may be announced by this signal alone, so the account is checked here too,
    // without rebuilding the list.
    QObject::connect(&client, &ChatClient::changed, &dialog, [&client, &dialog] {
        if (client.uid().isEmpty())
            dialog.reject();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    // The first fill happens before the dialog opens; with nobody signed in it is never shown.
    if (!refresh())
        return;
    Surfaces::DialogLayout::prepare(dialog);
    dialog.exec();
}
}
