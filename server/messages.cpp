#include "server/accountstate.h"
#include "server/contacts.h"
#include "server/ops.h"

#include <QJsonArray>

using namespace AccountState;

// Private messages: one global ascending sequence, every message stored with the boxes its sender
// sealed, each box handed only to the device it was sealed for. Section "messages":
// {"rows": [message rows in seq order], "ids": {"<from>:<id>": seq}}. A row is {seq, from, to,
// id, key (the sender's account key), senderKey (the sending device), created, box | boxes,
// disappears?, blob?, withdrawn?}. Section "archive": {"items": [archive items in seq order]}, the
// cloud text copies of each message, one item per owner (see PROTOCOL.md).

namespace {

const QString kSection = QStringLiteral("messages");
const QString kInvalidInput = QStringLiteral("invalid_input");

constexpr int kMaxIdChars = 64;
constexpr int kPageSize = 100;
constexpr int kMaxArchiveBoxChars = 16384;
constexpr qint64 kArchiveSeconds = 315360000; // ten years, for copies of messages that do not disappear

// "textArchive": one copy per participant of this message at most, each {"key", "box"}.
bool validArchive(const QJsonValue& value, const QString& caller, const QString& peer)
{
    if (!value.isObject())
        return false;
    const QJsonObject copies = value.toObject();
    for (auto it = copies.begin(); it != copies.end(); ++it) {
        if (it.key() != caller && it.key() != peer)
            return false;
        const QJsonObject copy = it.value().toObject();
        const QJsonValue key = copy.value(QStringLiteral("key"));
        const QJsonValue box = copy.value(QStringLiteral("box"));
        if (!it.value().isObject() || !key.isString() || key.toString().isEmpty() || !box.isString()
            || box.toString().isEmpty() || box.toString().size() > kMaxArchiveBoxChars)
            return false;
    }
    return true;
}

// Files each owner's copy under the conversation as that owner sees it: the peer of the message.
void storeArchive(ServerState& state, const QJsonObject& copies, const QJsonObject& row, const QJsonValue& disappears)
{
    if (copies.isEmpty())
        return;
    QJsonObject& section = state.section(QStringLiteral("archive"));
    QJsonArray items = section.value(QStringLiteral("items")).toArray();
    const QString from = row.value(QStringLiteral("from")).toString();
    const QString to = row.value(QStringLiteral("to")).toString();
    const qint64 created = row.value(QStringLiteral("created")).toInteger();
    for (auto it = copies.begin(); it != copies.end(); ++it) {
        const QJsonObject copy = it.value().toObject();
        items.append(QJsonObject{
            {QStringLiteral("owner"), it.key()},
            {QStringLiteral("group"), false},
            {QStringLiteral("kind"), QStringLiteral("archive")},
            {QStringLiteral("key"), copy.value(QStringLiteral("key"))},
            {QStringLiteral("box"), copy.value(QStringLiteral("box"))},
            {QStringLiteral("from"), from},
            {QStringLiteral("id"), row.value(QStringLiteral("id"))},
            {QStringLiteral("scope"), it.key() == from ? to : from},
            {QStringLiteral("seq"), row.value(QStringLiteral("seq"))},
            {QStringLiteral("created"), created},
            {QStringLiteral("expires"), disappears.isDouble() ? disappears.toInteger() : created + kArchiveSeconds},
            {QStringLiteral("senderKey"), row.value(QStringLiteral("senderKey"))},
        });
    }
    section.insert(QStringLiteral("items"), items);
}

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
    const QJsonValue archive = request.value(QStringLiteral("textArchive"));
    if (!archive.isUndefined() && !validArchive(archive, uid, peer))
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
    storeArchive(state, archive.toObject(), row, disappears);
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
    QJsonValue box;
    if (row.contains(QStringLiteral("box"))) {
        const bool sendingDevice = reader == from && readerDevice == senderKey;
        const bool recipientDevice =
            reader == to && readerDevice == account(state, to).value(QStringLiteral("key")).toString();
        if (!sendingDevice && !recipientDevice)
            return {};
        box = row.value(QStringLiteral("box"));
    } else {
        const QJsonValue mine = row.value(QStringLiteral("boxes")).toObject().value(reader);
        box = mine.isString() ? mine : mine.toObject().value(readerDevice);
        if (!box.isString())
            return {};
        if (!mine.isString()) {
            out.insert(QStringLiteral("multi"), true);
            out.insert(QStringLiteral("senderKey"), senderKey);
        }
    }
    // A withdrawn message reaches the devices it was sealed for as a mark only, its content never.
    if (row.value(QStringLiteral("withdrawn")).toBool()) {
        out.remove(QStringLiteral("blob"));
        out.insert(QStringLiteral("withdrawn"), true);
        return out;
    }
    out.insert(QStringLiteral("box"), box);
    return out;
}

QJsonObject syncMessages(ServerState& state, Session& session, const QJsonObject& request)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    qint64 after = 0;
    if (!readCursor(request, "after", &after))
        return Reply::error(kInvalidInput);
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
