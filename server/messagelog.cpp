/*
 * Keeps private messages as rows keyed by sequence number, with a second section mapping sender
 * and message id to that number. Adding a message takes the next number, writes both sections and
 * extends an in-memory index by account. Reading an account's messages finds the numbers in that
 * index and fetches each row from the section. The index is rebuilt when its row count differs
 * from the section's.
 */
#include "server/messagelog.h"

#include <QHash>
#include <QJsonArray>
#include <QList>

#include <algorithm>

namespace Messages {
namespace {
const QString kSection = QStringLiteral("messages");
const QString kIds = QStringLiteral("messageIds");
const QString kCounter = QStringLiteral("messageSeq");

struct Index {
    qsizetype rows = -1;                      // rows indexed; another count means the rows were reloaded or undone
    QHash<QString, QList<qint64>> byAccount; // uid -> seqs it sent or received, ascending
};

void indexRow(Index& index, const QJsonObject& row)
{
    const qint64 seq = row.value(QStringLiteral("seq")).toInteger();
    const QString from = row.value(QStringLiteral("from")).toString();
    const QString to = row.value(QStringLiteral("to")).toString();
    index.byAccount[from].append(seq);
    // A message to oneself goes in once, or forAccount would visit it twice.
    if (to != from)
        index.byAccount[to].append(seq);
}

Index& indexOf(ServerState& state)
{
    Index& index = state.derived<Index>(kSection);
    const QJsonObject& rows = state.section(kSection);
    if (index.rows != rows.size()) {
        index = Index();
        // QJsonObject iterates in key order, so orderedKey has to sort as the numbers do:
        // forAccount's binary search needs ascending lists.
        for (auto it = rows.begin(); it != rows.end(); ++it)
            indexRow(index, it.value().toObject());
        index.rows = rows.size();
    }
    return index;
}

QString idKey(const QJsonObject& row)
{
    return row.value(QStringLiteral("from")).toString() + u':' + row.value(QStringLiteral("id")).toString();
}
}

QJsonObject add(ServerState& state, QJsonObject row)
{
    // Fetched before the put, while index and section still agree. Fetched afterwards, it would be
    // rebuilt with the new row already in it, and indexRow would list that row twice.
    Index& index = indexOf(state);
    const qint64 seq = state.next(kCounter);
    row.insert(QStringLiteral("seq"), seq);
    state.put(kSection, ServerState::orderedKey(seq), row);
    state.put(kIds, idKey(row), seq);
    indexRow(index, row);
    index.rows = state.section(kSection).size();
    return row;
}

QJsonObject find(ServerState& state, qint64 seq)
{
    return state.section(kSection).value(ServerState::orderedKey(seq)).toObject();
}

qint64 findSent(ServerState& state, const QString& from, const QString& id)
{
    return state.section(kIds).value(from + u':' + id).toInteger();
}

bool markWithdrawn(ServerState& state, qint64 seq)
{
    QJsonObject row = find(state, seq);
    if (row.isEmpty())
        return false;
    // The row is replaced under its old key with from and to unchanged, so the index still fits.
    row.insert(QStringLiteral("withdrawn"), true);
    state.put(kSection, ServerState::orderedKey(seq), row);
    return true;
}

void forAccount(ServerState& state, const QString& uid, qint64 after, const std::function<bool(const QJsonObject&)>& visit)
{
    const Index& index = indexOf(state);
    const auto account = index.byAccount.constFind(uid);
    if (account == index.byAccount.cend())
        return;
    const QList<qint64>& seqs = account.value();
    const QJsonObject& rows = state.section(kSection);
    // The cursor itself is skipped: with seqs 3, 5, 9 and after = 5, the walk starts at 9.
    for (auto it = std::upper_bound(seqs.cbegin(), seqs.cend(), after); it != seqs.cend(); ++it)
        if (!visit(rows.value(ServerState::orderedKey(*it)).toObject()))
            return;
}

qint64 lastSeq(const ServerState& state)
{
    return state.counter(kCounter);
}

int count(ServerState& state)
{
    return int(state.section(kSection).size());
}

void adoptLegacy(ServerState& state, const QJsonObject& legacy)
{
    // Rows keep the seq they carry. The index is not touched here; indexOf notices the new row
    // count on its next use.
    for (const QJsonValue& v : legacy.value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = v.toObject();
        state.put(kSection, ServerState::orderedKey(row.value(QStringLiteral("seq")).toInteger()), row);
    }
    const QJsonObject ids = legacy.value(QStringLiteral("ids")).toObject();
    for (auto it = ids.begin(); it != ids.end(); ++it)
        state.put(kIds, it.key(), it.value());
}

} // namespace Messages
