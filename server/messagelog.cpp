#include "server/messagelog.h"

#include <QHash>
#include <QJsonArray>
#include <QList>

#include <algorithm>

namespace Messages {
namespace {
const QString kSection = QStringLiteral("messages");
const QString kRows = QStringLiteral("rows");
const QString kIds = QStringLiteral("ids");
const QString kCounter = QStringLiteral("messageSeq");

struct Index {
    qsizetype rows = -1;              // rows indexed; another count means the section was replaced
    QHash<qint64, qsizetype> bySeq;   // seq -> row position
    QHash<QString, QList<qint64>> byAccount; // uid -> seqs it sent or received, ascending
};

void indexRow(Index& index, const QJsonObject& row, qsizetype position)
{
    const qint64 seq = row.value(QStringLiteral("seq")).toInteger();
    const QString from = row.value(QStringLiteral("from")).toString();
    const QString to = row.value(QStringLiteral("to")).toString();
    index.bySeq.insert(seq, position);
    index.byAccount[from].append(seq);
    if (to != from)
        index.byAccount[to].append(seq);
}

QJsonArray rowsOf(ServerState& state)
{
    return state.section(kSection).value(kRows).toArray();
}

Index& indexOf(ServerState& state)
{
    Index& index = state.derived<Index>(kSection);
    const QJsonArray rows = rowsOf(state);
    if (index.rows != rows.size()) {
        index = Index();
        for (qsizetype i = 0; i < rows.size(); ++i)
            indexRow(index, rows.at(i).toObject(), i);
        index.rows = rows.size();
    }
    return index;
}
}

QJsonObject add(ServerState& state, QJsonObject row)
{
    Index& index = indexOf(state);
    const qint64 seq = state.next(kCounter);
    row.insert(QStringLiteral("seq"), seq);
    QJsonObject& section = state.section(kSection);
    // Taken out and put back so the appends do not copy the whole list each time.
    QJsonArray rows = section.take(kRows).toArray();
    QJsonObject ids = section.take(kIds).toObject();
    rows.append(row);
    ids.insert(row.value(QStringLiteral("from")).toString() + u':' + row.value(QStringLiteral("id")).toString(), seq);
    section.insert(kRows, rows);
    section.insert(kIds, ids);
    indexRow(index, row, rows.size() - 1);
    index.rows = rows.size();
    state.markChanged();
    return row;
}

QJsonObject find(ServerState& state, qint64 seq)
{
    const Index& index = indexOf(state);
    const auto it = index.bySeq.constFind(seq);
    return it == index.bySeq.cend() ? QJsonObject() : rowsOf(state).at(it.value()).toObject();
}

qint64 findSent(ServerState& state, const QString& from, const QString& id)
{
    return state.section(kSection).value(kIds).toObject().value(from + u':' + id).toInteger();
}

bool markWithdrawn(ServerState& state, qint64 seq)
{
    const Index& index = indexOf(state);
    const auto it = index.bySeq.constFind(seq);
    if (it == index.bySeq.cend())
        return false;
    QJsonObject& section = state.section(kSection);
    QJsonArray rows = section.take(kRows).toArray();
    QJsonObject row = rows.at(it.value()).toObject();
    row.insert(QStringLiteral("withdrawn"), true);
    rows.replace(it.value(), row);
    section.insert(kRows, rows);
    state.markChanged();
    return true;
}

void forAccount(ServerState& state, const QString& uid, qint64 after, const std::function<bool(const QJsonObject&)>& visit)
{
    const Index& index = indexOf(state);
    const auto account = index.byAccount.constFind(uid);
    if (account == index.byAccount.cend())
        return;
    const QList<qint64>& seqs = account.value();
    const QJsonArray rows = rowsOf(state);
    for (auto it = std::upper_bound(seqs.cbegin(), seqs.cend(), after); it != seqs.cend(); ++it)
        if (!visit(rows.at(index.bySeq.value(*it)).toObject()))
            return;
}

qint64 lastSeq(const ServerState& state)
{
    return state.counter(kCounter);
}

int count(ServerState& state)
{
    return int(rowsOf(state).size());
}

} // namespace Messages
