/*
 * Adds a menu that saves the readable chat text to an encrypted file and shows such a file again
 * in a read-only window. An export collects rows, asks for a path, generates and shows a key, then
 * collects the rows once more and writes them. The document object holds the uid and server the
 * export began with, and these are compared with the client after both the path and the key
 * dialog. Opening a file needs only its path and key and does not involve the client.
 */
#include "conversation/historymenu.h"

#include "core/chatclient.h"
#include "core/clock.h"
#include "core/secrets.h"
#include "kit/files.h"
#include "kit/surfaces.h"
#include "messaging/historyarchive.h"
#include "messaging/records.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStringListModel>
#include <QVBoxLayout>

namespace {

QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

QString exportDate()
{
    return Clock::nowUtc().toString(Qt::ISODate);
}

// What the user can see and read as text, private conversations first; an attachment counts
// by its file name, which is its message text.
QJsonArray visibleRows(const ChatClient& client)
{
    QJsonArray rows;
    const auto add = [&rows](const QJsonArray& history, bool group) {
        for (const QJsonValue& value : history) {
            const QJsonObject message = value.toObject();
            // isString() also rejects a missing field, so a message without text is left out, as
            // are empty and withdrawn ones.
            const QJsonValue body = message.value(QStringLiteral("text"));
            if (!body.isString() || body.toString().isEmpty() || Records::withdrawn(message))
                continue;
            // In a group message the receiver is the group, so `to` takes the value of `gid`; the
            // `group` flag lets openArchive() tell the two kinds apart.
            rows.append(QJsonObject{{QStringLiteral("from"), message.value(QStringLiteral("from"))},
                                    {QStringLiteral("to"), message.value(group ? QStringLiteral("gid") : QStringLiteral("to"))},
                                    {QStringLiteral("group"), group},
                                    {QStringLiteral("text"), body}});
        }
    };
    add(client.messages(), false);
    add(client.groupMessages(), true);
    return rows;
}

// Modal dialogs let the poll go on underneath: the account or its server may have changed by the
// time one closes.
bool sameAccount(const ChatClient& client, const QJsonObject& document)
{
    // The uid alone is not enough, as the same one can exist on another server. Both fields must
    // be in the document before the first call.
    return client.uid() == text(document, "uid") && client.endpointLabel() == text(document, "server");
}

// Paths and error texts are outside text.
void tell(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message)
{
    QMessageBox box(icon, title, message, QMessageBox::Ok, parent);
    // Otherwise QMessageBox guesses the format and could render markup found in a file name.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString keyBoxText(qsizetype rows, const QString& path)
{
    // Both values go into one arg() call, so a sequence like %1 inside the path is not taken for a
    // placeholder.
    return QObject::tr("文件含 %1 条可见聊天记录，可能包括联系人和文件名。备份文件和恢复密钥一起泄露会让他人读到这些信息。请分开保存。\n"
                       "保存位置：%2")
        .arg(QString::number(rows), path);
}

// Shows the key once, for copying, and keeps `document` following the account while it is shown.
// True only when the user chose Save on the account the export began with.
bool confirmKey(QMainWindow& window, ChatClient& client, QJsonObject& document, const QString& path,
                const QString& key)
{
    QMessageBox box(QMessageBox::Information, QObject::tr("保存聊天记录前请妥善保管密钥"), QString(),
                    QMessageBox::Save | QMessageBox::Cancel, &window);
    // A stray Enter then cancels, instead of saving under a key that has not been copied yet.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(key);
    const Qt::TextInteractionFlags selectable = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    box.setTextInteractionFlags(selectable);
    // The key sits in the informative label, which the box itself leaves unselectable.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(selectable);
    }
    QAbstractButton* save = box.button(QMessageBox::Save);

    // Tells a box closed by an account change from one the user answered, and is what the final
    // result depends on.
    bool current = true;
    // Runs at every client change while the box is open. The rows and the count in the text are
    // renewed together, and Save is disabled if no visible message remains.
    const auto refresh = [&] {
        if (!sameAccount(client, document)) {
            current = false;
            box.reject();
            return;
        }
        const QJsonArray rows = visibleRows(client);
        document.insert(QStringLiteral("rows"), rows);
        box.setText(keyBoxText(rows.size(), path));
        save->setEnabled(!rows.isEmpty());
    };
    // Fills in the text before the box opens. If the account has already changed, the function
    // must return here, because rejecting a box that is not open does not stop a later exec().
    refresh();
    if (!current)
        return false;
    // The box is the context, so the connection ends with it and the captured references are not
    // used afterwards.
    QObject::connect(&client, &ChatClient::changed, &box, refresh);
    const int answer = box.exec();
    return current && answer == QMessageBox::Save && box.clickedButton() == save;
}

void exportArchive(QMainWindow& window, ChatClient& client)
{
    // `uid` and `server` stay as set here for the whole export; only `rows` and `date` are
    // replaced later.
    QJsonObject document{{QStringLiteral("uid"), client.uid()},
                         {QStringLiteral("server"), client.endpointLabel()},
                         {QStringLiteral("date"), exportDate()},
                         {QStringLiteral("rows"), visibleRows(client)}};
    if (document.value(QStringLiteral("rows")).toArray().isEmpty()) {
        tell(&window, QMessageBox::Information, QObject::tr("备份聊天记录"),
             QObject::tr("此设备还没有可备份的可见文字消息。"));
        return;
    }

    const QString path = QFileDialog::getSaveFileName(&window, QObject::tr("保存加密备份"),
                                                      Kit::dialogStart({}, QStringLiteral("Zendra.zdhistory")),
                                                      QObject::tr("Zendra 记录 (*.zdhistory)"));
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty() || !sameAccount(client, document))
        return;

    // Shown once and kept nowhere: when the flow ends, the text is overwritten.
    struct Key {
        QString text = HistoryArchive::generateKey();
        // The destructor covers every way out of the function, including the early returns.
        ~Key() { wipe(text); }
    } key;
    // An empty key is the sign that generation failed.
    if (key.text.isEmpty()) {
        tell(&window, QMessageBox::Warning, QObject::tr("备份失败"), QObject::tr("无法生成随机恢复密钥。"));
        return;
    }
    if (!confirmKey(window, client, document, path, key.text) || !sameAccount(client, document))
        return;

    // Collected anew just before writing, so the file reflects messages that arrived or were
    // withdrawn while the dialogs were open. If none are left, nothing is written.
    const QJsonArray rows = visibleRows(client);
    if (rows.isEmpty())
        return;
    document.insert(QStringLiteral("rows"), rows);
    document.insert(QStringLiteral("date"), exportDate());
    QString error;
    const bool saved = HistoryArchive::save(path, key.text, document, error);
    // Overwritten before the result box opens, as that can stay on screen for any length of time.
    wipe(key.text);
    if (saved)
        tell(&window, QMessageBox::Information, QObject::tr("备份已保存"), path);
    else
        tell(&window, QMessageBox::Warning, QObject::tr("备份失败"), error);
}

void openArchive(QMainWindow& window)
{
    const QString path = QFileDialog::getOpenFileName(&window, QObject::tr("打开加密备份"), Kit::dialogStart(),
                                                      QObject::tr("Zendra 记录 (*.zdhistory);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    // getText() gives an empty string on Cancel and also on OK with an empty field; this flag
    // tells them apart.
    bool entered = false;
    QString key = QInputDialog::getText(&window, QObject::tr("恢复聊天记录"), QObject::tr("输入此备份的恢复密钥"),
                                        QLineEdit::Password, QString(), &entered);
    if (!entered)
        return;
    QJsonObject document;
    QString error;
    const bool read = HistoryArchive::read(path, key, document, error);
    // Done whether or not reading worked, and before any further dialog opens.
    wipe(key);
    if (!read) {
        tell(&window, QMessageBox::Warning, QObject::tr("无法恢复"), error);
        return;
    }

    QDialog dialog(&window);
    dialog.setWindowTitle(QObject::tr("只读聊天记录"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* header = new QLabel(QStringLiteral("%1 · UID %2 · %3")
                                  .arg(text(document, "server"), text(document, "uid"), text(document, "date")));
    header->setTextFormat(Qt::PlainText);
    layout->addWidget(header);

    QStringList entries;
    for (const QJsonValue& value : document.value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = value.toObject();
        const QString place = row.value(QStringLiteral("group")).toBool() ? QObject::tr("群 ") : QString();
        // A row from 12 to group 34 becomes "12 → 群 34" with the message on the next line; a
        // private one has no prefix. Missing fields read as empty strings.
        entries.append(QStringLiteral("%1 → %2%3\n%4").arg(text(row, "from"), place, text(row, "to"), text(row, "text")));
    }
    // Created without a parent: addWidget() hands it to the dialog, and the model belongs to the
    // list, so all go together.
    auto* list = new QListView;
    list->setObjectName(QStringLiteral("restoredHistory"));
    // QStringListModel is editable by default, so this is what makes the list read-only.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setWordWrap(true);
    list->setModel(new QStringListModel(entries, list));
    layout->addWidget(list);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(680, 480);
    Surfaces::DialogLayout::prepare(dialog);
    dialog.exec();
}

} // namespace

void installHistoryMenu(QMainWindow& window, ChatClient& client)
{
    QMenu* menu = window.menuBar()->addMenu(QObject::tr("聊天记录"));
    menu->setObjectName(QStringLiteral("historyMenu"));
    QAction* exportAction = menu->addAction(QObject::tr("备份可见文字消息…"));
    exportAction->setObjectName(QStringLiteral("exportHistory"));
    // Disabled until the client signals a change while a uid is set, and disabled again when the
    // uid becomes empty. Opening a backup stays available without an account.
    exportAction->setEnabled(false);
    QAction* openAction = menu->addAction(QObject::tr("从加密备份读取…"));
    openAction->setObjectName(QStringLiteral("openHistory"));

    QObject::connect(&client, &ChatClient::changed, exportAction,
                     [&client, exportAction] { exportAction->setEnabled(!client.uid().isEmpty()); });
    QObject::connect(exportAction, &QAction::triggered, &window, [&window, &client] { exportArchive(window, client); });
    QObject::connect(openAction, &QAction::triggered, &window, [&window] { openArchive(window); });
}
