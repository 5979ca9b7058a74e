#include "core/chatclient_p.h"

#include "core/base64.h"
#include "core/clock.h"
#include "core/jsonnumber.h"
#include "core/pins.h"
#include "messaging/history.h"
#include "messaging/records.h"
#include "social/avatarimage.h"
#include "social/grouproster.h"

#include <QJsonArray>
#include <QSet>

// The group list comes only from the server, and every member key in it is pinned on first
// sight: a list that shows another key for a known uid, or this account under a key that is not
// its own, is refused whole, so a server cannot slip a key of its own into a group. The group
// sync files a message only from a uid some accepted list showed in that group by its epoch, and
// pins senders by the same rule.

namespace {

const QString kPins = QStringLiteral("pins");

QString textOf(const QJsonObject& object, const char* name)
{
    return object.value(QLatin1String(name)).toString();
}

// Trust on first use: the first canonical 32-byte key seen for a uid stays its key.
bool pin(QJsonObject& pins, const QString& uid, const QString& key)
{
    if (uid.isEmpty() || Base64::decodeCanonical(key).size() != 32)
        return false;
    const QJsonValue known = pins.value(uid);
    if (!known.isUndefined() && known != QJsonValue(key))
        return false;
    pins.insert(uid, key);
    return true;
}

}

QJsonArray ChatClient::groups() const
{
    if (!d->m_contactsLoaded || !d->m_groupsLoaded)
        return {};
    QJsonArray out;
    for (const QJsonValue& v : d->m_store.value(QStringLiteral("groups")).toArray()) {
        QJsonObject group = v.toObject();
        QJsonObject policy = group.value(QStringLiteral("policy")).toObject();
        const QByteArray png = cachedAvatar(true, textOf(group, "gid"), textOf(policy, "avatarHash"));
        policy.insert(QStringLiteral("avatar"), QString::fromLatin1(png.toBase64()));
        group.insert(QStringLiteral("policy"), policy);
        out.append(group);
    }
    return out;
}

namespace {

// This account's member entry and its group's policy; false when the group is not listed or the
// account is not among its members.
bool ownEntry(const QJsonArray& groups, const QString& gid, const QString& uid, QJsonObject* entry, QJsonObject* policy)
{
    for (const QJsonValue& value : groups) {
        const QJsonObject group = value.toObject();
        if (textOf(group, "gid") != gid)
            continue;
        for (const QJsonValue& member : group.value(QStringLiteral("members")).toArray()) {
            if (textOf(member.toObject(), "uid") == uid) {
                *entry = member.toObject();
                *policy = group.value(QStringLiteral("policy")).toObject();
                return true;
            }
        }
        return false;
    }
    return false;
}

}

bool ChatClient::managesGroup(const QString& gid) const
{
    QJsonObject entry, policy;
    return ownEntry(groups(), gid, d->m_uid, &entry, &policy) && textOf(entry, "role") != QLatin1String("member");
}

bool ChatClient::mayPutGroupFiles(const QString& gid) const
{
    QJsonObject entry, policy;
    if (!ownEntry(groups(), gid, d->m_uid, &entry, &policy))
        return false;
    return textOf(entry, "role") != QLatin1String("member") || policy.value(QStringLiteral("memberFiles")).toBool(false);
}

QJsonArray ChatClient::groupInvites() const
{
    if (!d->m_contactsLoaded || !d->m_groupsLoaded)
        return {};
    // The invitation's avatar comes straight from the server, unlike cached ones: the group window
    // would decode whatever it holds, so only an acceptable image is passed on.
    QJsonArray out;
    for (const QJsonValue& v : d->m_store.value(QStringLiteral("invites")).toArray()) {
        QJsonObject invite = v.toObject();
        QJsonObject policy = invite.value(QStringLiteral("policy")).toObject();
        const QJsonValue avatar = policy.value(QStringLiteral("avatar"));
        if (!avatar.isUndefined()
            && !(avatar.isString() && AvatarImage::validPng(Base64::decodeStrict(avatar.toString())))) {
            policy.remove(QStringLiteral("avatar"));
            invite.insert(QStringLiteral("policy"), policy);
        }
        out.append(v.isObject() ? QJsonValue(invite) : v);
    }
    return out;
}

void ChatClient::refreshGroups()
{
    if (d->m_uid.isEmpty() || !d->m_contactsLoaded || !d->m_groupsRun.begin())
        return;
    const qint64 generation = d->m_groupsRun.generation();
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("groups")}},
        [this, generation](const QJsonObject& reply) { d->storeGroups(reply, generation); },
        [this](QString) { d->m_groupsRun.finish(); });
}

void ChatClient::Private::storeGroups(const QJsonObject& reply, qint64 generation)
{
    // A membership change went through while this list was under way: it may predate it.
    if (m_groupsRun.restartDue(generation)) {
        q->refreshGroups();
        return;
    }
    const QJsonValue groupRows = reply.value(QStringLiteral("groups"));
    const QJsonValue invites = reply.value(QStringLiteral("invites"));
    if (!groupRows.isArray() || !invites.isArray()) {
        m_groupsRun.finish();
        q->report(ChatClient::tr("群列表格式错误。"));
        return;
    }

    QJsonObject store = m_store;
    QJsonObject pins = store.value(kPins).toObject();
    const qsizetype pinnedBefore = pins.size();
    QJsonArray accepted;
    const auto refuse = [this](const QString& reason) {
        m_groupsRun.finish();
        m_groupsLoaded = false;
        Q_EMIT q->changed();
        q->report(reason);
    };
    for (const QJsonValue& value : groupRows.toArray()) {
        QJsonObject group = value.toObject();
        const QJsonArray members = group.value(QStringLiteral("members")).toArray();
        QSet<QString> seen;
        for (const QJsonValue& m : members) {
            const QJsonObject member = m.toObject();
            const QString uid = textOf(member, "uid");
            const QString key = textOf(member, "key");
            if (!pin(pins, uid, key) || seen.contains(uid) || (uid == m_uid && key != m_accountKey)) {
                refuse(ChatClient::tr("群成员公钥或身份发生冲突，请核对设备。"));
                return;
            }
            if (pins.size() - pinnedBefore > Pins::kNewPerReply) {
                refuse(ChatClient::tr("服务器一次列出的新账号过多，已拒绝这份名单。"));
                return;
            }
            seen.insert(uid);
            if (textOf(member, "role") == QLatin1String("owner"))
                group.insert(QStringLiteral("owner"), uid);
        }
        if (members.isEmpty() || !seen.contains(m_uid) || textOf(group, "gid").isEmpty()
            || JsonNumber::whole(group.value(QStringLiteral("epoch")), 0) < 1 || textOf(group, "owner").isEmpty()) {
            refuse(ChatClient::tr("群成员名单不完整。"));
            return;
        }
        accepted.append(group);
    }

    // Members who left take their pins along unless something else still names them.
    const bool prune = pins.size() != m_pinsKept || accepted != m_store.value(QStringLiteral("groups")).toArray();
    store.insert(QStringLiteral("groups"), accepted);
    store.insert(QStringLiteral("invites"), invites);
    GroupRoster::fold(store, accepted, m_store.value(kPins).toObject(), Clock::nowSeconds());
    store.insert(kPins, pins);
    if (prune)
        store.insert(kPins, Pins::referenced(store, m_uid));
    const bool wasLoaded = m_groupsLoaded;
    m_groupsLoaded = true;
    if (!q->commit(store)) {
        m_groupsRun.finish();
        m_groupsLoaded = false;
        return;
    }
    if (prune)
        m_pinsKept = m_store.value(kPins).toObject().size();
    // The list became readable even when the stored copy did not change.
    if (!wasLoaded)
        Q_EMIT q->changed();
    // The busy flag stays set: the group sync's last page clears it.
    if (!m_uid.isEmpty())
        q->syncGroups();
}

void ChatClient::syncGroups()
{
    const qint64 after = JsonNumber::whole(d->m_store.value(QStringLiteral("groupAfter")), 0);
    d->m_pagedReads.start(QStringLiteral("group_sync"));
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("group_sync")}, {QStringLiteral("after"), after}},
        [this, after](const QJsonObject& reply) { d->storeGroupPage(reply, after); },
        [this](QString) { d->m_groupsRun.finish(); });
}

// A page breaks off whole when the server hands out an impossible order or a changed sender
// key. An envelope whose box alone fails is the sender's doing: it is passed over, or one
// member could stop group delivery for the whole account.
void ChatClient::Private::storeGroupPage(const QJsonObject& reply, qint64 after)
{
    const QJsonValue page = reply.value(QStringLiteral("messages"));
    if (!page.isArray()) {
        m_groupsRun.finish();
        q->report(ChatClient::tr("群消息页格式错误。"));
        return;
    }
    QJsonObject store = m_store;
    QJsonObject pins = store.value(kPins).toObject();
    const QString listKey = Records::listKey(true);
    QJsonArray records = store.value(listKey).toArray();
    Records::Index positions(records); // a long backlog would otherwise be scanned once per envelope
    QJsonArray outbox = store.value(QStringLiteral("groupOutbox")).toArray();
    QJsonArray deferred = store.value(QStringLiteral("deferred")).toArray();
    const QSet<QString> blockedUids = Records::blockedUids(q->blocked());
    qint64 cursor = after;
    bool rejected = false;

    for (const QJsonValue& value : page.toArray()) {
        QJsonObject envelope = value.toObject();
        const qint64 seq = JsonNumber::whole(envelope.value(QStringLiteral("seq")), 0);
        const qint64 epoch = JsonNumber::whole(envelope.value(QStringLiteral("epoch")), 0);
        const QString from = textOf(envelope, "from");
        const QString gid = textOf(envelope, "gid");
        if (seq <= cursor || gid.isEmpty() || epoch < 1 || from.isEmpty()) {
            m_groupsRun.finish();
            q->report(ChatClient::tr("群消息序号或身份无效。"));
            return;
        }
        cursor = seq;
        if (blockedUids.contains(from))
            continue;
        // Anyone the server names, with a key it made, would otherwise be pinned and shown.
        if (!GroupRoster::listedBy(store, gid, from, epoch)) {
            q->logEvent(QStringLiteral("group_sync sender not listed"));
            rejected = true;
            continue;
        }
        const QString key = textOf(envelope, "key");
        if (!pin(pins, from, key) || (from == m_uid && key != m_accountKey)) {
            m_groupsRun.finish();
            q->report(ChatClient::tr("群消息发送方公钥发生变化。"));
            return;
        }
        envelope.insert(QStringLiteral("to"), m_uid);
        const bool withdrawn = envelope.value(QStringLiteral("withdrawn")).toBool()
                               || History::wasWithdrawn(store, QStringLiteral("group"), envelope);
        QJsonObject record;
        if (withdrawn) {
            record = History::placeholder(envelope);
        } else if (q->isUnverifiedSender(envelope, key)) {
            envelope.insert(QStringLiteral("kind"), QStringLiteral("group"));
            deferred.append(envelope);
            continue;
        } else {
            record = q->openEnvelope(envelope, key);
        }
        if (record.isEmpty()) {
            q->logEvent(QStringLiteral("group_sync rejected"));
            rejected = true;
            continue;
        }
        Records::stampFromServer(record, envelope, seq, withdrawn, from == m_uid);
        Records::file(records, record, Records::Placement::AtEnd, Records::OnDuplicate::Replace, &store, &positions);
        if (from == m_uid)
            Records::dropEntries(outbox, record.value(QStringLiteral("id")));
    }
    if (rejected)
        q->report(ChatClient::tr("群消息身份或成员版本校验失败。"));

    // Every envelope taken moves the cursor; a page that moved nothing leaves the store as is.
    if (cursor != after) {
        store.insert(listKey, records);
        store.insert(QStringLiteral("deferred"), deferred);
        store.insert(QStringLiteral("groupOutbox"), outbox);
        store.insert(QStringLiteral("groupAfter"), cursor);
        store.insert(kPins, pins);
    }
    if (!q->commit(store)) {
        m_groupsRun.finish();
        return;
    }
    if (m_uid.isEmpty())
        return;
    // Past the bound the run ends as if it were done; the next refresh goes on from the cursor.
    if (reply.value(QStringLiteral("more")).toBool() && cursor > after && q->followPage(QStringLiteral("group_sync"))) {
        q->syncGroups();
        return;
    }
    const bool again = m_groupsRun.finish();
    q->flushGroups();
    if (again)
        q->refreshGroups();
}
