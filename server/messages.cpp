/*
 * Stores a private message from one account to another and pages an account's messages back to its
 * devices. A send is checked for form, then for the relation between the two accounts, then
 * against earlier sends with the same id, and only after that is it written to the log and the
 * archive. A sync walks the log from the caller's cursor, reduces each row to what the calling
 * device may read and collects the results until the page stops the walk.
 */
#include "server/accountrecords.h"
#include "server/archive.h"
#include "server/blobs.h"
#include "server/boxes.h"
#include "server/contacts.h"
#include "server/messagelog.h"
#include "server/ops.h"
#include "server/wire.h"

#include <QJsonArray>

using namespace Wire;

// The ops "send" and "sync" over the message log (server/messagelog.h); each box is handed only
// to the device it was sealed for (server/boxes.h). A send's text copies go to the archive
// (server/archive.h).

namespace {

QJsonObject sendMessage(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QString uid = caller.uid();
    const QJsonValue peerValue = request.value(QStringLiteral("peer"));
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonValue disappears = request.value(QStringLiteral("disappears"));
    const QJsonValue blob = request.value(QStringLiteral("blob"));
    // The optional members may be absent but not of another type; a JSON null is not undefined, so
    // it is refused as well.
    if (!peerValue.isString() || !isId(id) || !Boxes::carriesOne(request)
        || (!disappears.isUndefined() && !disappears.isDouble()) || (!blob.isUndefined() && !blob.isString()))
        return Reply::error(kInvalidInput);
    const QString peer = peerValue.toString();
    const QJsonObject sealed = Boxes::sealedOf(request, uid, peer);
    if (sealed.isEmpty())
        return Reply::error(kInvalidInput);
    const QJsonValue archive = request.value(QStringLiteral("textArchive"));
    // Checked before anything is stored, because fileCopies runs once the row is already in the
    // log and reports nothing back here.
    if (!archive.isUndefined() && !Archive::validCopies(archive, {uid, peer}))
        return Reply::error(kInvalidInput);
    // A message to oneself needs no lookup, block or friendship check. For others the block is
    // tested first, so a blocked pair that are not friends get kBlocked.
    if (peer != uid) {
        if (!isUid(peer) || !AccountRecords::exists(state, peer))
            return Reply::error(kNotFound);
        if (Contacts::blockedBetween(state, uid, peer))
            return Reply::error(kBlocked);
        if (!Contacts::areFriends(state, uid, peer))
            return Reply::error(kNotFriends);
    }

    // A re-send after a lost reply gets the first answer again.
    if (const qint64 seq = Messages::findSent(state, uid, id.toString()); seq > 0) {
        // The answer carries the stored creation time, not the present one. If the id is known but
        // its row is gone, the send goes on as a new message.
        const QJsonObject row = Messages::find(state, seq);
        if (!row.isEmpty())
            return Reply::ok({{QStringLiteral("seq"), seq}, {QStringLiteral("created"), row.value(QStringLiteral("created"))}});
    }
    qint64 blobExpires = 0;
    if (blob.isString()) {
        // Comes after the re-send test, so a repeated send is answered without checking its blob
        // again.
        const QString refusal = Blobs::checkLink(state, uid, blob.toString(), false, peer, id.toString(), &blobExpires);
        if (!refusal.isEmpty())
            return Reply::error(refusal);
    }

    const qint64 created = state.nowSeconds();
    QJsonObject row{{QStringLiteral("from"), uid},
                    {QStringLiteral("to"), peer},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("key"), caller.account.value(QStringLiteral("key"))},
                    {QStringLiteral("senderKey"), caller.deviceKey()},
                    {QStringLiteral("created"), created}};
    for (auto it = sealed.begin(); it != sealed.end(); ++it)
        row.insert(it.key(), it.value());
    if (disappears.isDouble())
        row.insert(QStringLiteral("disappears"), disappears.toInteger());
    if (blob.isString()) {
        row.insert(QStringLiteral("blob"), blob);
        row.insert(QStringLiteral("blobExpires"), blobExpires);
    }
    // The returned row has its seq, which the reply below reads.
    row = Messages::add(state, row);
    Archive::fileCopies(state, archive.toObject(), row);
    return Reply::ok({{QStringLiteral("seq"), row.value(QStringLiteral("seq"))}, {QStringLiteral("created"), created}});
}

QJsonObject syncMessages(ServerState& state, Caller& caller, const QJsonObject& request)
{
    qint64 after = 0;
    if (!readCursor(request, "after", &after))
        return Reply::error(kInvalidInput);
    const Boxes::Reader reader = caller.reader();
    Page page(state);
    Messages::forAccount(state, caller.uid(), after, [&](const QJsonObject& row) {
        const QJsonObject delivered =
            Boxes::envelope(row, {"seq", "from", "to", "id", "key", "created", "disappears", "blob", "blobExpires"}, reader);
        // An empty envelope holds nothing for this device; returning true skips the row without
        // using page space. Otherwise page.add decides whether forAccount goes on.
        return delivered.isEmpty() || page.add(Blobs::markDeleted(state, delivered));
    });
    return Reply::ok({{QStringLiteral("messages"), page.items()}, {QStringLiteral("more"), page.more()}});
}

}

void registerMessageOps(OpTable& table)
{
    table.add(QStringLiteral("send"), sendMessage);
    table.add(QStringLiteral("sync"), syncMessages);
}
