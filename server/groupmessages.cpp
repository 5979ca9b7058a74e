#include "server/groupmessages.h"

#include <QJsonValue>

namespace GroupMessages {

namespace {

const QString kSection = QStringLiteral("groupMessages");
int g_pageSize = 100;

}

void setPageSize(int size)
{
    g_pageSize = size;
}

int pageSize()
{
    return g_pageSize;
}

QJsonObject append(ServerState& state, QJsonObject row)
{
    const qint64 seq = state.next(QStringLiteral("messageSeq"));
    row.insert(QStringLiteral("seq"), seq);
    const QString from = row.value(QStringLiteral("from")).toString();
    const qint64 created = row.value(QStringLiteral("created")).toInteger();
    QJsonObject& section = state.section(kSection);
    QJsonArray rows = section.value(QStringLiteral("rows")).toArray();
    rows.append(row);
    section.insert(QStringLiteral("rows"), rows);
    QJsonObject ids = section.value(QStringLiteral("ids")).toObject();
    ids.insert(from + u':' + row.value(QStringLiteral("id")).toString(), seq);
    section.insert(QStringLiteral("ids"), ids);
    QJsonObject last = section.value(QStringLiteral("last")).toObject();
    last.insert(row.value(QStringLiteral("gid")).toString() + u':' + from, created);
    section.insert(QStringLiteral("last"), last);
    // Only the rate window is kept.
    QJsonObject recent = section.value(QStringLiteral("recent")).toObject();
    QJsonArray times;
    for (const QJsonValue& t : recent.value(from).toArray())
        if (t.toInteger() > created - kRateWindowSeconds)
            times.append(t);
    times.append(created);
    recent.insert(from, times);
    section.insert(QStringLiteral("recent"), recent);
    state.markChanged();
    return row;
}

qint64 lastSent(ServerState& state, const QString& gid, const QString& uid)
{
    return state.section(kSection).value(QStringLiteral("last")).toObject().value(gid + u':' + uid).toInteger(-1);
}

QList<qint64> sentSince(ServerState& state, const QString& uid, qint64 since)
{
    QList<qint64> out;
    for (const QJsonValue& t : state.section(kSection).value(QStringLiteral("recent")).toObject().value(uid).toArray())
        if (t.toInteger() >= since)
            out.append(t.toInteger());
    return out;
}

QJsonObject find(ServerState& state, const QString& from, const QString& id)
{
    const QJsonObject& section = state.section(kSection);
    const QJsonValue seq = section.value(QStringLiteral("ids")).toObject().value(from + u':' + id);
    if (!seq.isDouble())
        return {};
    for (const QJsonValue& v : section.value(QStringLiteral("rows")).toArray())
        if (v.toObject().value(QStringLiteral("seq")) == seq)
            return v.toObject();
    return {};
}

QHash<qint64, QJsonObject> rowsAt(ServerState& state, const QSet<qint64>& seqs)
{
    QHash<qint64, QJsonObject> found;
    if (seqs.isEmpty())
        return found;
    for (const QJsonValue& v : state.section(kSection).value(QStringLiteral("rows")).toArray()) {
        const qint64 seq = v.toObject().value(QStringLiteral("seq")).toInteger();
        if (seqs.contains(seq))
            found.insert(seq, v.toObject());
    }
    return found;
}

bool markWithdrawn(ServerState& state, const QString& from, const QString& id)
{
    QJsonObject& section = state.section(kSection);
    const QJsonValue seq = section.value(QStringLiteral("ids")).toObject().value(from + u':' + id);
    QJsonArray rows = section.value(QStringLiteral("rows")).toArray();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QJsonObject row = rows.at(i).toObject();
        if (!seq.isDouble() || row.value(QStringLiteral("seq")) != seq)
            continue;
        row.insert(QStringLiteral("withdrawn"), true);
        rows.replace(i, row);
        section.insert(QStringLiteral("rows"), rows);
        state.markChanged();
        return true;
    }
    return false;
}

QStringList recipients(const QJsonObject& row)
{
    return row.value(QStringLiteral("boxes")).toObject().keys();
}

QJsonObject at(ServerState& state, qint64 seq)
{
    for (const QJsonValue& v : state.section(kSection).value(QStringLiteral("rows")).toArray())
        if (v.toObject().value(QStringLiteral("seq")).toInteger() == seq)
            return v.toObject();
    return {};
}

void forAccount(ServerState& state, const QString& uid, qint64 after, const std::function<bool(const QJsonObject&)>& visit)
{
    for (const QJsonValue& v : state.section(kSection).value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = v.toObject();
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

} // namespace GroupMessages
