#include "core/chatclient.h"

#include "core/base64.h"

#include <QJsonArray>

// The group list comes only from the server, and every member key in it is pinned on first
// sight: a list that shows another key for a known uid, or this account under a key that is not
// its own, is refused whole, so a server cannot slip a key of its own into a group.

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
    if (!m_contactsLoaded || !m_groupsLoaded)
        return {};
    const QJsonObject avatars = m_store.value(QStringLiteral("avatarCache")).toObject();
    QJsonArray out;
    for (const QJsonValue& v : m_store.value(QStringLiteral("groups")).toArray()) {
        QJsonObject group = v.toObject();
        QJsonObject policy = group.value(QStringLiteral("policy")).toObject();
        const QString avatarHash = policy.value(QStringLiteral("avatarHash")).toString();
        policy.insert(QStringLiteral("avatar"),
                      avatarHash.isEmpty() ? QString() : avatars.value(avatarHash).toString());
        group.insert(QStringLiteral("policy"), policy);
        out.append(group);
    }
    return out;
}

QJsonArray ChatClient::groupInvites() const
{
    if (!m_contactsLoaded || !m_groupsLoaded)
        return {};
    return m_store.value(QStringLiteral("invites")).toArray();
}

void ChatClient::refreshGroups()
{
    if (m_uid.isEmpty() || !m_contactsLoaded || m_groupsInFlight)
        return;
    m_groupsInFlight = true;
    const qint64 generation = m_groupsGeneration;
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("groups")}},
        [this, generation](const QJsonObject& reply) { storeGroups(reply, generation); },
        [this](QString) { m_groupsInFlight = false; });
}

void ChatClient::storeGroups(const QJsonObject& reply, qint64 generation)
{
    // A membership change went through while this list was under way: it may predate it.
    if (generation != m_groupsGeneration) {
        m_groupsInFlight = false;
        refreshGroups();
        return;
    }
    const QJsonValue groupRows = reply.value(QStringLiteral("groups"));
    const QJsonValue invites = reply.value(QStringLiteral("invites"));
    if (!groupRows.isArray() || !invites.isArray()) {
        m_groupsInFlight = false;
        report(tr("群列表格式错误。"));
        return;
    }

    QJsonObject store = m_store;
    QJsonObject pins = store.value(kPins).toObject();
    QJsonArray accepted;
    const auto refuse = [this](const QString& reason) {
        m_groupsInFlight = false;
        m_groupsLoaded = false;
        Q_EMIT changed();
        report(reason);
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
                refuse(tr("群成员公钥或身份发生冲突，请核对设备。"));
                return;
            }
            seen.insert(uid);
            if (textOf(member, "role") == QLatin1String("owner"))
                group.insert(QStringLiteral("owner"), uid);
        }
        if (members.isEmpty() || !seen.contains(m_uid) || textOf(group, "gid").isEmpty()
            || group.value(QStringLiteral("epoch")).toInteger(0) < 1 || textOf(group, "owner").isEmpty()) {
            refuse(tr("群成员名单不完整。"));
            return;
        }
        accepted.append(group);
    }

    store.insert(kPins, pins);
    store.insert(QStringLiteral("groups"), accepted);
    store.insert(QStringLiteral("invites"), invites);
    const bool wasLoaded = m_groupsLoaded;
    m_groupsLoaded = true;
    if (!commit(store)) {
        m_groupsInFlight = false;
        m_groupsLoaded = false;
        return;
    }
    // The list became readable even when the stored copy did not change.
    if (!wasLoaded)
        Q_EMIT changed();
    // The busy flag stays set: the group sync's last page clears it.
    if (!m_uid.isEmpty())
        syncGroups();
}

// Group messages arrive with the group sync; until then the refresh ends here.
void ChatClient::syncGroups()
{
    m_groupsInFlight = false;
    flushGroups();
}

void ChatClient::storeGroupPage(const QJsonObject&, qint64) {}
