#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

// The message lists of the account store ("messages", "groupMessages"): how a record is named,
// found, filed and dropped. Pure functions over the JSON, so every path that stores a message
// (sent, synced, released from "deferred", restored from the archive) agrees on duplicates.
namespace Records {

// A record's "status" through its life:
//   pending -> accepted    sent by this device; accepted once the server gave it a seq
//   pending -> failed      refused for good, or its peer was blocked; a retry files a new pending one
//   received               someone else's, from the sync, a deferred release or the archive
//   any     -> retracted   withdrawn: the record is a placeholder from then on
enum class Status { Unknown, Pending, Accepted, Failed, Received, Retracted };

QString statusText(Status status);
Status status(const QJsonObject& record);
void setStatus(QJsonObject& record, Status status);
// A withdrawn record: a placeholder without content.
inline bool withdrawn(const QJsonObject& record)
{
    return status(record) == Status::Retracted;
}
// Own records are accepted, others' received: what a message that came back from the server is.
Status arrived(bool own);

// How many devices an own record has reached ("delivered") or been read on ("read"), from the
// last status batch, which the server gives as booleans: true is one device, a whole number
// stands for itself, anything else for none.
qint64 reachedDevices(const QJsonObject& record, const char* member);

// "messages" or "groupMessages".
QString listKey(bool group);

// A message's sender and id as one key, length-prefixed so no pair can pose as another; null
// unless both are texts.
QString identity(const QJsonObject& record);
QString identity(const QString& from, const QString& id);

// The key of a message in the store's "favorites": the list and the sender and id, not the
// conversation.
QString favoriteKey(bool group, const QString& from, const QString& id);

// The position of the first record with the identity of `probe` (or of from and id); -1 when
// none, or when the probe has no identity.
qsizetype find(const QJsonArray& rows, const QJsonObject& probe);
qsizetype find(const QJsonArray& rows, const QString& from, const QString& id);

// Positions by what filing matches on (the identity, and a group record's group), so that filing
// a long page does not scan the list once per record.
// Valid while every change goes through `file` with this index and Placement::AtEnd.
class Index {
public:
    explicit Index(const QJsonArray& rows);
    qsizetype find(const QString& key) const { return m_positions.value(key, -1); }
    void add(const QString& identity, qsizetype position);

private:
    QHash<QString, qsizetype> m_positions;
};

// Where a new record goes. The two seq orders differ only on a list that is not sorted by seq
// (records without a seq, such as pending ones, count as seq 0).
enum class Placement {
    AtEnd,          // arrival order: a sync page files what the server sends, in its order
    BeforeLaterSeq, // before the first record with a greater seq (a released deferred envelope)
    AfterEarlierSeq // after the last record whose seq is not greater; first when none (a restored copy)
};

enum class OnDuplicate {
    Replace, // the new record takes the stored one's place, keeping its "arrival" and "cloudRecovered"
    Keep     // the stored record stays as it is
};

enum class Filed { Added, Replaced, Kept };

// Files `record` into `rows`, matching a stored record with its sender and id (and a group
// record's group). A record that is added is given its arrival number from
// `arrivalStore` when one is passed (see stampArrival); a replaced one keeps its old number.
Filed file(QJsonArray& rows, QJsonObject record, Placement placement, OnDuplicate duplicate,
           QJsonObject* arrivalStore = nullptr, Index* index = nullptr);

// Numbers a received record in the order this device took it in, across every conversation.
// Own records, placeholders and reactions are not arrivals a reader has to catch up with.
void stampArrival(QJsonObject& store, QJsonObject& record);

// Gives a record that came back from the server (a sync page) its status and the server's
// "seq", "created" and "disappears".
void stampFromServer(QJsonObject& record, const QJsonObject& envelope, qint64 seq, bool withdrawn, bool own);

// Removes every outbox entry with this "id"; an outbox entry is named by its id alone.
void dropEntries(QJsonArray& outbox, const QJsonValue& id);

// The uids of the store's "blocked" rows (or any rows with a "uid").
QSet<QString> blockedUids(const QJsonArray& blocked);

// Drops the rows of store[key] that `drop` names; an absent array stays absent. True when a row
// went.
template <typename Pred>
bool dropWhere(QJsonObject& store, const QString& key, Pred drop)
{
    if (!store.contains(key))
        return false;
    QJsonArray rows = store.value(key).toArray();
    const qsizetype before = rows.size();
    for (qsizetype i = rows.size() - 1; i >= 0; --i)
        if (drop(rows.at(i).toObject()))
            rows.removeAt(i);
    store.insert(key, rows);
    return rows.size() != before;
}

// Lets `edit` change each row of store[key] in place (it returns whether it changed the row); an
// absent array stays absent. True when a row changed.
template <typename Edit>
bool editWhere(QJsonObject& store, const QString& key, Edit edit)
{
    if (!store.contains(key))
        return false;
    QJsonArray rows = store.value(key).toArray();
    bool changed = false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QJsonObject row = rows.at(i).toObject();
        if (edit(row)) {
            rows.replace(i, row);
            changed = true;
        }
    }
    store.insert(key, rows);
    return changed;
}

}
