/*
 * Lets an account hold a recovery key and lets a pending device use it to become active.
 * recovery_set, for a signed-in caller, checks the password and stores the key in the account
 * record. recovery_prove is open to callers without a session, so it relies on the ticket, the
 * pairing nonce and a signature made with the stored key before it activates the device row. Each
 * step returns at the first failed check, and records change only at the end.
 */
#include "server/accountrecords.h"
#include "server/devicerows.h"
#include "server/ops.h"
#include "server/passwords.h"
#include "server/tickets.h"
#include "server/wire.h"

#include <QRegularExpression>

#include <sodium.h>

using namespace Wire;

namespace {

// Gives an account without a recovery key its key; an account keeps the first key it has.
QJsonObject recoverySet(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QJsonValue password = request.value(QStringLiteral("password"));
    const QJsonValue key = request.value(QStringLiteral("recoveryKey"));
    if (!password.isString() || decodeKey(key).isEmpty())
        return Reply::error(kInvalidInput);
    // Three outcomes: no value means the check could not be done now and the client should try
    // again, while false is a definite wrong password.
    const std::optional<bool> matches = Passwords::matches(caller.account.value(QStringLiteral("password")).toString(), password.toString());
    if (!matches)
        return Reply::later();
    if (!*matches)
        return Reply::error(kInvalidCredentials);
    const QString current = caller.account.value(QStringLiteral("recoveryKey")).toString();
    // Sending the key already stored succeeds again, so a client that lost the reply can repeat
    // the request; only a different key is refused.
    if (!current.isEmpty() && current != key.toString())
        return Reply::error(QStringLiteral("recovery_key_set"));
    if (current.isEmpty()) {
        caller.account.insert(QStringLiteral("recoveryKey"), key);
        AccountRecords::put(state, caller.account);
    }
    return Reply::ok({{QStringLiteral("recoveryKey"), key}});
}

// A pending device that signs its request with the account's recovery key becomes active without
// a trusted device; it then signs in again as usual.
QJsonObject recoveryProve(ServerState& state, Session&, const QJsonObject& request)
{
    QString hash;
    // find also fills hash, which is compared below with the ticket the device row carries, so a
    // ticket serves only the row it belongs to.
    const QJsonObject t = Tickets::find(state, request.value(QStringLiteral("ticket")), &hash);
    if (t.value(QStringLiteral("stage")).toString() != QLatin1String("pending"))
        return Reply::error(kInvalidTicket);
    const QString uid = t.value(QStringLiteral("uid")).toString();
    const QString key = text(request, "key");
    if (key != t.value(QStringLiteral("key")).toString())
        return Reply::error(kInvalidPairing);
    QJsonObject acc = AccountRecords::find(state, uid);
    const QJsonArray devices = acc.value(QStringLiteral("devices")).toArray();
    const int index = DeviceRows::find(devices, key);
    // An unknown device gives an empty row, which fails the status check below; past that check
    // index is a valid position for activate.
    const QJsonObject row = index < 0 ? QJsonObject() : devices.at(index).toObject();
    static const QRegularExpression nonceForm(QStringLiteral("^[0-9a-f]{64}$"));
    const QString nonce = text(request, "pairingNonce");
    if (row.value(QStringLiteral("status")).toString() != QLatin1String("pending")
        || row.value(QStringLiteral("ticket")).toString() != hash || !nonceForm.match(nonce).hasMatch()
        || !sameDigest(sha256Hex(nonce.toLatin1()), row.value(QStringLiteral("pairingDigest")).toString()))
        return Reply::error(kInvalidPairing);

    const QByteArray recoveryKey = decodeKey(acc.value(QStringLiteral("recoveryKey")));
    if (recoveryKey.isEmpty())
        return Reply::error(QStringLiteral("no_recovery_key"));
    const QByteArray signature = decodeKey(request.value(QStringLiteral("signature")), crypto_sign_BYTES);
    // The signature covers the server id, the account, the device key and the nonce, so it proves
    // nothing for another server, account, device or pairing. Signer and server must build the
    // same bytes: changing the order, the line breaks or the first line makes existing signers
    // fail.
    const QByteArray signedText = (QStringLiteral("Zendra recovery v1\n") + AccountRecords::serverId(state) + u'\n' + uid + u'\n' + key
                                   + u'\n' + nonce)
                                      .toUtf8();
    // The empty check must come first, because the verify call reads crypto_sign_BYTES bytes from
    // the pointer without knowing the array's length.
    if (signature.isEmpty()
        || crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(signedText.constData()),
                                       quint64(signedText.size()),
                                       reinterpret_cast<const unsigned char*>(recoveryKey.constData()))
            != 0)
        return Reply::error(QStringLiteral("invalid_signature"));
    const QString error = DeviceRows::activate(state, acc, index);
    if (!error.isEmpty())
        return Reply::error(error);
    return Reply::ok({{QStringLiteral("status"), QStringLiteral("active")}});
}
}

void registerRecoveryOps(OpTable& table)
{
    table.add(QStringLiteral("recovery_set"), recoverySet);
    table.add(QStringLiteral("recovery_prove"), recoveryProve, OpAccess::Public);
}
