/*
 * Matches, orders and replaces message records held as JSON rows in arrays the caller owns. Sender
 * and id are folded into one key; filing looks it up by a scan or through an Index, then keeps or
 * replaces the stored row or inserts the new one. A record needs its status and seq before it is
 * filed, because the arrival number and the seq orders are read from them.
 */
#include "messaging/records.h"

#include "core/jsonnumber.h"

#include <algorithm>

namespace Records {

namespace {

const QString kStatus = QStringLiteral("status");

qint64 seqOf(const QJsonObject& row)
{
    return JsonNumber::whole(row.value(QStringLiteral("seq")), 0);
}

// In a sorted list both seq orders put the new row after those with an equal seq. For seq 3 in the
// unsorted list 5, 0, 9, BeforeLaterSeq stops at the 5 and gives 0, while AfterEarlierSeq walks
// back to the 0 and gives 2.
qsizetype positionFor(const QJsonArray& rows, qint64 seq, Placement placement)
{
    switch (placement) {
    case Placement::AtEnd:
        break;
    case Placement::BeforeLaterSeq:
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (seqOf(rows.at(i).toObject()) > seq)
                return i;
        break;
    case Placement::AfterEarlierSeq:
        for (qsizetype i = rows.size() - 1; i >= 0; --i)
            if (seqOf(rows.at(i).toObject()) <= seq)
                return i + 1;
        return 0;
    }
    return rows.size();
}

}

QString statusText(Status status)
{
    switch (status) {
    case Status::Pending:
        return QStringLiteral("pending");
    case Status::Accepted:
        return QStringLiteral("accepted");
    case Status::Failed:
        return QStringLiteral("failed");
    case Status::Received:
        return QStringLiteral("received");
    case Status::Retracted:
        return QStringLiteral("retracted");
    case Status::Unknown:
        break;
    }
    return QString();
}

Status status(const QJsonObject& record)
{
    const QString text = record.value(kStatus).toString();
    // A missing, non-text or unlisted value ends as Unknown. A new Status has to be added here as
    // well as in statusText, or it would be written but never read back.
    for (const Status s : {Status::Pending, Status::Accepted, Status::Failed, Status::Received, Status::Retracted})
        if (text == statusText(s))
            return s;
    return Status::Unknown;
}

void setStatus(QJsonObject& record, Status status)
{
    record.insert(kStatus, statusText(status));
}

qint64 reachedDevices(const QJsonObject& record, const char* member)
{
    const QJsonValue value = record.value(QLatin1String(member));
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    return std::max<qint64>(0, JsonNumber::whole(value, 0));
}

Status arrived(bool own)
{
    return own ? Status::Accepted : Status::Received;
}

QString listKey(bool group)
{
    return group ? QStringLiteral("groupMessages") : QStringLiteral("messages");
}

QString identity(const QString& from, const QString& id)
{
    // Sender ab with id c1 gives 2:abc1 and sender abc with id 1 gives 3:abc1, so the length tells
    // apart pairs whose joined text is equal.
    return QString::number(from.size()) + u':' + from + id;
}

QString identity(const QJsonObject& record)
{
    const QJsonValue from = record.value(QStringLiteral("from"));
    const QJsonValue id = record.value(QStringLiteral("id"));
    if (!from.isString() || !id.isString())
        return QString();
    return identity(from.toString(), id.toString());
}

QString favoriteKey(bool group, const QString& from, const QString& id)
{
    return (group ? QStringLiteral("g:") : QStringLiteral("p:")) + from + u':' + id;
}

namespace {

// What filing matches on: the identity, and for a group record its group as well, so that one
// id a sender uses in two groups stays two records. Identities start with a digit, so the group
// form cannot pose as a private one.
QString filingKey(const QJsonObject& record)
{
    const QString key = identity(record);
    const QJsonValue gid = record.value(QStringLiteral("gid"));
    // Without a text gid the identity alone is the key, and a record without an identity stays
    // unkeyed whatever its gid. Group 42, sender bob and id x give g2:423:bobx.
    if (key.isNull() || !gid.isString())
        return key;
    const QString group = gid.toString();
    return u'g' + QString::number(group.size()) + u':' + group + key;
}

qsizetype findFiled(const QJsonArray& rows, const QString& key)
{
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (filingKey(rows.at(i).toObject()) == key)
            return i;
    return -1;
}

}

qsizetype find(const QJsonArray& rows, const QString& from, const QString& id)
{
    const QString key = identity(from, id);
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (identity(rows.at(i).toObject()) == key)
            return i;
    return -1;
}

qsizetype find(const QJsonArray& rows, const QJsonObject& probe)
{
    const QString key = identity(probe);
    // Rows without an identity have a null key too, so without this return such a probe would
    // match the first of them.
    if (key.isNull())
        return -1;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (identity(rows.at(i).toObject()) == key)
            return i;
    return -1;
}

Index::Index(const QJsonArray& rows)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString key = filingKey(rows.at(i).toObject());
        // The first position wins for a repeated key, the same row a scan from the front would
        // find.
        if (!key.isNull() && !m_positions.contains(key))
            m_positions.insert(key, i);
    }
}

void Index::add(const QString& identity, qsizetype position)
{
    if (!identity.isNull() && !m_positions.contains(identity))
        m_positions.insert(identity, position);
}

Filed file(QJsonArray& rows, QJsonObject record, Placement placement, OnDuplicate duplicate, QJsonObject* arrivalStore,
           Index* index)
{
    const QString key = filingKey(record);
    // A record without a key is never taken for a duplicate and is added each time.
    const qsizetype found = key.isNull() ? -1 : index ? index->find(key) : findFiled(rows, key);
    if (found >= 0) {
        if (duplicate == OnDuplicate::Keep)
            return Filed::Kept;
        const QJsonObject stored = rows.at(found).toObject();
        // The new record replaces the row whole, so these members are carried over first,
        // overwriting any values it brought.
        for (const char* kept : {"arrival", "cloudRecovered"})
            if (stored.contains(QLatin1String(kept)))
                record.insert(QLatin1String(kept), stored.value(QLatin1String(kept)));
        rows.replace(found, record);
        return Filed::Replaced;
    }

    // Stamping comes before the insert, which stores a copy, and after the duplicate check, so
    // filing a known message again uses up no arrival number.
    if (arrivalStore)
        stampArrival(*arrivalStore, record);
    const qsizetype at = positionFor(rows, seqOf(record), placement);
    // Only an append leaves the positions an index holds where they were.
    Q_ASSERT(!index || at == rows.size());
    rows.insert(at, record);
    if (index)
        index->add(key, at);
    return Filed::Added;
}

void stampArrival(QJsonObject& store, QJsonObject& record)
{
    // The status must already be set: a record without one reads as Unknown and gets no number.
    if (status(record) != Status::Received || record.value(QStringLiteral("kind")).toString() == QLatin1String("reaction"))
        return;
    const qint64 arrival = JsonNumber::saturatingAdd(JsonNumber::whole(store.value(QStringLiteral("arrivalCounter")), 0), 1);
    store.insert(QStringLiteral("arrivalCounter"), arrival);
    record.insert(QStringLiteral("arrival"), arrival);
}

void stampFromServer(QJsonObject& record, const QJsonObject& envelope, qint64 seq, bool withdrawn, bool own)
{
    setStatus(record, withdrawn ? Status::Retracted : arrived(own));
    record.insert(QStringLiteral("seq"), seq);
    record.insert(QStringLiteral("created"), envelope.value(QStringLiteral("created")));
    // Inserting an undefined value removes the member, so an envelope without "created" clears it,
    // while this test lets a record keep the "disappears" it already had.
    if (envelope.contains(QStringLiteral("disappears")))
        record.insert(QStringLiteral("disappears"), envelope.value(QStringLiteral("disappears")));
}

void dropEntries(QJsonArray& outbox, const QJsonValue& id)
{
    // Going backwards keeps the positions still to be visited valid after a removal. JSON values
    // are compared, so a text id never equals a number.
    for (qsizetype i = outbox.size() - 1; i >= 0; --i)
        if (outbox.at(i).toObject().value(QStringLiteral("id")) == id)
            outbox.removeAt(i);
}

QSet<QString> blockedUids(const QJsonArray& blocked)
{
    QSet<QString> uids;
    for (const QJsonValue& row : blocked)
        uids.insert(row.toObject().value(QStringLiteral("uid")).toString());
    return uids;
}

}
