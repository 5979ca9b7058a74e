/*
 * Lets a new device's pending sign-in be confirmed with the help of a device already active in the
 * account. pairOffer makes a random offer and keeps its digest in the pending device row; the new
 * device hands the offer to pairReceive, which marks the row confirmed. Meanwhile it can ask
 * pairStatus or give up with pairCancel. These three ops match the request to its ticket with
 * requestTicket, then to the account's row with ticketRow, and treat it as pending only while both
 * agree.
 */
#include "server/accountrecords.h"
#include "server/devicerows.h"
#include "server/ops.h"
#include "server/tickets.h"
#include "server/wire.h"

#include <QRegularExpression>

using namespace Wire;

namespace {

bool isHex64(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(text).hasMatch();
}

// The new device's side: the ticket of its pending sign-in, which must name the very request the
// members describe. Empty when it does not.
QJsonObject requestTicket(ServerState& state, const QJsonObject& request, QString* hash)
{
    // The hash that comes back through the pointer is what ticketRow compares with the row's own.
    const QJsonObject t = Tickets::find(state, request.value(QStringLiteral("ticket")), hash);
    if (t.value(QStringLiteral("stage")).toString() != QLatin1String("pending")
        || text(request, "key") != t.value(QStringLiteral("key")).toString()
        || text(request, "requestId") != t.value(QStringLiteral("requestId")).toString()
        || text(request, "uid") != t.value(QStringLiteral("uid")).toString()
        || text(request, "serverId") != AccountRecords::serverId(state))
        return {};
    return t;
}

// The pending row of the ticket's request, or -1.
int ticketRow(const QJsonObject& acc, const QJsonObject& t, const QString& hash)
{
    const QJsonArray devices = acc.value(QStringLiteral("devices")).toArray();
    const int index = DeviceRows::find(devices, t.value(QStringLiteral("key")).toString());
    if (index < 0)
        return -1;
    const QJsonObject row = devices.at(index).toObject();
    // A row with the right key may belong to another sign-in of the same device. Its ticket hash
    // then differs, and this ticket must not act on it.
    return row.value(QStringLiteral("status")).toString() == QLatin1String("pending")
            && row.value(QStringLiteral("ticket")).toString() == hash
        ? index
        : -1;
}

QJsonObject pairStatus(ServerState& state, Session&, const QJsonObject& request)
{
    QString hash;
    const QJsonObject t = requestTicket(state, request, &hash);
    if (t.isEmpty())
        return Reply::error(kInvalidPairing);
    QString status = t.value(QStringLiteral("pairStatus")).toString();
    bool confirmed = false;
    // A ticket that is no longer pending answers with its own status and confirmed false, without
    // a look at the account. A pending ticket whose row is gone or no longer pending reads as
    // expired.
    if (status == QLatin1String("pending")) {
        const QJsonObject acc = AccountRecords::find(state, t.value(QStringLiteral("uid")).toString());
        const int index = ticketRow(acc, t, hash);
        if (index < 0)
            status = QStringLiteral("expired");
        else
            confirmed = acc.value(QStringLiteral("devices")).toArray().at(index).toObject().value(QStringLiteral("confirmed")).toBool();
    }
    return Reply::ok({{QStringLiteral("status"), status}, {QStringLiteral("confirmed"), confirmed}});
}

QJsonObject pairCancel(ServerState& state, Session&, const QJsonObject& request)
{
    QString hash;
    const QJsonObject t = requestTicket(state, request, &hash);
    if (t.isEmpty())
        return Reply::error(kInvalidPairing);
    QJsonObject acc = AccountRecords::find(state, t.value(QStringLiteral("uid")).toString());
    const int index = ticketRow(acc, t, hash);
    // The index is tested first and counts only for the account as read just above, which is why
    // both go to endRequest together.
    if (index < 0 || t.value(QStringLiteral("pairStatus")).toString() != QLatin1String("pending"))
        return Reply::error(QStringLiteral("not_pending"));
    DeviceRows::endRequest(state, acc, index, QStringLiteral("cancelled"));
    return Reply::ok({{QStringLiteral("status"), QStringLiteral("cancelled")}});
}

// The trusted device's side: an offer for a login request of its own account, which the new
// device confirms with pair_receive once it has read it in person.
QJsonObject pairOffer(ServerState& state, Caller& caller, const QJsonObject& request)
{
    if (text(request, "uid") != caller.uid())
        return Reply::error(kForbidden);
    QJsonArray devices = caller.account.value(QStringLiteral("devices")).toArray();
    // Another server's id gives -1 as well, so it gets the same refusal as an unknown request.
    const int index = text(request, "serverId") == AccountRecords::serverId(state)
        ? DeviceRows::findRequest(devices, text(request, "requestId"), text(request, "key"))
        : -1;
    if (index < 0)
        return Reply::error(kInvalidPairing);
    QJsonObject row = devices.at(index).toObject();
    // The account keeps only the digest; the offer itself leaves in the reply. A second call
    // overwrites the digest, so the earlier offer stops matching.
    const QString offer = randomHex(32);
    row.insert(QStringLiteral("offerDigest"), sha256Hex(offer.toLatin1()));
    // Row and array are copies: each must go back into its parent before the account is saved.
    devices.replace(index, row);
    caller.account.insert(QStringLiteral("devices"), devices);
    AccountRecords::put(state, caller.account);
    return Reply::ok({{QStringLiteral("offer"), offer}, {QStringLiteral("expires"), row.value(QStringLiteral("expires"))}});
}

QJsonObject pairReceive(ServerState& state, Session&, const QJsonObject& request)
{
    QString hash;
    const QJsonObject t = requestTicket(state, request, &hash);
    if (t.isEmpty())
        return Reply::error(kInvalidPairing);
    QJsonObject acc = AccountRecords::find(state, t.value(QStringLiteral("uid")).toString());
    const int index = ticketRow(acc, t, hash);
    const QString offer = text(request, "offer");
    QJsonArray devices = acc.value(QStringLiteral("devices")).toArray();
    QJsonObject row = index < 0 ? QJsonObject() : devices.at(index).toObject();
    // The digest is taken over the hex text, as in pairOffer, not over the bytes it spells.
    // Changing one side alone would refuse every offer.
    if (index < 0 || !isHex64(offer)
        || !sameDigest(sha256Hex(offer.toLatin1()), row.value(QStringLiteral("offerDigest")).toString()))
        return Reply::error(kInvalidPairing);
    // The row's status stays pending; only the confirmation is recorded. The digest stays too, so
    // a repeated call with the same offer succeeds again while the row is pending.
    row.insert(QStringLiteral("confirmed"), true);
    devices.replace(index, row);
    acc.insert(QStringLiteral("devices"), devices);
    AccountRecords::put(state, acc);
    return Reply::ok({{QStringLiteral("confirmed"), true}});
}
}

void registerPairingOps(OpTable& table)
{
    // The new device proves itself by its ticket, so its ops need no session. pair_offer takes a
    // Caller, which selects the overload that demands an active device.
    table.add(QStringLiteral("pair_status"), pairStatus, OpAccess::Public);
    table.add(QStringLiteral("pair_cancel"), pairCancel, OpAccess::Public);
    table.add(QStringLiteral("pair_offer"), pairOffer);
    table.add(QStringLiteral("pair_receive"), pairReceive, OpAccess::Public);
}
