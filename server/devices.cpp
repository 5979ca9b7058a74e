#include "server/accountrecords.h"
#include "server/deviceproof.h"
#include "server/devicerows.h"
#include "server/messagelog.h"
#include "server/ops.h"
#include "server/push.h"
#include "server/sessions.h"
#include "server/tickets.h"
#include "server/wire.h"

#include <QRegularExpression>

using namespace Wire;

namespace {

// The ticket of a sign-in that has given its password and not yet proven a device.
QJsonObject loginTicket(ServerState& state, const QJsonObject& request, QString* hash)
{
    const QJsonObject t = Tickets::find(state, request.value(QStringLiteral("ticket")), hash);
    if (t.value(QStringLiteral("stage")).toString() != QLatin1String("login"))
        return {};
    return t;
}

QJsonObject deviceChallenge(ServerState& state, Session&, const QJsonObject& request)
{
    QString hash;
    QJsonObject t = loginTicket(state, request, &hash);
    if (t.isEmpty() || AccountRecords::find(state, t.value(QStringLiteral("uid")).toString()).isEmpty())
        return Reply::error(kInvalidTicket);
    const QJsonObject reply = DeviceProof::challenge(state, hash, t, decodeKey(request.value(QStringLiteral("key"))));
    return reply.isEmpty() ? Reply::error(kInvalidInput) : Reply::ok(reply);
}

// A proven device that is active gets a session; a new one becomes a login request that a
// trusted device decides on (or that the recovery key settles); a revoked one gets nothing.
QJsonObject deviceProve(ServerState& state, Session&, const QJsonObject& request)
{
    QString hash;
    QJsonObject t = loginTicket(state, request, &hash);
    if (t.isEmpty())
        return Reply::error(kInvalidTicket);
    QString key;
    if (!DeviceProof::check(state, hash, t, request.value(QStringLiteral("challenge")), request.value(QStringLiteral("proof")), &key))
        return Reply::error(kInvalidProof);
    const QString uid = t.value(QStringLiteral("uid")).toString();
    QJsonObject acc = AccountRecords::find(state, uid);
    if (acc.isEmpty()) {
        Tickets::drop(state, hash);
        return Reply::error(kInvalidTicket);
    }
    QJsonArray devices = acc.value(QStringLiteral("devices")).toArray();
    const int index = DeviceRows::find(devices, key);
    const QString status = index < 0 ? QString() : devices.at(index).toObject().value(QStringLiteral("status")).toString();

    if (status == QLatin1String("active")) {
        Tickets::drop(state, hash); // one session per ticket
        return Reply::ok({{QStringLiteral("uid"), uid},
                          {QStringLiteral("username"), acc.value(QStringLiteral("username"))},
                          {QStringLiteral("device"), key},
                          {QStringLiteral("token"), state.createSession(uid, key)},
                          {QStringLiteral("devices"), DeviceRows::activeKeys(devices)},
                          {QStringLiteral("serverId"), AccountRecords::serverId(state)},
                          {QStringLiteral("recoveryKey"), acc.value(QStringLiteral("recoveryKey")).toString()}});
    }
    if (status == QLatin1String("revoked")) {
        Tickets::drop(state, hash);
        return Reply::error(kDeviceRevoked);
    }

    int others = 0;
    for (const QJsonValue& v : devices)
        others += v.toObject().value(QStringLiteral("status")).toString() == QLatin1String("pending");
    if (index >= 0)
        --others;
    if (others >= DeviceRows::kMaxPendingDevices) {
        Tickets::drop(state, hash);
        return Reply::error(QStringLiteral("pending_limit"));
    }
    // A device that asks again replaces its earlier request; the earlier ticket stops answering.
    if (index >= 0) {
        Tickets::drop(state, devices.at(index).toObject().value(QStringLiteral("ticket")).toString());
        devices.removeAt(index);
    }

    const int version = request.value(QStringLiteral("pairingVersion")).toInt() == 2 ? 2 : 1;
    const QString platform = request.value(QStringLiteral("platform")).toString().left(32);
    const QString deviceName = request.value(QStringLiteral("deviceName")).toString().left(64);
    const QString nonce = randomHex(32);
    const QString requestId = randomHex(32);
    const qint64 expires = state.nowSeconds() + DeviceRows::kRequestSeconds;
    devices.append(QJsonObject{{QStringLiteral("key"), key},
                               {QStringLiteral("status"), QStringLiteral("pending")},
                               {QStringLiteral("created"), state.nowSeconds()},
                               {QStringLiteral("platform"), platform},
                               {QStringLiteral("deviceName"), deviceName},
                               {QStringLiteral("pairingVersion"), version},
                               {QStringLiteral("requestId"), requestId},
                               {QStringLiteral("pairingDigest"), sha256Hex(nonce.toLatin1())},
                               {QStringLiteral("expires"), expires},
                               {QStringLiteral("confirmed"), false},
                               {QStringLiteral("ticket"), hash}});
    acc.insert(QStringLiteral("devices"), devices);
    AccountRecords::put(state, acc);

    // The ticket now speaks for this request alone, as long as the request lasts.
    t.insert(QStringLiteral("stage"), QStringLiteral("pending"));
    t.insert(QStringLiteral("key"), key);
    t.insert(QStringLiteral("requestId"), requestId);
    t.insert(QStringLiteral("expires"), expires);
    t.insert(QStringLiteral("pairStatus"), QStringLiteral("pending"));
    Tickets::put(state, hash, t);

    QJsonObject reply{{QStringLiteral("pending"), true},
                      {QStringLiteral("pairingVersion"), version},
                      {QStringLiteral("pairingNonce"), nonce},
                      {QStringLiteral("uid"), uid},
                      {QStringLiteral("key"), key},
                      {QStringLiteral("expires"), expires},
                      {QStringLiteral("serverId"), AccountRecords::serverId(state)},
                      {QStringLiteral("platform"), platform},
                      {QStringLiteral("deviceName"), deviceName}};
    if (version == 2)
        reply.insert(QStringLiteral("requestId"), requestId);
    return Reply::ok(reply);
}

QJsonObject deviceList(ServerState&, Caller& caller, const QJsonObject&)
{
    QJsonArray rows;
    for (const QJsonValue& v : caller.account.value(QStringLiteral("devices")).toArray())
        rows.append(DeviceRows::listed(caller.account, v.toObject()));
    return Reply::ok({{QStringLiteral("devices"), rows}});
}

// The pending row a trusted device acts on in the login-request form (requestId, key, uid,
// serverId), or -1 with *error set. The uid must be the caller's own.
int loginRequestRow(ServerState& state, const Session& session, const QJsonObject& acc, const QJsonObject& request,
                    QString* error)
{
    if (text(request, "uid") != session.uid) {
        *error = QStringLiteral("forbidden");
        return -1;
    }
    const int index = text(request, "serverId") == AccountRecords::serverId(state)
        ? DeviceRows::findRequest(acc.value(QStringLiteral("devices")).toArray(), text(request, "requestId"), text(request, "key"))
        : -1;
    if (index < 0)
        *error = kInvalidPairing;
    return index;
}

int pendingRow(const QJsonObject& acc, const QString& key)
{
    const QJsonArray devices = acc.value(QStringLiteral("devices")).toArray();
    const int index = DeviceRows::find(devices, key);
    if (index < 0 || devices.at(index).toObject().value(QStringLiteral("status")).toString() != QLatin1String("pending"))
        return -1;
    return index;
}

// Approves a pending device of the caller's own account: a login request by its id, a device of
// a pairing link by the link's nonce, which only a device that saw the link knows, or a device of
// the older pairing by its key alone, which the user compared in full with the new device's. A
// login request is never approved without its id.
QJsonObject deviceApprove(ServerState& state, Caller& caller, const QJsonObject& request)
{
    int index = -1;
    QString error = kInvalidPairing;
    if (request.contains(QStringLiteral("requestId"))) {
        index = loginRequestRow(state, caller.session, caller.account, request, &error);
    } else {
        static const QRegularExpression nonceForm(QStringLiteral("^[0-9a-f]{64}$"));
        index = pendingRow(caller.account, text(request, "key"));
        const QJsonObject row = index >= 0 ? DeviceRows::of(caller.account).at(index).toObject() : QJsonObject();
        if (!request.contains(QStringLiteral("pairingNonce"))) {
            if (row.value(QStringLiteral("pairingVersion")).toInt() == 2)
                index = -1;
        } else {
            const QString nonce = text(request, "pairingNonce");
            if (index >= 0
                && (!nonceForm.match(nonce).hasMatch()
                    || !sameDigest(sha256Hex(nonce.toLatin1()), row.value(QStringLiteral("pairingDigest")).toString())))
                index = -1;
        }
    }
    if (index < 0)
        return Reply::error(error);
    error = DeviceRows::activate(state, caller.account, index);
    if (!error.isEmpty())
        return Reply::error(error);
    // Nothing sequenced so far was sealed for the new device: the account's other devices grant
    // it that text history (history_needed). Private and group messages share one sequence.
    const qint64 last = Messages::lastSeq(state);
    const QString key = DeviceRows::of(caller.account).at(index).toObject().value(QStringLiteral("key")).toString();
    DeviceRows::setHistoryBefore(state, caller.uid(), key, last, last);
    return Reply::ok({{QStringLiteral("key"), text(request, "key")}, {QStringLiteral("status"), QStringLiteral("active")}});
}

QJsonObject deviceReject(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QString error = kInvalidPairing;
    const int index = request.contains(QStringLiteral("requestId")) ? loginRequestRow(state, caller.session, caller.account, request, &error)
                                                                    : pendingRow(caller.account, text(request, "key"));
    if (index < 0)
        return Reply::error(error);
    DeviceRows::endRequest(state, caller.account, index, QStringLiteral("rejected"));
    return Reply::ok();
}

// Revokes one of the caller's own devices (the caller's itself too); its sessions end with
// "device_revoked". The last active device stays: without it the account could not approve any.
QJsonObject deviceRevoke(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QString key = text(request, "key");
    QJsonArray devices = caller.account.value(QStringLiteral("devices")).toArray();
    const int index = key.isEmpty() ? -1 : DeviceRows::find(devices, key);
    if (index < 0)
        return Reply::error(kNotFound);
    QJsonObject row = devices.at(index).toObject();
    const QString status = row.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("pending")) {
        DeviceRows::endRequest(state, caller.account, index, QStringLiteral("revoked"));
    } else if (status == QLatin1String("active")) {
        if (DeviceRows::activeCount(devices) <= 1)
            return Reply::error(QStringLiteral("last_device"));
        row.insert(QStringLiteral("status"), QStringLiteral("revoked"));
        row.insert(QStringLiteral("revoked"), state.nowSeconds());
        devices.replace(index, row);
        caller.account.insert(QStringLiteral("devices"), devices);
        AccountRecords::put(state, caller.account);
        Sessions::markEnded(state, caller.uid(), key, kDeviceRevoked);
        Push::forgetDevice(state, caller.uid(), key);
    }
    return Reply::ok();
}
}

void registerDeviceOps(OpTable& table)
{
    table.add(QStringLiteral("device_challenge"), deviceChallenge, OpAccess::Public);
    table.add(QStringLiteral("device_prove"), deviceProve, OpAccess::Public);
    table.add(QStringLiteral("device_list"), deviceList);
    table.add(QStringLiteral("device_approve"), deviceApprove);
    table.add(QStringLiteral("device_reject"), deviceReject);
    table.add(QStringLiteral("device_revoke"), deviceRevoke);
}
