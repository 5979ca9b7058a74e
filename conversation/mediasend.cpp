/*
 * Turns files, drops and recordings into outgoing attachments of one conversation. The menu, the
 * file dialog and the drop handler all lead to sendLocalFile, which checks the size, cleans the
 * name, determines the kind and adds a thumbnail for pictures; recordings go to the client
 * directly. The conversation is asked for through a callback when an entry is used, because the
 * window may have moved to another one since the menu was built. A recording's temporary directory
 * is shared between the recorder and a keeper, so it outlives the dialog until the client has
 * staged the file.
 */
#include "conversation/media.h"

#include "attachments/attachmentpolicy.h"
#include "conversation/transferdialogs.h"
#include "conversation/voicerecorder.h"
#include "core/chatclient.h"
#include "kit/files.h"

#include <QBuffer>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QToolButton>

namespace Media {
namespace {
constexpr qint64 LargestFile = 2'500'000'000;
// Counted in pixels, width times height, not in bytes.
constexpr qint64 LargestThumbnailSource = 25'000'000;
constexpr qsizetype LongestName = 160;
constexpr qsizetype LargestThumbnail = 8192;

// Keeps a sent recording on disk until the pump has staged it, or the account closes.
class RecordingKeeper : public QObject {
public:
    RecordingKeeper(ChatClient& client, std::shared_ptr<QTemporaryDir> directory, const QString& blob)
        : QObject(&client)
        , m_directory(std::move(directory))
    {
        connect(&client, &ChatClient::attachmentStaged, this, [this, blob](const QString& staged) {
            // The signal reports other attachments too; only this recording's blob releases the
            // directory.
            if (staged != blob)
                return;
            m_directory->remove();
            deleteLater();
        });
        // An empty uid means the account is closed and no staging is awaited. Deleting the keeper
        // gives up its share of the directory.
        connect(&client, &ChatClient::changed, this, [this, &client] {
            if (client.uid().isEmpty())
                deleteLater();
        });
    }

private:
    std::shared_ptr<QTemporaryDir> m_directory;
};

void recordVoice(QToolButton& button, ChatClient& client, bool group, const std::function<QString()>& target)
{
    // Remembered before the recorder opens, since its event loop allows the conversation or the
    // account to change during the recording.
    const QString target0 = target();
    const QString uid0 = client.uid();
    // The recorder is a child of the button and may be destroyed with it while exec runs; the
    // guarded pointer becomes null then, which is tested before any further use.
    QPointer<VoiceRecorder> recorder = new VoiceRecorder(&button);
    // Whatever the conversation the recorder was opened for becomes, the take must not go elsewhere.
    QObject::connect(&client, &ChatClient::changed, recorder, [&, recorder] {
        if (client.uid() != uid0 || target() != target0 || (group && !client.mayPutGroupFiles(target0)))
            recorder->reject();
    });
    const bool accepted = recorder->exec() == QDialog::Accepted;
    if (!recorder)
        return;
    if (accepted && target() == target0) {
        const QString blob = client.sendAttachment(group, target0, recorder->file.fileName(), QStringLiteral("voice"), {},
                                                   QObject::tr("语音消息.wav"));
        // Takes its share of the directory before the recorder is deleted below. With an empty
        // blob nothing was accepted, so no keeper is needed.
        if (!blob.isEmpty())
            new RecordingKeeper(client, recorder->directory, blob);
    }
    delete recorder.data();
}
}

QString safeName(QString name)
{
    // Both separators are cut in turn: a/b\c.txt becomes b\c.txt and then c.txt. Without a
    // separator lastIndexOf gives -1, and mid(0) keeps the whole name.
    name = name.mid(name.lastIndexOf(u'/') + 1);
    name = name.mid(name.lastIndexOf(u'\\') + 1);
    name.replace(QRegularExpression(QStringLiteral("[<>:\"/\\\\|?*\\p{Cc}\\p{Cf}]")), QStringLiteral("_"));
    name = name.trimmed();
    if (name.size() > LongestName)
        name.truncate(LongestName);
    // Comes after the truncation, which can itself leave a dot or space at the end. A name made
    // only of dots ends up empty and is handled below.
    while (name.endsWith(u'.') || name.endsWith(u' '))
        name.chop(1);
    static const QRegularExpression reserved(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(?:\\.|$)"),
                                             QRegularExpression::CaseInsensitiveOption);
    // A prefix settles all three cases: an empty name becomes attachment, .profile becomes
    // attachment.profile and con.txt becomes attachmentcon.txt. A name like console.txt is not
    // touched, since the pattern needs a dot or the end after the device name.
    if (name.isEmpty() || name.startsWith(u'.') || reserved.match(name).hasMatch())
        name.prepend(QStringLiteral("attachment"));
    return name;
}

QByteArray thumbnail(const QString& path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    // Checked before anything is decoded: the header alone may promise a huge picture.
    if (size.width() < 0 || size.height() < 0 || qint64(size.width()) * size.height() > LargestThumbnailSource
        || !reader.canRead())
        return {};
    reader.setAutoTransform(true);
    // Lets the reader decode straight to a small picture. The box is square, so a rotation applied
    // by the automatic transform still fits it.
    reader.setScaledSize(size.scaled(160, 160, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    // Tries the largest size first and returns the first JPEG within the limit. A 4000x3000
    // picture is read as 160x120; if its 150 version is too big, 96x72 is next, then 60x45.
    for (const int side : {150, 96, 60}) {
        const QImage small = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (small.save(&buffer, "JPEG", 72) && buffer.size() <= LargestThumbnail)
            return buffer.data();
    }
    return {};
}

QString sendLocalFile(QWidget* parent, ChatClient& client, bool group, const QString& target, const QString& path,
                      bool media)
{
    const QFileInfo info(path);
    if (info.size() > LargestFile) {
        QMessageBox::warning(parent, QObject::tr("文件过大"), QObject::tr("单个文件最大为 2,500,000,000 字节。"));
        return {};
    }
    const QString name = safeName(info.fileName());
    const QString kind = AttachmentPolicy::kindForFile(path, name, QString());
    // Needed even after the filtered dialog, because its second filter offers all files.
    if (media && !AttachmentPolicy::isVisualKind(kind)) {
        QMessageBox::warning(parent, QObject::tr("无法发送媒体"), QObject::tr("请选择图片或视频。其他类型请使用“文件”。"));
        return {};
    }
    const bool picture = kind == QLatin1String("image") || kind == QLatin1String("gif");
    return client.sendAttachment(group, target, path, kind, picture ? thumbnail(path) : QByteArray(), name);
}

void sendFile(QWidget* parent, ChatClient& client, bool group, const QString& target, bool media)
{
    // The target was fixed by the caller before this dialog opened, so the file goes to the
    // conversation where the entry was chosen. An empty path means the user cancelled.
    const QString path = media
        ? QFileDialog::getOpenFileName(parent, QObject::tr("发送图片、GIF 或视频"), Kit::dialogStart(),
                                       QObject::tr("图片与视频 (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.avif *.heic *.mp4 "
                                                   "*.mov *.mkv *.webm *.avi *.mpeg *.m4v);;所有文件 (*)"))
        : QFileDialog::getOpenFileName(parent, QObject::tr("发送文件"), Kit::dialogStart(), QObject::tr("所有文件 (*)"));
    if (!path.isEmpty())
        sendLocalFile(parent, client, group, target, path, media);
}

QString sendDroppedFile(QWidget* parent, ChatClient& client, bool group, const QString& target, const QString& path)
{
    const QFileInfo info(path);
    // isFile follows links, so a link to a regular file would pass without the separate test.
    // Folders and missing paths fail isFile.
    if (target.isEmpty() || info.isSymLink() || !info.isFile())
        return {};
    if (group && !client.mayPutGroupFiles(target))
        return {};
    return sendLocalFile(parent, client, group, target, info.absoluteFilePath(), false);
}

void installMenu(QToolButton& button, ChatClient& client, bool group, std::function<QString()> target)
{
    auto* menu = new QMenu(&button);
    button.setMenu(menu);
    button.setPopupMode(QToolButton::InstantPopup);
    const QString prefix = group ? QStringLiteral("groupMedia") : QStringLiteral("privateMedia");
    const auto add = [&](const QString& text, const char* suffix) {
        QAction* action = menu->addAction(text);
        action->setObjectName(prefix + QLatin1String(suffix));
        return action;
    };
    QAction* image = add(QObject::tr("图片、GIF 或视频…"), "Image");
    image->setToolTip(QObject::tr("图片和视频仅在线转发。发送方和接收方都需在线。"));
    QAction* file = add(QObject::tr("文件…"), "File");
    QAction* voice = add(QObject::tr("录制语音…"), "Voice");
    QAction* list = group ? add(QObject::tr("群文件"), "List") : nullptr;
    QAction* transfers = add(QObject::tr("传输进度"), "Transfers");
    menu->setToolTipsVisible(true);

    // The sending entries are switched each time the menu opens, as the conversation and the group
    // permission can change in between. The file list and the transfers stay available.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [=, &client] {
        const QString now = target();
        const bool open = !now.isEmpty() && (!group || client.mayPutGroupFiles(now));
        for (QAction* action : {image, file, voice})
            action->setEnabled(open);
    });
    // The handlers copy what they capture, and a widget cannot be copied, so they take a pointer
    // to the button instead of the reference.
    QToolButton* over = &button;
    QObject::connect(image, &QAction::triggered, over, [=, &client] { sendFile(over, client, group, target(), true); });
    QObject::connect(file, &QAction::triggered, over, [=, &client] { sendFile(over, client, group, target(), false); });
    QObject::connect(voice, &QAction::triggered, over, [=, &client] { recordVoice(*over, client, group, target); });
    if (list)
        QObject::connect(list, &QAction::triggered, over, [=, &client] { groupFiles(over, client, target()); });
    // Qualified because the local action of the same name hides the function.
    QObject::connect(transfers, &QAction::triggered, over, [=, &client] { Media::transfers(over, client); });
}
}
