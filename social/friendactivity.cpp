#include "core/chatclient_p.h"

#include "core/jsonnumber.h"

#include <limits>
#include <utility>

// The friend activity: the account's friend requests both ways, kept by servers that announce a
// friend revision. A new revision is loaded page by page and replaces the stored rows only as a
// whole; a server without it gets the same list built from the pending incoming requests.

namespace {

const QString kActivity = QStringLiteral("friendActivity");
const QString kActivityRevision = QStringLiteral("activityRevision");
const QString kFriendNote = QStringLiteral("friend_note");

}

void ChatClient::Private::loadFriendActivity(qint64 revision, int after, QJsonArray rows)
{
    m_pagedReads.start(QStringLiteral("friend_activity"));
    q->rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("friend_activity")}, {QStringLiteral("after"), after}},
        [this, revision, after, rows](const QJsonObject& reply) mutable {
            const qint64 answered = JsonNumber::whole(reply.value(QStringLiteral("revision")), -1);
            if (answered != revision || answered != m_friendRevision) {
                m_friendActivityRun.finish();
                // The lists moved on meanwhile: one refresh brings both to one revision. Answers
                // that still disagree at that revision wait for the next poll, or every cascade
                // would start the next at once.
                if (std::exchange(m_friendActivityMismatch, revision) != revision)
                    q->refresh();
                return;
            }
            for (const QJsonValue& row : reply.value(QStringLiteral("rows")).toArray())
                rows.append(row);
            const qint64 next = JsonNumber::whole(reply.value(QStringLiteral("next")), 0);
            if (reply.value(QStringLiteral("more")).toBool() && next > after && next <= std::numeric_limits<int>::max()) {
                // What the pages bring is kept in memory until the last one.
                if (!q->followPage(QStringLiteral("friend_activity"), rows.size())) {
                    m_friendActivityRun.finish();
                    m_friendActivityDropped = revision;
                    q->report(ChatClient::tr("好友动态过长，已停止读取。"));
                    return;
                }
                loadFriendActivity(revision, int(next), rows);
                return;
            }
            m_friendActivityRun.finish();
            QJsonObject store = m_store;
            store.insert(kActivity, rows);
            store.insert(kActivityRevision, revision);
            q->commit(store);
        },
        [this](QString) { m_friendActivityRun.finish(); });
}

QJsonArray ChatClient::friendActivity() const
{
    if (!d->m_contactsLoaded)
        return {};
    QJsonArray out;
    if (d->m_friendRevision < 0) {
        for (const QJsonValue& v : requests()) {
            QJsonObject peer = v.toObject();
            const QJsonValue note = peer.take(QStringLiteral("note"));
            QJsonObject row{{QStringLiteral("id"), QString(QStringLiteral("legacy:") + peer.value(QStringLiteral("uid")).toString())},
                            {QStringLiteral("peer"), peer},
                            {QStringLiteral("status"), QStringLiteral("pending")},
                            {QStringLiteral("direction"), QStringLiteral("in")},
                            {QStringLiteral("source"), QStringLiteral("unknown")},
                            {QStringLiteral("created"), 0},
                            {QStringLiteral("updated"), 0}};
            if (!note.isUndefined())
                row.insert(QStringLiteral("note"), note);
            out.append(row);
        }
        return out;
    }
    if (JsonNumber::whole(d->m_store.value(kActivityRevision), -1) != d->m_friendRevision)
        return {};

    const QString ownKey = ownProfile().value(QStringLiteral("key")).toString();
    for (const QJsonValue& v : d->m_store.value(kActivity).toArray()) {
        QJsonObject row = v.toObject();
        QJsonObject peer = row.value(QStringLiteral("peer")).toObject();
        QJsonObject envelope = row.take(QStringLiteral("noteWire")).toObject();
        const QString uid = peer.value(QStringLiteral("uid")).toString();
        peer.remove(QStringLiteral("remark"));
        peer.remove(QStringLiteral("avatarHash"));
        if (!envelope.isEmpty()) {
            // A note this account sent is sealed for its own devices under its own account key.
            const bool own = envelope.value(QStringLiteral("multi")).toBool()
                             && envelope.value(QStringLiteral("from")).toString() == d->m_uid;
            envelope.insert(QStringLiteral("key"), own ? ownKey : peer.value(QStringLiteral("key")).toString());
            envelope.insert(QStringLiteral("expectedKind"), kFriendNote);
            const QJsonObject opened = openPrivate(envelope, uid);
            if (opened.value(QStringLiteral("kind")).toString() == kFriendNote)
                row.insert(QStringLiteral("note"), opened.value(QStringLiteral("text")));
        }
        const QString version = avatarVersion(false, uid);
        if (!version.isEmpty())
            peer.insert(QStringLiteral("avatarHash"), version);
        peer.insert(QStringLiteral("avatar"), QString::fromLatin1(cachedAvatar(false, uid, version).toBase64()));
        row.insert(QStringLiteral("peer"), peer);
        // The server names the group with a card; screens take its name from the own group
        // list only, so a group the account has left is not named from an old card.
        const QJsonValue group = row.value(QStringLiteral("sourceGroup"));
        if (group.isObject())
            row.insert(QStringLiteral("sourceGroup"), group.toObject().value(QStringLiteral("gid")).toString());
        out.append(row);
    }
    return out;
}

QJsonArray ChatClient::friendRequestsWithNotes(const QJsonArray& requests) const
{
    QJsonArray out;
    for (const QJsonValue& v : requests) {
        QJsonObject row = v.toObject();
        QJsonObject envelope = row.take(QStringLiteral("noteWire")).toObject();
        if (!envelope.isEmpty()) {
            envelope.insert(QStringLiteral("expectedKind"), kFriendNote);
            const QJsonObject opened = openPrivate(envelope, row.value(QStringLiteral("uid")).toString());
            if (opened.value(QStringLiteral("kind")).toString() == kFriendNote)
                row.insert(QStringLiteral("note"), opened.value(QStringLiteral("text")));
        }
        out.append(row);
    }
    return out;
}
