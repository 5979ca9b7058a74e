/*
 * Sends an answer to a friend request, a new remark or a friend's removal to the server, and
 * invalidates the contacts once the server has confirmed it. An answer first looks its row up in
 * friendActivity, so a request that is gone or already settled sends nothing. Without a signed-in
 * account, each call ends silently.
 */
#include "core/chatclient_p.h"

// Decisions, remarks and removal change only the server's lists; the client learns the result
// from the contacts reply that the invalidation starts, never by editing its own copy.

namespace {

// Must match the prefix friendActivity gives the rows it builds itself: the request of uid "u1"
// has the id "legacy:u1".
const QString kLegacy = QStringLiteral("legacy:");

}

void ChatClient::decideFriendRequest(QString id, bool accept, QString remark)
{
    if (d->m_uid.isEmpty())
        return;
    QString uid;
    // This list is empty while the contacts are not loaded or the stored rows belong to another
    // revision, so a decision made then ends in the report below.
    for (const QJsonValue& v : friendActivity()) {
        const QJsonObject row = v.toObject();
        if (row.value(QStringLiteral("id")) == QJsonValue(id) && row.value(QStringLiteral("direction")).toString() == QLatin1String("in")
            && row.value(QStringLiteral("status")).toString() == QLatin1String("pending")) {
            uid = row.value(QStringLiteral("peer")).toObject().value(QStringLiteral("uid")).toString();
            break;
        }
    }
    if (uid.isEmpty()) {
        report(tr("好友申请已变更，请刷新后重试。"));
        return;
    }
    const bool legacy = id.startsWith(kLegacy);
    QJsonObject request{{QStringLiteral("op"), accept ? QStringLiteral("accept") : QStringLiteral("reject")},
                        {QStringLiteral("peer"), uid},
                        {QStringLiteral("activity"), true}};
    // A legacy id was made up by the client; the peer alone names such a request.
    if (!legacy)
        request.insert(QStringLiteral("requestId"), id);
    if (accept && !remark.isEmpty())
        request.insert(QStringLiteral("remark"), remark);
    rpc(
        request,
        [this, uid, accept, remark, legacy](const QJsonObject&) {
            // A server without friend activity may not take the remark with the answer.
            if (accept && legacy && !remark.isEmpty()) {
                // The accept has already gone through here, so the contacts are invalidated even
                // if the remark fails.
                rpc(
                    QJsonObject{{QStringLiteral("op"), QStringLiteral("friend_remark")},
                                {QStringLiteral("peer"), uid},
                                {QStringLiteral("remark"), remark}},
                    [this, uid](const QJsonObject&) {
                        Q_EMIT friendRequestResult(QStringLiteral("accepted"), uid);
                        invalidateContacts();
                    },
                    [this](QString) { invalidateContacts(); });
                return;
            }
            Q_EMIT friendRequestResult(accept ? QStringLiteral("accepted") : QStringLiteral("ignored"), uid);
            invalidateContacts();
        },
        nullptr);
}

void ChatClient::setRemark(QString peer, QString remark)
{
    if (d->m_uid.isEmpty())
        return;
    // An empty remark is sent as it is, while decideFriendRequest leaves an empty one out.
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("friend_remark")}, {QStringLiteral("peer"), peer}, {QStringLiteral("remark"), remark}},
        [this](const QJsonObject&) {
            invalidateContacts();
            refresh();
        },
        nullptr);
}

void ChatClient::deleteFriend(QString peer)
{
    if (d->m_uid.isEmpty())
        return;
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("friend_remove")}, {QStringLiteral("peer"), peer}},
        [this](const QJsonObject&) {
            invalidateContacts();
            refresh();
        },
        nullptr);
}
