/*
 * Turns files dropped on a window, and files or pictures pasted into its text areas, into
 * attachment sends. One DropFilter watches the root widget and its descendants, takes over events
 * whose data it can use and refuses drags that began in the same window. Local files are passed on
 * one by one; a bare picture is first written to a temporary PNG. The conversation is asked from a
 * callback at the moment of the drop, so switching conversations needs no change to the filter.
 */
#include "conversation/media.h"

#include "core/chatclient.h"
#include "core/privatefolder.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <memory>

namespace Media {
namespace {
// Counted in pixels, not bytes: 5000 × 5000 still passes.
constexpr qint64 LargestPastedImage = 25'000'000;
const QString kOriginFormat = QStringLiteral("application/x-zendra-drag-origin");
const char* const kOriginProperty = "zendraDragOrigin";

// The id is created on first use and stays with the window as a dynamic property, so a drag and a
// later drop on that window compare equal, while another window has a different id.
QByteArray originOf(QWidget& window)
{
    QByteArray id = window.property(kOriginProperty).toByteArray();
    if (id.isEmpty()) {
        id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        window.setProperty(kOriginProperty, id);
    }
    return id;
}

// Files dropped anywhere on a chat window, and files or a picture pasted into one of its text
// areas, go to the conversation open at that moment; every other drag and paste is left alone.
class DropFilter : public QObject {
public:
    DropFilter(QWidget& root, ChatClient& client, bool group, std::function<QString()> target)
        : QObject(&root)
        , root(&root)
        , client(&client)
        , group(group)
        , target(std::move(target))
    {
    }
    ~DropFilter() override = default;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QMimeData* data = nullptr;
        switch (event->type()) {
        case QEvent::KeyPress:
            if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste))
                return false;
            // Text areas only, so a single-line field keeps its own paste.
            if (!qobject_cast<QTextEdit*>(watched) && !qobject_cast<QTextEdit*>(watched->parent()))
                return false;
            data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            data = static_cast<QDropEvent*>(event)->mimeData();
            break;
        default:
            return false;
        }
        // Returning false passes the event on, so ordinary text still pastes and drops as usual.
        if (!data || !taken(*data))
            return false;
        // A message's own attachment, dragged out and let go over the same window: already sent.
        if (event->type() != QEvent::KeyPress && data->data(kOriginFormat) == originOf(*root->window())) {
            // Ignoring refuses the drop, and returning true keeps the widget itself from taking
            // it.
            event->ignore();
            return true;
        }
        if (event->type() != QEvent::KeyPress) {
            auto* drop = static_cast<QDropEvent*>(event);
            // A move could lead the source application to delete its file after the drop. Enter
            // and move events are accepted as well, since Qt delivers no drop otherwise.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            if (event->type() != QEvent::Drop)
                return true;
        } else {
            event->accept();
        }
        send(*data);
        return true;
    }

private:
    static bool taken(const QMimeData& data)
    {
        if (data.hasImage() || data.text().contains(QLatin1String("file://"), Qt::CaseInsensitive))
            return true;
        for (const QUrl& url : data.urls())
            if (url.isLocalFile())
                return true;
        return false;
    }

    void send(const QMimeData& data)
    {
        // Both values are noted before the first send, to be compared again before each further
        // file.
        const QString target0 = target();
        const QString account0 = client->notificationAccount();
        if (target0.isEmpty() || account0.isEmpty())
            return;
        const QList<QUrl> urls = data.urls();
        // URLs take precedence over image data, as a copied file may bring a picture of itself
        // along and would be sent twice.
        if (!urls.isEmpty()) {
            for (const QUrl& url : urls) {
                // A message box of the previous file may have let the user move elsewhere.
                if (client->notificationAccount() != account0 || target() != target0)
                    return;
                if (url.isLocalFile() && url.host().isEmpty())
                    sendDroppedFile(root, *client, group, target0, url.toLocalFile());
            }
            return;
        }
        if (data.hasImage())
            sendImage(qvariant_cast<QImage>(data.imageData()), target0, account0);
    }

    // The picture travels as "image.png" from a folder of its own, kept until it is staged.
    void sendImage(const QImage& image, const QString& target0, const QString& account0)
    {
        // Widened to 64 bits before multiplying, because the product of two int sides can
        // overflow.
        if (image.isNull() || qint64(image.width()) * image.height() > LargestPastedImage)
            return;
        // The folder is deleted with its last shared pointer; on the early returns below that is
        // this one.
        auto folder = std::make_shared<QTemporaryDir>();
        const QString path = folder->filePath(QStringLiteral("image.png"));
        QFile file(path);
        if (!folder->isValid() || !file.open(QIODevice::WriteOnly, PrivateFolder::kOwnerFile) || !image.save(&file, "PNG")
            || !file.flush())
            return;
        file.close();
        const QString blob = sendDroppedFile(root, *client, group, target0, path);
        if (blob.isEmpty())
            return;
        // Both lambdas hold the folder. Deleting the keeper drops the connections and with them
        // the last references, which removes the folder: once this blob is staged, once the
        // account changes, or at the latest with the client, its parent.
        auto* keeper = new QObject(client);
        ChatClient* owner = client;
        connect(client, &ChatClient::attachmentStaged, keeper, [keeper, folder, blob](const QString& staged) {
            if (staged == blob)
                keeper->deleteLater();
        });
        connect(client, &ChatClient::changed, keeper, [keeper, folder, owner, account0] {
            if (owner->notificationAccount() != account0)
                keeper->deleteLater();
        });
    }

    QWidget* root;
    ChatClient* client;
    bool group;
    std::function<QString()> target;
};

void accept(QWidget& widget, DropFilter* filter)
{
    widget.setAcceptDrops(true);
    widget.installEventFilter(filter);
}
}

void markDragOrigin(QMimeData& data, QWidget& window)
{
    data.setData(kOriginFormat, originOf(*window.window()));
}

void installDrops(QWidget& root, ChatClient& client, bool group, std::function<QString()> target)
{
    // Owned by root and freed with it. Only widgets that exist now are covered, so call this after
    // the window is built; whatever `target` captures must live as long as root.
    auto* filter = new DropFilter(root, client, group, std::move(target));
    accept(root, filter);
    // Children need the filter themselves, since a text area that accepts drops would otherwise
    // handle them before root sees them.
    for (QWidget* child : root.findChildren<QWidget*>())
        accept(*child, filter);
}
}
