/*
 * Brings an attachment from the engine to the disk, and from there to a viewer, a place the user
 * picks or a drag. downloadForPreview is the step shared by viewing and dragging: it starts a
 * transfer, follows its row under a dialog and succeeds only when that row completes.
 * openAttachment stores the file in a folder of its own in the cache and picks a viewer by kind,
 * content and name, while verifiedDragFile uses the caller's folder. Modal dialogs let events run,
 * so the save and drag paths check the account again afterwards. sweepOpened clears folders of
 * dead processes and depends on the folder names openAttachment builds.
 */
#include "conversation/media.h"

#include "attachments/transferstate.h"
#include "conversation/browser.h"
#include "conversation/mediaplayer.h"
#include "conversation/transferlabel.h"
#include "core/chatclient.h"
#include "core/privatefolder.h"
#include "kit/files.h"
#include "kit/surfaces.h"
#include "messaging/records.h"
#include "platform/desktopopener.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

#include <cerrno>
#include <signal.h>
#include <unistd.h>

namespace Media {
namespace {

QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// The loose test of the download and the viewers: the message still stands with this file.
bool present(const ChatClient& client, bool group, const QString& from, const QString& id, const QString& blob)
{
    const QJsonObject m = client.visibleMessage(group, from, id);
    return !m.isEmpty() && text(m.value(QStringLiteral("attachment")).toObject(), "blob") == blob;
}

// The strict test of the drag-out: the same account, the message not withdrawn and its
// attachment unchanged. The record found, or {}.
QJsonObject unchanged(const ChatClient& client, bool group, const QJsonObject& message, const QString& account)
{
    // An empty account is refused outright; otherwise two empty names would compare equal and
    // pass.
    if (account.isEmpty() || client.notificationAccount() != account)
        return {};
    const QJsonObject m = client.visibleMessage(group, text(message, "from"), text(message, "id"));
    if (m.isEmpty() || Records::withdrawn(m) || m.value(QStringLiteral("attachment")) != message.value(QStringLiteral("attachment")))
        return {};
    return m;
}

QString size(qint64 bytes)
{
    return Kit::dataSize(bytes);
}

// Handed to xdg-open these may start a program under the user's account, from a file a peer chose.
// Opened-file folders are named for their profile and process: the cache folder is shared by
// every profile of this user, and a sweep must never take a folder another run still uses.
QString openedPrefix(const ChatClient& client)
{
    // The absolute path makes a profile given in relative form hash the same. Sixteen hex digits
    // and the closing dash give a fixed-length prefix, after which sweepOpened expects the process
    // id.
    const QByteArray profile = QFileInfo(client.profileDirectory()).absoluteFilePath().toUtf8();
    return QStringLiteral("opened-")
           + QString::fromLatin1(QCryptographicHash::hash(profile, QCryptographicHash::Sha256).toHex().left(16)) + u'-';
}

// True for types that openAttachment must not pass to the desktop. inherits also accepts types
// derived from a listed one, so the list names only the parents.
bool runsWhenOpened(const QMimeType& type)
{
    static const char* const kinds[] = {
        "application/x-desktop",        "application/x-executable",   "application/x-sharedlib",
        "application/x-pie-executable", "application/x-shellscript",  "application/vnd.appimage",
        "application/x-msdownload",     "application/x-ms-dos-executable", "application/x-ms-shortcut",
    };
    for (const char* kind : kinds)
        if (type.inherits(QLatin1String(kind)))
            return true;
    // Scripts the database does not file under an executable parent.
    const QString name = type.name();
    return name.startsWith(QLatin1String("text/x-")) && name.endsWith(QLatin1String("script"));
}

} // namespace

// Runs the transfer with a local dialog. update reads the engine's rows on each change and sets
// finished, which decides the result; the dialog's own result code is ignored. It blocks in a
// nested event loop, so the caller's view of the message may be outdated on return.
bool downloadForPreview(QWidget* parent, ChatClient& client, bool group, const QJsonObject& message,
                        const QString& target)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("下载并验证附件"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(&dialog);
    label->setObjectName(QStringLiteral("downloadState"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* bar = new QProgressBar(&dialog);
    bar->setRange(0, 100);
    bar->setValue(0);
    layout->addWidget(bar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    const QString id = text(message, "id");
    const QString from = text(message, "from");
    const QString blob = text(message.value(QStringLiteral("attachment")).toObject(), "blob");
    // The engine keeps the target in this form; a relative path would never match its row.
    const QJsonValue wanted(QFileInfo(target).absoluteFilePath());
    // Kept apart from the dialog's result because update can see the transfer complete before exec
    // is reached.
    bool finished = false;

    const auto update = [&] {
        for (const QJsonValue& value : client.transfers()) {
            const QJsonObject row = value.toObject();
            // Blob, direction and target must all match: the same blob may also have an upload row
            // or a download to another place.
            if (row.value(QStringLiteral("blob")) != QJsonValue(blob)
                || row.value(QStringLiteral("direction")) != QJsonValue(QStringLiteral("download"))
                || row.value(QStringLiteral("target")) != wanted)
                continue;
            const Transfer::Status status = Transfer::status(row);
            const qint64 done = row.value(QStringLiteral("done")).toInteger();
            const qint64 total = row.value(QStringLiteral("total")).toInteger();
            label->setText(transferLabel(row) + QStringLiteral(" · ") + size(done) + QStringLiteral(" / ") + size(total));
            // A total of 0 would divide by zero, so it shows as 0. Otherwise 150 of 600 bytes
            // gives 15000 / 600 = 25.
            bar->setValue(total == 0 ? 0 : int(done * 100 / total));
            if (status == Transfer::Status::Complete) {
                finished = true;
                dialog.accept();
            } else if (Transfer::retryable(status)) {
                // The dialog stays open here so the error can be read; closing it leaves finished
                // false and the function returns false.
                label->setText(QObject::tr("下载未完成。可关闭后从会话重新预览。") + u' ' + text(row, "error"));
            }
            return;
        }
    };
    QObject::connect(&client, &ChatClient::transfersChanged, &dialog, update);
    // Closes the dialog as soon as the message is gone or carries another blob, which then cancels
    // the transfer below.
    QObject::connect(&client, &ChatClient::changed, &dialog, [&] {
        if (!present(client, group, from, id, blob))
            dialog.reject();
    });

    // Both signals are connected before the start, so a change reported during this call is not
    // missed. An empty result means no transfer began.
    if (client.downloadAttachment(group, from, id, target, true).isEmpty())
        return false;
    // Reads the state once by hand: a transfer that is already complete needs no dialog, and exec
    // would otherwise wait for a signal that may not come.
    update();
    if (!finished) {
        Surfaces::DialogLayout::prepare(dialog);
        dialog.exec();
        // Reached with finished false when the user cancelled, closed a failed download or the
        // message vanished; the transfer must not go on without its dialog.
        if (!finished)
            client.cancelTransfer(blob);
    }
    return finished && QFileInfo(target).isFile();
}

QUrl verifiedDragFile(QWidget* parent, ChatClient& client, bool group, const QJsonObject& message,
                      QTemporaryDir& folder)
{
    // The account is taken before the download and tested before and after it, since the user may
    // sign out or switch while the dialog's event loop runs.
    const QString account = client.notificationAccount();
    const QJsonObject found = unchanged(client, group, message, account);
    const QJsonObject attachment = found.value(QStringLiteral("attachment")).toObject();
    // A refused message comes back from unchanged as {}, whose attachment is empty too, so one
    // test covers both cases.
    if (!folder.isValid() || attachment.isEmpty())
        return {};
    const QString path = folder.filePath(safeName(text(attachment, "name")));
    // No unverified or unwanted copy is ever left for a drag.
    if (!downloadForPreview(parent, client, group, found, path) || unchanged(client, group, message, account).isEmpty()) {
        QFile::remove(path);
        return {};
    }
    return QUrl::fromLocalFile(path);
}

void openAttachment(QWidget* parent, ChatClient& client, bool group, const QJsonObject& message, bool save)
{
    const QJsonObject attachment = message.value(QStringLiteral("attachment")).toObject();
    if (attachment.isEmpty())
        return;
    const QString name = safeName(text(attachment, "name"));
    const QString kind = text(attachment, "kind");
    const QString from = text(message, "from");
    const QString id = text(message, "id");

    if (save) {
        const QString account = client.notificationAccount();
        const QString start = Kit::dialogStart(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), name);
        // Qt's own question guards an existing file: nothing is overwritten unasked.
        const QString path = QFileDialog::getSaveFileName(parent, QObject::tr("另存附件"), start);
        // The file dialog runs an event loop, so the account may have changed meanwhile; the
        // message then no longer belongs to the one signed in.
        if (!path.isEmpty() && client.notificationAccount() == account)
            client.downloadAttachment(group, from, id, path);
        return;
    }

    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!PrivateFolder::make(cache))
        return;
    // The last owner of this pointer deletes the folder with its contents. For the built-in
    // viewers that is this function's return; the desktop branch below shares it for longer. The
    // name reads prefix, process id, dash, random part, and sweepOpened parses the id back out of
    // it.
    auto folder = std::make_shared<QTemporaryDir>(cache + u'/' + openedPrefix(client)
                                                  + QString::number(QCoreApplication::applicationPid())
                                                  + QStringLiteral("-XXXXXX"));
    if (!folder->isValid())
        return;
    const QString target = folder->filePath(name);
    if (!downloadForPreview(parent, client, group, message, target))
        return;

    const QString blob = text(attachment, "blob");
    // Ties a viewer to its message: it closes when the message or its blob is gone. The ids are
    // copied, and the viewer is the connection's context, so the handler ends with the window.
    const auto decorate = [&client, group, from, id, blob](QDialog& viewer) {
        QObject::connect(&client, &ChatClient::changed, &viewer, [&client, &viewer, group, from, id, blob] {
            if (!present(client, group, from, id, blob))
                viewer.reject();
        });
    };

    const QMimeDatabase types;
    QString path = target;
    if (kind == QLatin1String("video")) {
        // The sender's file name may carry any suffix, so the type is read from the bytes alone.
        // If they are a video the copy is renamed to match, for example to video.mp4; if not, or
        // if the rename fails, path stays at the downloaded name.
        const QMimeType type = types.mimeTypeForFile(target, QMimeDatabase::MatchContent);
        if (type.name().startsWith(QLatin1String("video/")) && !type.preferredSuffix().isEmpty()) {
            const QString renamed = folder->filePath(QStringLiteral("video.") + type.preferredSuffix());
            if (renamed != target && QFile::rename(target, renamed))
                path = renamed;
        }
    }
    if (kind != QLatin1String("file")) {
        previewOriginal(parent, path, attachment, decorate);
        return;
    }

    // Judged by content and by name separately, because the two can disagree: a script named as a
    // picture, or plain text named as a program. Either match is enough in the tests below.
    const QMimeType content = types.mimeTypeForFile(target, QMimeDatabase::MatchContent);
    const QMimeType named = types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const auto either = [&](const char* type) {
        return content.inherits(QLatin1String(type)) || named.inherits(QLatin1String(type));
    };
    // The order matters: HTML and audio go to the program's own viewers, and the test for runnable
    // types must come before the desktop opener, which takes whatever is left.
    if (either("text/html") || either("application/xhtml+xml")) {
        Browser::openHtml(parent, target);
    } else if (content.name().startsWith(QLatin1String("audio/")) || named.name().startsWith(QLatin1String("audio/"))) {
        playAudioFile(parent, target, decorate);
    } else if (runsWhenOpened(content) || runsWhenOpened(named)) {
        // Shown as bytes instead, from where the user can still save it.
        previewOriginal(parent, target, attachment, decorate);
    } else if (DesktopOpener::open(QUrl::fromLocalFile(target))) {
        // The outside program may still be reading the file.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [folder] { folder->remove(); });
    } else {
        QMessageBox::information(parent, QObject::tr("打开文件"), QObject::tr("系统未能打开此文件。可返回聊天，选择另存。"));
    }
}

void sweepOpened(const ChatClient& client)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString prefix = openedPrefix(client);
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileInfoList entries =
        QDir(cache).entryInfoList({prefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // Only owner-only folders of this user, named as this profile names them.
        if (entry.isSymLink() || entry.ownerId() != uint(::geteuid()) || (entry.permissions() & others))
            continue;
        bool numbered = false;
        // After the prefix a name such as 4321-AbCdEf remains; the section before the first dash
        // is the process id 4321. Names without a positive number there are skipped.
        const qint64 pid = entry.fileName().mid(prefix.size()).section(u'-', 0, 0).toLongLong(&numbered);
        if (!numbered || pid <= 0 || pid == QCoreApplication::applicationPid())
            continue;
        // A run still alive may have handed its file to an outside program.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        QDir(entry.absoluteFilePath()).removeRecursively();
    }
}

} // namespace Media
