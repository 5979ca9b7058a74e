#include "conversation/transcript.h"

#include "conversation/media.h"
#include "core/chatclient.h"
#include "messaging/records.h"

#include <QDrag>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

namespace {

// How long the receiving application may still read a dropped copy.
constexpr int kKeepAfterDropMs = 300000;

QString text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

} // namespace

void Transcript::dragAttachment(const QJsonObject& message)
{
    if (!client || Records::withdrawn(message))
        return;
    const QJsonObject attachment = message.value(QLatin1String("attachment")).toObject();
    const QString account = client->notificationAccount();
    if (attachment.isEmpty() || account.isEmpty())
        return;
    auto folder = std::make_shared<QTemporaryDir>();
    if (!folder->isValid())
        return;

    // The download runs a modal dialog: this transcript, its view or the account may go meanwhile.
    const QPointer<Transcript> self(this);
    const QPointer<ChatClient> chat(client);
    const bool inGroup = group;
    const QUrl url = Media::verifiedDragFile(&view, *client, inGroup, message, *folder);
    if (!self || !chat || url.isEmpty())
        return;

    const QString id = text(message, "id");
    const QString from = text(message, "from");
    const QString blob = text(attachment, "blob");
    // The copy may exist only while its message is still there for the same account.
    const auto present = [chat, inGroup, account, id, from, blob] {
        if (!chat || chat->notificationAccount() != account)
            return false;
        const QJsonObject m = chat->visibleMessage(inGroup, from, id);
        return !m.isEmpty() && !Records::withdrawn(m) && text(m.value(QLatin1String("attachment")).toObject(), "blob") == blob;
    };
    if (!present())
        return;

    const QPointer<QDrag> drag = new QDrag(&view);
    auto* mime = new QMimeData;
    mime->setUrls({url});
    Media::markDragOrigin(*mime, view);
    drag->setMimeData(mime);

    // The keeper holds the last share of the folder: when it goes, the copy goes.
    auto* keeper = new QObject(this);
    keeper->setObjectName(QStringLiteral("dragKeeper"));
    connect(chat.data(), &ChatClient::changed, keeper, [folder, keeper, present] {
        if (present())
            return;
        folder->remove();
        keeper->deleteLater();
    });
    dragKeeper = keeper;
    const QPointer<QObject> held(keeper);

    const Qt::DropAction dropped = dragRunner ? dragRunner(*drag, Qt::CopyAction) : drag->exec(Qt::CopyAction);
    if (drag)
        drag->deleteLater();
    if (!held)
        return;
    if (dropped == Qt::IgnoreAction) {
        held->deleteLater();
        return;
    }
    auto* timer = new QTimer(held);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, held, &QObject::deleteLater);
    timer->start(kKeepAfterDropMs);
}

int Transcript::dragKeeperInterval() const
{
    const QTimer* timer = dragKeeper ? dragKeeper->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return timer && timer->isActive() ? timer->interval() : 0;
}
