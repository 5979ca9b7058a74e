#include "core/chatclient_p.h"

#include "core/base64.h"
#include "core/jsonnumber.h"
#include "core/pins.h"
#include "messaging/records.h"

#include <QSet>

// The contacts refresh, friend answers and blocking. Every account key a contacts reply shows
// is pinned on first sight; a reply that shows another key for a pinned uid is refused whole, so
// a server cannot swap a contact's key under the user.

namespace {

const QString kFriends = QStringLiteral("friends");
const QString kRequests = QStringLiteral("requests");
const QString kBlocked = QStringLiteral("blocked");
const QString kPins = QStringLiteral("pins");
// Friends who left the list: kept until a lookup tells whether the account was retired, and
// kept for good when it was, so that their conversation stays listed.
const QString kFormer = QStringLiteral("formerFriends");

QString uidOf(const QJsonValue& row)
{
    return row.toObject().value(QStringLiteral("uid")).toString();
}

void keepFormerFriends(QJsonObject& store, const QJsonArray& before, const QJsonArray& now)
{
    QSet<QString> listed;
    for (const QJsonValue& row : now)
        listed.insert(uidOf(row));
    QJsonArray former;
    QSet<QString> kept;
    for (const QJsonValue& row : store.value(kFormer).toArray())
        if (!listed.contains(uidOf(row)) && !kept.contains(uidOf(row))) {
            kept.insert(uidOf(row));
            former.append(row);
        }
    for (const QJsonValue& row : before) {
        const QString uid = uidOf(row);
        if (uid.isEmpty() || listed.contains(uid) || kept.contains(uid))
            continue;
        kept.insert(uid);
        QJsonObject entry;
        for (const char* member : {"uid", "username", "nickname", "remark", "key"})
            if (row.toObject().contains(QLatin1String(member)))
                entry.insert(QLatin1String(member), row.toObject().value(QLatin1String(member)));
        former.append(entry);
    }
    if (former.isEmpty())
        store.remove(kFormer);
    else
        store.insert(kFormer, former);
}

bool isAccountKey(const QString& text)
{
    return !Base64::decodeKey(text, Base64::Spelling::Strict).isEmpty();
}

}

void ChatClient::refresh()
{
    if (d->m_uid.isEmpty() || !d->m_contactsRefreshRun.begin())
        return;
    const qint64 generation = d->m_contactsRefreshRun.generation();
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("contacts")}},
        [this, generation](const QJsonObject& reply) { d->storeContacts(reply, generation); },
        [this](QString) { d->m_contactsRefreshRun.finish(); });
}

void ChatClient::Private::storeContacts(const QJsonObject& reply, qint64 generation)
{
    // Contacts were invalidated or a block changed while this reply was under way.
    if (m_contactsRefreshRun.restartDue(generation)) {
        q->refresh();
        return;
    }

    QJsonObject store = m_store;
    QJsonObject pins = store.value(kPins).toObject();
    const qsizetype pinnedBefore = pins.size();
    bool listsChanged = false;
    for (const QString& list : {kFriends, kRequests, kBlocked}) {
        const QJsonValue rows = reply.value(list);
        // A server that never sent "blocked" may keep not sending it; once seen it must stay, or a
        // reply could lift blocks by leaving them out.
        if (list == kBlocked && rows.isUndefined() && !store.contains(kBlocked))
            continue;
        if (!rows.isArray()) {
            m_contactsRefreshRun.finish();
            q->report(ChatClient::tr("联系人数据损坏。"));
            return;
        }
        for (const QJsonValue& v : rows.toArray()) {
            const QJsonObject row = v.toObject();
            const QString uid = row.value(QStringLiteral("uid")).toString();
            const QString key = row.value(QStringLiteral("key")).toString();
            const QJsonValue pin = pins.value(uid);
            if (uid.isEmpty() || !isAccountKey(key) || (!pin.isUndefined() && pin != QJsonValue(key))) {
                m_contactsRefreshRun.finish();
                q->report(ChatClient::tr("联系人公钥无效或发生变化，请核对设备身份。"));
                return;
            }
            pins.insert(uid, key);
            if (pins.size() - pinnedBefore > Pins::kNewPerReply) {
                m_contactsRefreshRun.finish();
                q->report(ChatClient::tr("服务器一次列出的新账号过多，已拒绝这份名单。"));
                return;
            }
        }
        listsChanged = listsChanged || rows != store.value(list);
        if (list == kFriends)
            keepFormerFriends(store, store.value(kFriends).toArray(), rows.toArray());
        store.insert(list, rows);
    }
    store.insert(QStringLiteral("selfAvatar"), reply.value(QStringLiteral("selfAvatar")).toString());
    // Whom the lists no longer name keeps a pin only while something else does.
    const bool prune = listsChanged || pins.size() != m_pinsKept;
    store.insert(kPins, pins);
    if (prune)
        store.insert(kPins, Pins::referenced(store, m_uid));
    m_friendRevision = JsonNumber::whole(reply.value(QStringLiteral("friendRevision")), -1);

    const bool wasLoaded = m_contactsLoaded;
    m_contactsLoaded = true;
    if (!q->commit(store)) {
        m_contactsLoaded = false;
        m_contactsRefreshRun.finish();
        return;
    }
    if (prune)
        m_pinsKept = m_store.value(kPins).toObject().size();
    if (m_uid.isEmpty())
        return;

    // The lists became readable even when the stored copy did not change.
    if (!wasLoaded)
        Q_EMIT q->changed();
    if (m_friendRevision >= 0 && !m_friendActivityRun.inFlight() && m_friendRevision != m_friendActivityDropped
        && JsonNumber::whole(m_store.value(QStringLiteral("activityRevision")), -1) != m_friendRevision) {
        m_friendActivityRun.begin();
        loadFriendActivity(m_friendRevision, 0, QJsonArray());
    }
    // The in-flight flag stays set: the sync clears it after its last page.
    q->refreshDevices();
    q->refreshRecalls();
    q->refreshStrangers();
    q->refreshGroups();
    q->syncPage();
    checkFormerFriends();
}

void ChatClient::Private::checkFormerFriends()
{
    for (const QJsonValue& row : m_store.value(kFormer).toArray()) {
        if (row.toObject().value(QStringLiteral("retired")).toBool())
            continue;
        const QString uid = uidOf(row);
        const QString session = m_uid;
        // A lookup by uid finds every account that still exists; only a retired one is gone.
        // Any other failure leaves the row to the next refresh.
        const auto settle = [this, uid, session](bool retired) {
            if (m_uid != session)
                return;
            QJsonObject store = m_store;
            QJsonArray former = store.value(kFormer).toArray();
            for (qsizetype i = 0; i < former.size(); ++i) {
                if (uidOf(former.at(i)) != uid)
                    continue;
                if (retired) {
                    QJsonObject entry = former.at(i).toObject();
                    entry.insert(QStringLiteral("retired"), true);
                    former.replace(i, entry);
                } else {
                    former.removeAt(i);
                }
                if (former.isEmpty())
                    store.remove(kFormer);
                else
                    store.insert(kFormer, former);
                q->commit(store);
                return;
            }
        };
        rpcUnreported(
            QJsonObject{{QStringLiteral("op"), QStringLiteral("lookup")}, {QStringLiteral("identity"), QString(QStringLiteral("uid:") + uid)}},
            [settle, uid](const QJsonObject& account) {
                if (account.value(QStringLiteral("uid")).toString() == uid)
                    settle(false);
            },
            [settle](const QString& code) {
                if (code == QLatin1String("not_found"))
                    settle(true);
            });
    }
}

void ChatClient::friendAction(const QString& op, const QString& peer)
{
    if (d->m_uid.isEmpty()) {
        report(tr("请先登录。"));
        return;
    }
    rpc(
        QJsonObject{{QStringLiteral("op"), op}, {QStringLiteral("peer"), peer}},
        [this](const QJsonObject&) { refresh(); }, nullptr);
}

void ChatClient::acceptFriend(QString peer)
{
    friendAction(QStringLiteral("accept"), peer);
}

void ChatClient::rejectFriend(QString peer)
{
    friendAction(QStringLiteral("reject"), peer);
}

void ChatClient::invalidateContacts()
{
    d->m_contactsRefreshRun.invalidate();
    d->m_strangerInboxRun.invalidate();
    d->m_strangerInboxLoaded = false;
    d->m_contactsLoaded = false;
    Q_EMIT changed();
    refresh();
}

void ChatClient::blockUser(QString identity)
{
    if (d->m_uid.isEmpty()) {
        report(tr("请先登录。"));
        return;
    }
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("lookup")}, {QStringLiteral("identity"), identity}},
        [this](const QJsonObject& account) {
            // The server names whom to block; what it names must be someone else, and the one
            // this client already knows under that uid.
            const QJsonValue uid = account.value(QStringLiteral("uid"));
            if (!uid.isString() || uid.toString().isEmpty()) {
                report(tr("未找到该账号"));
                return;
            }
            if (uid.toString() == d->m_uid) {
                report(tr("不能屏蔽自己的账号。"));
                return;
            }
            const QJsonValue pin = d->m_store.value(kPins).toObject().value(uid.toString());
            if (!pin.isUndefined() && pin != account.value(QStringLiteral("key"))) {
                report(tr("联系人公钥无效或发生变化，请核对设备身份。"));
                return;
            }
            rpc(
                QJsonObject{{QStringLiteral("op"), QStringLiteral("block")}, {QStringLiteral("peer"), uid}},
                [this, account](const QJsonObject&) { d->storeBlock(account); }, nullptr);
        },
        nullptr);
}

void ChatClient::Private::storeBlock(const QJsonObject& account)
{
    const QString uid = account.value(QStringLiteral("uid")).toString();
    m_contactsLoaded = false;
    QJsonObject store = m_store;

    QJsonArray blocked = store.value(kBlocked).toArray();
    bool listed = false;
    for (const QJsonValue& v : blocked)
        listed = listed || v.toObject().value(QStringLiteral("uid")) == QJsonValue(uid);
    if (!listed) {
        QJsonObject row;
        for (const QString& member : {QStringLiteral("uid"), QStringLiteral("username"), QStringLiteral("key")})
            if (account.contains(member))
                row.insert(member, account.value(member));
        blocked.append(row);
    }
    store.insert(kBlocked, blocked);

    const auto peerIs = [&](const QJsonObject& row) { return row.value(QStringLiteral("peer")) == QJsonValue(uid); };
    Records::dropWhere(store, QStringLiteral("outbox"), peerIs);
    Records::dropWhere(store, QStringLiteral("strangerOutbox"), peerIs);
    Records::dropWhere(store, QStringLiteral("strangerInbox"),
                       [&](const QJsonObject& row) { return row.value(QStringLiteral("uid")) == QJsonValue(uid); });

    Records::editWhere(store, Records::listKey(false), [&](QJsonObject& message) {
        if (message.value(QStringLiteral("to")) != QJsonValue(uid) || Records::status(message) != Records::Status::Pending)
            return false;
        Records::setStatus(message, Records::Status::Failed);
        message.insert(QStringLiteral("error"), QStringLiteral("blocked"));
        return true;
    });

    q->commit(store); // a failure is reported there; the lists are refetched either way
    q->invalidateContacts();
}

void ChatClient::unblockUser(QString peer)
{
    if (d->m_uid.isEmpty()) {
        report(tr("请先登录。"));
        return;
    }
    // The local "blocked" row stays until the next contacts reply replaces the list.
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("unblock")}, {QStringLiteral("peer"), peer}},
        [this](const QJsonObject&) { invalidateContacts(); }, nullptr);
}
