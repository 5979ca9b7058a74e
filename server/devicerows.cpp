/*
 * Reads and changes the device rows inside an account object, and keeps the sign-in ticket of a
 * pending row in step with it. Rows are addressed by index, which find or findRequest supplies and
 * which holds only until the array changes. A pending row leaves that state through activate or
 * endRequest; both tell the ticket the outcome and save the account, whereas replace changes only
 * the object in memory.
 */
#include "server/devicerows.h"

#include "server/accountrecords.h"
#include "server/tickets.h"

namespace DeviceRows {

QJsonArray of(const QJsonObject& account)
{
    return account.value(QStringLiteral("devices")).toArray();
}

// Returns the first row with the key, whatever its status, so callers must still test whether it
// is active, pending or revoked.
int find(const QJsonArray& devices, const QString& key)
{
    for (qsizetype i = 0; i < devices.size(); ++i)
        if (devices.at(i).toObject().value(QStringLiteral("key")).toString() == key)
            return int(i);
    return -1;
}

QString status(const QJsonObject& account, const QString& key)
{
    const QJsonArray devices = of(account);
    const int index = find(devices, key);
    return index < 0 ? QString() : devices.at(index).toObject().value(QStringLiteral("status")).toString();
}

int activeCount(const QJsonArray& devices)
{
    return int(activeKeys(devices).size());
}

QJsonArray activeKeys(const QJsonArray& devices)
{
    QJsonArray keys;
    for (const QJsonValue& v : devices) {
        const QJsonObject row = v.toObject();
        if (row.value(QStringLiteral("status")).toString() == kActive)
            keys.append(row.value(QStringLiteral("key")));
    }
    return keys;
}

int findRequest(const QJsonArray& devices, const QString& requestId, const QString& key)
{
    // A row without a requestId reads as an empty string, so an empty id could otherwise match it.
    if (requestId.isEmpty())
        return -1;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const QJsonObject row = devices.at(i).toObject();
        // All four must match. Version 1 rows are passed over even when they hold an id, because
        // their requests are not settled by id.
        if (row.value(QStringLiteral("status")).toString() == kPending
            && row.value(QStringLiteral("pairingVersion")).toInt() == 2
            && row.value(QStringLiteral("requestId")).toString() == requestId
            && row.value(QStringLiteral("key")).toString() == key)
            return int(i);
    }
    return -1;
}

void replace(QJsonObject& account, int index, const QJsonObject& row)
{
    QJsonArray devices = of(account);
    devices.replace(index, row);
    account.insert(QStringLiteral("devices"), devices);
}

QString activate(ServerState& state, QJsonObject& account, int index)
{
    QJsonArray devices = of(account);
    // Tested before anything is touched, so a refusal leaves row, ticket and account as they were.
    // With 7 active devices the eighth is accepted; with 8 the answer is device_limit.
    if (activeCount(devices) >= kMaxActiveDevices)
        return QStringLiteral("device_limit");
    QJsonObject row = devices.at(index).toObject();
    // The ticket must be told first, because the loop below removes the member that names it along
    // with the rest of the pairing data.
    Tickets::setStatus(state, row.value(QStringLiteral("ticket")).toString(), QStringLiteral("approved"));
    for (const char* member : {"pairingVersion", "requestId", "pairingDigest", "expires", "confirmed", "offerDigest", "ticket"})
        row.remove(QLatin1String(member));
    row.insert(QStringLiteral("status"), kActive);
    row.insert(QStringLiteral("approved"), state.nowSeconds());
    replace(account, index, row);
    AccountRecords::put(state, account);
    return {};
}

void endRequest(ServerState& state, QJsonObject& account, int index, const QString& status)
{
    // The index must be that of an existing row. Removing a row shifts the later ones: ending row
    // 1 of three makes row 2 the new row 1, so indexes found earlier no longer hold.
    QJsonArray devices = of(account);
    const QJsonObject row = devices.at(index).toObject();
    Tickets::setStatus(state, row.value(QStringLiteral("ticket")).toString(), status);
    // A revoked key keeps a short row built afresh, without pairing data, so that a later sign-in
    // finds it and is refused. With another status, such as rejected, the row goes and the key can
    // ask again.
    if (status == kRevoked)
        devices.replace(index, QJsonObject{{QStringLiteral("key"), row.value(QStringLiteral("key"))},
                                           {QStringLiteral("status"), kRevoked},
                                           {QStringLiteral("created"), row.value(QStringLiteral("created"))},
                                           {QStringLiteral("revoked"), state.nowSeconds()},
                                           {QStringLiteral("platform"), row.value(QStringLiteral("platform"))},
                                           {QStringLiteral("deviceName"), row.value(QStringLiteral("deviceName"))}});
    else
        devices.removeAt(index);
    account.insert(QStringLiteral("devices"), devices);
    AccountRecords::put(state, account);
}

QJsonObject listed(const QJsonObject& account, const QJsonObject& row)
{
    QJsonObject out = row;
    out.remove(QStringLiteral("ticket"));
    // A login request's latest offer digest stays listed: each trusted device of the account can
    // tell from it whether the offer it shows was replaced by another's. It names no secret.
    if (row.value(QStringLiteral("status")).toString() == kPending) {
        // For another version the id is withheld, since findRequest would not accept it anyway.
        if (row.value(QStringLiteral("pairingVersion")).toInt() != 2)
            out.remove(QStringLiteral("requestId"));
        out.insert(QStringLiteral("uid"), account.value(QStringLiteral("uid")));
        out.insert(QStringLiteral("username"), account.value(QStringLiteral("username")));
    }
    return out;
}

bool setHistoryBefore(ServerState& state, const QString& uid, const QString& key, qint64 direct, qint64 group)
{
    // Works on the account as stored, not on an object the caller holds: a row added or activated
    // must be saved before this call, and the caller's own copy does not gain the historyBefore
    // member.
    QJsonObject account = AccountRecords::find(state, uid);
    const int index = find(of(account), key);
    if (index < 0)
        return false;
    QJsonObject row = of(account).at(index).toObject();
    row.insert(QStringLiteral("historyBefore"), QJsonObject{{QStringLiteral("direct"), direct}, {QStringLiteral("group"), group}});
    replace(account, index, row);
    AccountRecords::put(state, account);
    return true;
}

} // namespace DeviceRows
