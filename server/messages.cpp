#include "server/accountstate.h"
#include "server/contacts.h"
#include "server/ops.h"

#include <QJsonArray>

using namespace AccountState;

// Private messages: one global ascending sequence, every message stored with the boxes its sender
// sealed, each box handed only to the device it was sealed for. Section "messages":
// {"rows": [message rows in seq order], "ids": {"<from>:<id>": seq}}. A row is {seq, from, to,
// id, key (the sender's account key), senderKey (the sending device), created, box | boxes,
// disappears?, blob?}.

namespace {

const QString kSection = QStringLiteral("messages");
const QString kInvalidInput = QStringLiteral("invalid_input");

constexpr int kMaxIdChars = 64;
constexpr int kPageSize = 100;

QJsonObject sendMessage(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    const QString uid = session.uid;
    const QJsonValue peerValue = request.value(QStringLiteral("peer"));
    const QJsonValue id = request.value(QStringLiteral("id"));
    const bool single = request.contains(QStringLiteral("box"));
    const bool perRecipient = request.contains(QStringLiteral("boxes"));
    const QJsonValue disappears = request.value(QStringLiteral("disappears"));
    const QJsonValue blob = request.value(QStringLiteral("blob"));
    if (!peerValue.isString() || !id.isString() || id.toString().isEmpty() || id.toString().size() > kMaxIdChars
        || single == perRecipient || (!disappears.isUndefined() && !disappears.isDouble())
        || (!blob.isUndefined() && !blob.isString()))
        return Reply::error(kInvalidInput);
    const QString peer = peerValue.toString();
    if (single ? !isBox(request.value(QStringLiteral("box")))
               : !validBoxes(request.value(QStringLiteral("boxes")), uid, peer))
        return Reply::error(kInvalidInput);
    if (peer != uid) {
        if (!isUid(peer) || account(state, peer).isEmpty())
            return Reply::error(QStringLiteral("not_found"));
        if (Contacts::blockedBetween(state, uid, peer))
            return Reply::error(QStringLiteral("blocked"));
        if (!Contacts::areFriends(state, uid, peer))
            return Reply::error(QStringLiteral("not_friends"));
    }

    QJsonObject& section = state.section(kSection);
    QJsonObject ids = section.value(QStringLiteral("ids")).toObject();
    const QString idKey = uid + u':' + id.toString();
    QJsonArray rows = section.value(QStringLiteral("rows")).toArray();
    // A re-send after a lost reply gets the first answer again.
    if (ids.contains(idKey)) {
        const qint64 seq = ids.value(idKey).toInteger();
        for (const QJsonValue& row : rows)
            if (row.toObject().value(QStringLiteral("seq")).toInteger() == seq)
                return Reply::ok({{QStringLiteral("seq"), seq},
                                  {QStringLiteral("created"), row.toObject().value(QStringLiteral("created"))}});
    }

    const qint64 seq = state.next(QStringLiteral("messageSeq"));
    const qint64 created = state.nowSeconds();
    QJsonObject row{{QStringLiteral("seq"), seq},
                    {QStringLiteral("from"), uid},
                    {QStringLiteral("to"), peer},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("key"), self.value(QStringLiteral("key"))},
                    {QStringLiteral("senderKey"), session.deviceKey},
                    {QStringLiteral("created"), created}};
    if (single)
        row.insert(QStringLiteral("box"), request.value(QStringLiteral("box")));
    else
        row.insert(QStringLiteral("boxes"), request.value(QStringLiteral("boxes")));
    if (disappears.isDouble())
        row.insert(QStringLiteral("disappears"), disappears.toInteger());
    if (blob.isString())
        row.insert(QStringLiteral("blob"), blob);
    rows.append(row);
    ids.insert(idKey, seq);
    section.insert(QStringLiteral("rows"), rows);
    section.insert(QStringLiteral("ids"), ids);
    state.markChanged();
    return Reply::ok({{QStringLiteral("seq"), seq}, {QStringLiteral("created"), created}});
}

// The row as the asking device receives it, or {} when the row holds no box for that device. A
// single box is sealed between the two first devices: the sending device and the recipient's
// account key.
QJsonObject wire(ServerState& state, const QJsonObject& row, const QString& reader, const QString& readerDevice)
{
    QJsonObject out{{QStringLiteral("seq"), row.value(QStringLiteral("seq"))},
                    {QStringLiteral("from"), row.value(QStringLiteral("from"))},
                    {QStringLiteral("to"), row.value(QStringLiteral("to"))},
                    {QStringLiteral("id"), row.value(QStringLiteral("id"))},
                    {QStringLiteral("key"), row.value(QStringLiteral("key"))},
                    {QStringLiteral("created"), row.value(QStringLiteral("created"))}};
    for (const char* member : {"disappears", "blob"})
        if (row.contains(QLatin1String(member)))
            out.insert(QLatin1String(member), row.value(QLatin1String(member)));
    const QString from = row.value(QStringLiteral("from")).toString();
    const QString to = row.value(QStringLiteral("to")).toString();
    const QString senderKey = row.value(QStringLiteral("senderKey")).toString();
    if (row.contains(QStringLiteral("box"))) {
        const bool sendingDevice = reader == from && readerDevice == senderKey;
        const bool recipientDevice =
            reader == to && readerDevice == account(state, to).value(QStringLiteral("key")).toString();
        if (!sendingDevice && !recipientDevice)
            return {};
        out.insert(QStringLiteral("box"), row.value(QStringLiteral("box")));
        return out;
    }
    const QJsonValue mine = row.value(QStringLiteral("boxes")).toObject().value(reader);
    if (mine.isString()) {
        out.insert(QStringLiteral("box"), mine);
        return out;
    }
    const QJsonValue box = mine.toObject().value(readerDevice);
    if (!box.isString())
        return {};
    out.insert(QStringLiteral("box"), box);
    out.insert(QStringLiteral("multi"), true);
    out.insert(QStringLiteral("senderKey"), senderKey);
    return out;
}

QJsonObject syncMessages(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    const QJsonValue afterValue = request.value(QStringLiteral("after"));
    if (!afterValue.isUndefined() && (!afterValue.isDouble() || afterValue.toDouble() < 0))
        return Reply::error(kInvalidInput);
    const qint64 after = afterValue.toInteger();
    const QString uid = session.uid;
    QJsonArray page;
    bool more = false;
    for (const QJsonValue& value : state.section(kSection).value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = value.toObject();
        if (row.value(QStringLiteral("seq")).toInteger() <= after)
            continue;
        if (row.value(QStringLiteral("from")).toString() != uid && row.value(QStringLiteral("to")).toString() != uid)
            continue;
        const QJsonObject delivered = wire(state, row, uid, session.deviceKey);
        if (delivered.isEmpty())
            continue;
        if (page.size() == kPageSize) {
            more = true;
            break;
        }
        page.append(delivered);
    }
    return Reply::ok({{QStringLiteral("messages"), page}, {QStringLiteral("more"), more}});
}

}

void registerMessageOps(OpTable& table)
{
    table.add(QStringLiteral("send"), sendMessage);
    table.add(QStringLiteral("sync"), syncMessages);
}
