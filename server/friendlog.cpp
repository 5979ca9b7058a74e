/*
 * Keeps each friend request as two rows, one in the sender's log and one in the recipient's,
 * inside the sections of ServerState. recordRequest appends both as pending, decide finds them
 * again by id and peer and settles them, and both then raise the two revisions. Logs are read as
 * array values, so a change counts only once putRows has stored the array again.
 */
#include "server/friendlog.h"

#include <QStringList>

namespace {

const QString kSection = QStringLiteral("friendLog");
const QString kRevisions = QStringLiteral("friendRevisions");
const QString kPending = QStringLiteral("pending");

bool g_enabled = true;

QJsonArray rowsOf(ServerState& state, const QString& uid)
{
    return state.section(kSection).value(uid).toArray();
}

void putRows(ServerState& state, const QString& uid, const QJsonArray& rows)
{
    // An empty log loses its key instead of being stored as []; rowsOf reads a missing key as an
    // empty array.
    if (rows.isEmpty())
        state.drop(kSection, uid);
    else
        state.put(kSection, uid, rows);
}

QJsonObject row(const QJsonObject& request, const QString& peer, const QString& direction)
{
    QJsonObject out = request;
    out.insert(QStringLiteral("peer"), peer);
    out.insert(QStringLiteral("direction"), direction);
    out.insert(QStringLiteral("status"), kPending);
    // Until settle writes the time of the decision, updated equals created.
    out.insert(QStringLiteral("updated"), request.value(QStringLiteral("created")));
    return out;
}

// Sets the status of uid's pending row of that id with `peer`.
bool settle(ServerState& state, const QString& uid, const QString& peer, const QString& id, const QString& status,
            qint64 now)
{
    QJsonArray rows = rowsOf(state, uid);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QJsonObject r = rows.at(i).toObject();
        // Id, peer and pending status must all match, so a second decision finds no row and the
        // first outcome stands.
        if (r.value(QStringLiteral("id")).toString() != id || r.value(QStringLiteral("peer")).toString() != peer
            || r.value(QStringLiteral("status")).toString() != kPending)
            continue;
        r.insert(QStringLiteral("status"), status);
        r.insert(QStringLiteral("updated"), now);
        // r is a copy taken out of the array; without replace and putRows the new status would be
        // lost.
        rows.replace(i, r);
        putRows(state, uid, rows);
        return true;
    }
    return false;
}

}

namespace FriendLog {

void setEnabled(bool on)
{
    g_enabled = on;
}

bool enabled()
{
    return g_enabled;
}

qint64 revision(ServerState& state, const QString& uid)
{
    return state.section(kRevisions).value(uid).toInteger();
}

void raise(ServerState& state, const QStringList& uids)
{
    for (const QString& uid : uids)
        state.put(kRevisions, uid, revision(state, uid) + 1);
}

void recordRequest(ServerState& state, const QString& from, const QString& to, const QJsonObject& request)
{
    QJsonArray sent = rowsOf(state, from);
    sent.append(row(request, to, QStringLiteral("out")));
    putRows(state, from, sent);
    QJsonArray received = rowsOf(state, to);
    received.append(row(request, from, QStringLiteral("in")));
    putRows(state, to, received);
    raise(state, {from, to});
}

void decide(ServerState& state, const QString& from, const QString& to, const QString& requestId, const QString& status)
{
    const qint64 now = state.nowSeconds();
    const bool changed = settle(state, to, from, requestId, status, now);
    // The second settle stands before changed, so it runs whatever the first one returned; the
    // other way round, || would skip it and leave the sender's row pending.
    if (settle(state, from, to, requestId, status, now) || changed)
        raise(state, {from, to});
}

QJsonArray rows(ServerState& state, const QString& uid)
{
    return rowsOf(state, uid);
}

void forget(ServerState& state, const QString& uid)
{
    state.drop(kRevisions, uid);
    state.drop(kSection, uid);
    // A copy of the section, so putRows can change the stored one while the loop walks this one.
    const QJsonObject all = state.section(kSection);
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QJsonArray rows = it.value().toArray();
        QJsonArray kept;
        for (const QJsonValue& v : rows)
            if (v.toObject().value(QStringLiteral("peer")).toString() != uid)
                kept.append(v);
        // Only logs that lost a row are written; one that held nothing but uid's rows is dropped
        // by putRows.
        if (kept.size() != rows.size())
            putRows(state, it.key(), kept);
    }
}

void adoptLegacy(ServerState& state, const QJsonObject& legacy)
{
    // Pairs each member name of the old section with the section its content now goes to.
    const std::pair<const char*, const QString*> parts[] = {{"rows", &kSection}, {"revisions", &kRevisions}};
    for (const auto& [name, section] : parts)
        state.putAll(*section, legacy.value(QLatin1String(name)).toObject());
}

} // namespace FriendLog
