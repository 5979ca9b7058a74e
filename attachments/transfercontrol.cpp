/*
 * Lists transfers for display and carries out the user's cancel, retry and delete. Records are
 * read through transferRecord and transferMap, which lay progress still held in memory over the
 * stored map. Cancel and retry write back through setTransfer, while deleting relay media builds a
 * store of its own and commits it. In cancel and in relay-media deletion the local change comes
 * before the server calls, whose empty handlers leave a failure without effect here.
 */
#include "core/chatclient_p.h"

#include "attachments/attachmentpolicy.h"
#include "attachments/attachments.h"
#include "attachments/spool.h"
#include "attachments/transferstate.h"
#include "core/jsonnumber.h"
#include "messaging/records.h"

#include <QFile>
#include <QTimer>
#include <QUuid>

// The user's handle on the transfer records: the list rows, cancel, retry and deleting an
// attachment. Cancel and retry only change the record (and tell the server to let go of what it
// holds); the pump does the work and drops the result of a step whose run has changed.

namespace {

const QString kTransfers = QStringLiteral("transfers");

QString textOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// A new value separates the record from progress held in memory under the old run, which sameRun
// then no longer matches.
QString newRun()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// Gives one row per visible record, copying named fields only, so the manifest's key and thumbnail
// stay out of the list. Empty while the history is not ready.
QJsonArray ChatClient::transfers() const
{
    if (!historyReady())
        return {};
    QSet<QString> blockedUids;
    for (const QJsonValue& row : blocked())
        blockedUids.insert(textOf(row.toObject(), "uid"));
    // A group record whose gid is not among these is hidden from the list; the record itself
    // stays.
    QSet<QString> gids;
    for (const QJsonValue& g : groups())
        gids.insert(textOf(g.toObject(), "gid"));

    QJsonArray rows;
    const QJsonObject map = transferMap();
    for (auto it = map.begin(); it != map.end(); ++it) { // keys come sorted
        const QJsonObject record = it.value().toObject();
        const bool group = record.value(QStringLiteral("group")).toBool(false);
        const QString scope = textOf(record, "scope");
        const QString direction = textOf(record, "direction");
        if ((!group && blockedUids.contains(scope)) || (group && !gids.contains(scope)))
            continue;
        // A finished upload is listed only while its message row exists. An unfinished one is kept
        // without that test, since its message may not be there yet.
        if (direction == QLatin1String("upload") && Transfer::status(record) == Transfer::Status::Complete
            && attachmentRow(group, d->m_uid, textOf(record, "id")).isEmpty())
            continue;
        // A download needs its message row whatever its status, looked up under the sender the
        // record names.
        if (direction == QLatin1String("download") && attachmentRow(group, textOf(record, "from"), textOf(record, "id")).isEmpty())
            continue;

        const QJsonObject manifest = record.value(QStringLiteral("manifest")).toObject();
        QJsonObject row;
        for (const char* key : {"blob", "name", "kind"})
            if (manifest.contains(QLatin1String(key)))
                row.insert(QLatin1String(key), manifest.value(QLatin1String(key)));
        // The row carries the size as stored; the whole number read below serves only the
        // arithmetic.
        if (manifest.contains(QStringLiteral("size")))
            row.insert(QStringLiteral("total"), manifest.value(QStringLiteral("size")));
        const qint64 size = JsonNumber::whole(manifest.value(QStringLiteral("size")), 0);
        const qint64 next = JsonNumber::whole(record.value(QStringLiteral("next")), 0);
        // With size 10 and chunk 4, next 2 gives 8 and next 3 gives min(10, 12) = 10. The limit is
        // 10 / 4 + 1 = 3, so next 4 or more gives 10 without multiplying.
        const qint64 chunk = Attachments::chunkBytes(manifest);
        // A stored next is not trusted to be in range: the product must not overflow.
        const qint64 done = next <= 0 ? 0 : (next > size / chunk + 1 ? size : qMin(size, next * chunk));
        row.insert(QStringLiteral("done"), done);
        for (const char* key : {"group", "scope", "direction", "status", "target", "id", "error"})
            if (record.contains(QLatin1String(key)))
                row.insert(QLatin1String(key), record.value(QLatin1String(key)));
        rows.append(row);
    }
    return rows;
}

// One blob can have an upload under its id and a relay download under "local-" and the id. The
// download is chosen while it exists and is unfinished, otherwise the key as given. A key that
// already has the prefix normally comes back unchanged, as no record has it twice.
QString ChatClient::Private::transferKey(const QString& key) const
{
    const QString local = QStringLiteral("local-") + key;
    const QJsonObject record = q->transferRecord(local);
    return !record.isEmpty() && Transfer::status(record) != Transfer::Status::Complete ? local : key;
}

// Does nothing for an unknown key, a complete transfer, or one in the AwaitMessage phase.
void ChatClient::cancelTransfer(QString given)
{
    const QString key = d->transferKey(given);
    QJsonObject record = transferRecord(key);
    if (record.isEmpty() || Transfer::status(record) == Transfer::Status::Complete
        || Transfer::phase(record) == Transfer::Phase::AwaitMessage)
        return;
    d->m_transferBackoffs.remove(key);
    Transfer::set(record, Transfer::Status::Cancelled);
    // The changed run makes this more than a progress write, so setTransfer commits it at once and
    // doesn't hold it in memory.
    record.insert(QStringLiteral("run"), newRun());
    setTransfer(key, record);
    const Transfer::Phase phase = Transfer::phase(record);
    // Cancelling during staging also emits the staged signal, so its listeners hear of the end in
    // this case too.
    if (phase == Transfer::Phase::Stage)
        Q_EMIT attachmentStaged(key);
    // There is one call per target, each naming that target's own rid. A record without targets
    // makes none.
    for (const QJsonValue& target : record.value(QStringLiteral("targets")).toArray())
        rpc({{QStringLiteral("op"), QStringLiteral("relay_cancel")}, {QStringLiteral("rid"), target.toObject().value(QStringLiteral("rid"))}},
            [](const QJsonObject&) {}, [](const QString&) {});
    // Only an upload past staging whose manifest need not relay sends this. Its key is the plain
    // blob id, as sendAttachment stored it.
    if (!AttachmentPolicy::mustRelay(record.value(QStringLiteral("manifest")).toObject())
        && textOf(record, "direction") == QLatin1String("upload") && phase != Transfer::Phase::Stage)
        rpc({{QStringLiteral("op"), QStringLiteral("blob_cancel")}, {QStringLiteral("blob"), key}}, [](const QJsonObject&) {},
            [](const QString&) {});
}

void ChatClient::retryTransfer(QString given)
{
    const QString key = d->transferKey(given);
    QJsonObject record = transferRecord(key);
    if (record.isEmpty() || !Transfer::retryable(Transfer::status(record)))
        return;
    // Removes the delay left from the earlier attempt, so it does not hold back the new one.
    d->m_transferBackoffs.remove(key);
    record.remove(QStringLiteral("error"));
    record.insert(QStringLiteral("run"), newRun());
    Transfer::set(record, Transfer::Status::Queued);
    record.insert(QStringLiteral("retry"), true);
    // Only the failed mark goes. A target's done mark and rid stay, so devices already served
    // still count as served.
    if (record.contains(QStringLiteral("targets"))) {
        QJsonArray targets;
        for (const QJsonValue& value : record.value(QStringLiteral("targets")).toArray()) {
            QJsonObject target = value.toObject();
            target.remove(QStringLiteral("failed"));
            targets.append(target);
        }
        record.insert(QStringLiteral("targets"), targets);
    }
    if (textOf(record, "direction") == QLatin1String("upload")) {
        const bool relay = record.value(QStringLiteral("manifest")).toObject().value(QStringLiteral("relayOnly")).toBool(false);
        // An upload that still records its source file stages again from it. Without a source it
        // goes on at Relay when the manifest is relayOnly, else at Begin. A download keeps its
        // phase.
        Transfer::set(record, record.contains(QStringLiteral("source")) ? Transfer::Phase::Stage
                              : relay                                  ? Transfer::Phase::Relay
                                                                       : Transfer::Phase::Begin);
    }
    setTransfer(key, record);
    // The pump runs from the event loop, after the caller has returned.
    QTimer::singleShot(0, this, [this] { pumpTransfers(); });
}

// Takes one of two ways: for media not marked localMedia the server is asked to delete the blob,
// and for local media everything is removed here. An unknown message changes nothing.
void ChatClient::deleteAttachment(bool group, QString from, QString id)
{
    const QJsonObject row = attachmentRow(group, from, id);
    if (row.isEmpty())
        return;
    const QString blob = row.value(QStringLiteral("attachment")).toObject().value(QStringLiteral("blob")).toString();
    const QString gid = textOf(row, "gid");

    if (!row.value(QStringLiteral("localMedia")).toBool(false)) {
        // The local store is not touched on this path; the views are refreshed only once the
        // server has confirmed.
        rpc(
            {{QStringLiteral("op"), QStringLiteral("blob_delete")}, {QStringLiteral("blob"), blob}},
            [this, gid](const QJsonObject&) {
                refresh();
                if (!gid.isEmpty())
                    refreshGroupFiles(gid);
            },
            [](const QString&) {});
        return;
    }

    // Relay media lives only on the devices: everything of it goes here, in one commit.
    QJsonObject store = d->m_store;
    // Starting from the merged map keeps other transfers' uncommitted progress in this commit.
    QJsonObject map = transferMap();
    const QString local = QStringLiteral("local-") + blob;
    // Read before the record is removed, because the relay calls after the commit still need the
    // rids.
    const QJsonArray targets = map.value(blob).toObject().value(QStringLiteral("targets")).toArray();
    map.remove(blob);
    map.remove(local);
    store.insert(kTransfers, map);
    QJsonObject receipts = store.value(QStringLiteral("mediaReceipts")).toObject();
    // An existing receipt is replaced by a removed mark, not erased; a blob without a receipt gets
    // no entry.
    if (receipts.contains(blob)) {
        receipts.insert(blob, QJsonObject{{QStringLiteral("removed"), true}});
        store.insert(QStringLiteral("mediaReceipts"), receipts);
    }
    const QString listKey = Records::listKey(group);
    QJsonArray rows = store.value(listKey).toArray();
    // Runs backwards because removeAt shifts the later rows: removing row 2 of 4 leaves rows 0 and
    // 1, still to be visited, in place.
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        const QJsonObject stored = rows.at(i).toObject();
        if (textOf(stored, "id") == id && textOf(stored, "from") == from)
            rows.removeAt(i);
    }
    store.insert(listKey, rows);
    // If the commit fails, the spool files, the held progress and the server's relays are all left
    // as they were, matching the store that still lists them.
    if (!commit(store))
        return;
    d->m_transferProgress.remove(blob);
    d->m_transferProgress.remove(local);
    // Both directions are tried, as this device may have sent or received the blob. The path is
    // empty when the blob is not an id, and then no file is removed.
    for (bool upload : {true, false}) {
        const QString spool = Spool::path(d->m_storePath, blob, upload);
        if (!spool.isEmpty())
            QFile::remove(spool);
    }
    for (const QJsonValue& target : targets)
        rpc({{QStringLiteral("op"), QStringLiteral("relay_cancel")}, {QStringLiteral("rid"), target.toObject().value(QStringLiteral("rid"))}},
            [](const QJsonObject&) {}, [](const QString&) {});
    Q_EMIT transfersChanged();
}
