/*
 * Stores each group message once, under its sequence number, and keeps three small indexes beside
 * it for the lookups that do not start from a number. append is the one place that writes all four
 * together for a new message. Lookups by sender and id go through the id index to at(), while
 * reading for an account walks the rows and picks those with a box for it.
 */
#include "server/groupmessages.h"

#include <QJsonValue>

namespace GroupMessages {

namespace {

const QString kSection = QStringLiteral("groupMessages");
const QString kIds = QStringLiteral("groupMessageIds");
const QString kLast = QStringLiteral("groupMessageLast");
const QString kRecent = QStringLiteral("groupMessageRecent");

}

QJsonObject append(ServerState& state, QJsonObject row)
{
    const qint64 seq = state.next(QStringLiteral("messageSeq"));
    row.insert(QStringLiteral("seq"), seq);
    const QString from = row.value(QStringLiteral("from")).toString();
    const qint64 created = row.value(QStringLiteral("created")).toInteger();
    state.put(kSection, ServerState::orderedKey(seq), row);
    // The sender is part of the key, so two accounts may use the same message id without clashing.
    state.put(kIds, from + u':' + row.value(QStringLiteral("id")).toString(), seq);
    state.put(kLast, row.value(QStringLiteral("gid")).toString() + u':' + from, created);
    // Only the rate window is kept.
    QJsonArray times;
    // Measured from the new row's own time: with created 1000 and a window of 60, 941 stays and
    // 940 goes.
    for (const QJsonValue& t : state.section(kRecent).value(from).toArray())
        if (t.toInteger() > created - kRateWindowSeconds)
            times.append(t);
    times.append(created);
    state.put(kRecent, from, times);
    return row;
}

qint64 lastSent(ServerState& state, const QString& gid, const QString& uid)
{
    // The default -1 tells a member who never wrote from one with a stored time.
    return state.section(kLast).value(gid + u':' + uid).toInteger(-1);
}

QList<qint64> sentSince(ServerState& state, const QString& uid, qint64 since)
{
    QList<qint64> out;
    // Reaches back no further than the times append kept, so since should lie within the rate
    // window.
    for (const QJsonValue& t : state.section(kRecent).value(uid).toArray())
        if (t.toInteger() >= since)
            out.append(t.toInteger());
    return out;
}

QJsonObject find(ServerState& state, const QString& from, const QString& id)
{
    const QJsonValue seq = state.section(kIds).value(from + u':' + id);
    // An unknown id gives no number and so an empty row; reading it as 0 would look up a wrong
    // key.
    return seq.isDouble() ? at(state, seq.toInteger()) : QJsonObject();
}

QHash<qint64, QJsonObject> rowsAt(ServerState& state, const QSet<qint64>& seqs)
{
    QHash<qint64, QJsonObject> found;
    for (const qint64 seq : seqs) {
        const QJsonObject row = at(state, seq);
        // A seq without a row is left out of the result instead of being mapped to an empty
        // object.
        if (!row.isEmpty())
            found.insert(seq, row);
    }
    return found;
}

bool markWithdrawn(ServerState& state, const QString& from, const QString& id)
{
    QJsonObject row = find(state, from, id);
    if (row.isEmpty())
        return false;
    // Only the mark is added. The boxes stay in the stored row, so forAccount still visits it and
    // the recipients can be told of the withdrawal.
    row.insert(QStringLiteral("withdrawn"), true);
    state.put(kSection, ServerState::orderedKey(row.value(QStringLiteral("seq")).toInteger()), row);
    return true;
}

QStringList recipients(const QJsonObject& row)
{
    return row.value(QStringLiteral("boxes")).toObject().keys();
}

QJsonObject at(ServerState& state, qint64 seq)
{
    return state.section(kSection).value(ServerState::orderedKey(seq)).toObject();
}

void forAccount(ServerState& state, const QString& uid, qint64 after, const std::function<bool(const QJsonObject&)>& visit)
{
    const QJsonObject& rows = state.section(kSection);
    // QJsonObject iterates in key order, so the seq order depends on orderedKey sorting as the
    // numbers do.
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        const QJsonObject row = it.value().toObject();
        // visit stands last in the condition, so it is called only for rows that match, and its
        // false ends the walk.
        if (row.value(QStringLiteral("seq")).toInteger() > after
            && row.value(QStringLiteral("boxes")).toObject().contains(uid) && !visit(row))
            return;
    }
}

QJsonArray rowsFor(ServerState& state, const QString& uid)
{
    QJsonArray out;
    forAccount(state, uid, 0, [&](const QJsonObject& row) {
        out.append(row);
        return true;
    });
    return out;
}

QJsonObject delivered(const QJsonObject& row, const Boxes::Reader& reader)
{
    return Boxes::envelope(row, {"seq", "gid", "epoch", "from", "id", "key", "created", "disappears", "mentionAll", "blob", "blobExpires"},
                           reader);
}

void adoptLegacy(ServerState& state, const QJsonObject& legacy)
{
    // The old rows are a plain list, so each is filed under the key of its own seq; the other
    // three parts are taken over key by key.
    for (const QJsonValue& v : legacy.value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = v.toObject();
        state.put(kSection, ServerState::orderedKey(row.value(QStringLiteral("seq")).toInteger()), row);
    }
    const std::pair<const char*, const QString*> parts[] = {{"ids", &kIds}, {"last", &kLast}, {"recent", &kRecent}};
    for (const auto& [name, section] : parts)
        state.putAll(*section, legacy.value(QLatin1String(name)).toObject());
}

} // namespace GroupMessages
