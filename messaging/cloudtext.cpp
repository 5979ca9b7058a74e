/*
 * Chooses what of a message goes into the text archive and seals one copy for each recipient whose
 * recovery key is accepted. attachCloudText tests the message with textFields, settles each
 * recipient's key against the pins and the local history, and has payload build the contents,
 * which it completes with the two keys and seals. It works on a copy of the store and adds the
 * archive to the request only once the pins are committed. textFields also judges the body on
 * restore, so both directions keep the same members.
 */
#include "messaging/cloudtext.h"

#include "core/base64.h"
#include "core/chatclient_p.h"
#include "core/messagebox.h"
#include "messaging/records.h"

#include <QHash>
#include <QSet>

#include <optional>

#include <sodium.h>

QJsonObject CloudText::textFields(const QJsonObject& message)
{
    // The presence of one of these members is enough to refuse the message, whatever its value.
    for (const char* key : {"attachment", "blob", "localMedia", "kind"}) {
        if (message.contains(QLatin1String(key)))
            return {};
    }
    if (Records::withdrawn(message))
        return {};
    const QJsonValue text = message.value(QStringLiteral("text"));
    // The limit counts UTF-8 bytes, not characters: 2730 Chinese characters of three bytes make
    // 8190 and pass, 2731 make 8193 and are refused.
    if (!text.isString() || text.toString().isEmpty() || text.toString().toUtf8().size() > 8192)
        return {};
    QJsonObject fields;
    // Copying by name means that members outside this list, such as a status or a sender, cannot
    // enter through an archived body. A member the message lacks is left out, not stored as null.
    for (const char* key : {"text", "quoteFrom", "quoteId", "mentions", "disappears", "epoch"}) {
        const auto it = message.constFind(QLatin1String(key));
        if (it != message.constEnd())
            fields.insert(QLatin1String(key), it.value());
    }
    return fields;
}

// The answer depends on the owner: for a message from A to B it is B when A owns the copy and A
// when B does. A payload must therefore be built anew for each recipient.
QString CloudText::scopeFor(const QJsonObject& message, const QString& owner, bool group)
{
    if (group)
        return message.value(QStringLiteral("gid")).toString();
    const QString from = message.value(QStringLiteral("from")).toString();
    return from == owner ? message.value(QStringLiteral("to")).toString() : from;
}

QJsonObject CloudText::payload(const QString& serverId, const QString& owner, bool group, const QJsonObject& message)
{
    return {
        {QStringLiteral("purpose"), QStringLiteral("Zendra text archive v1")},
        {QStringLiteral("serverId"), serverId},
        {QStringLiteral("owner"), owner},
        {QStringLiteral("group"), group},
        {QStringLiteral("scope"), scopeFor(message, owner, group)},
        {QStringLiteral("from"), message.value(QStringLiteral("from"))},
        {QStringLiteral("id"), message.value(QStringLiteral("id"))},
        {QStringLiteral("body"), textFields(message)},
    };
}

QByteArray CloudText::decode(const QJsonValue& value)
{
    return Base64::decodeStrict(value.toString());
}

// Every participant gets a copy sealed to its account recovery key, so only the holder of that
// key can read it back. The server lists those keys, so another account's key is pinned only
// once one of that account's own boxes, opened with a key this device trusts, declared it; until
// then its copy is left out. A changed key stops its copies rather than trusting the server's word
// for the new one. The archive never holds up a send.
void ChatClient::attachCloudText(QJsonObject& request, const QJsonObject& message, const QJsonArray& recipients,
                                 bool group)
{
    // Leaves the request untouched, so the message goes out without an archive.
    if (d->m_serverInstance.isEmpty() || CloudText::textFields(message).isEmpty())
        return;
    QJsonObject store = d->m_store;
    QJsonObject pins = store.value(QStringLiteral("historyPins")).toObject();
    QJsonObject archive;
    // The keys each unpinned recipient declared in its own boxes, from one pass over the history,
    // made only when some recipient needs it.
    std::optional<QHash<QString, QSet<QString>>> declared;
    // Tells whether a stored record from this account carries the given recovery key. The first
    // call scans both histories for all unpinned recipients, and later calls only look up the
    // result.
    const auto declares = [&](const QString& uid, const QString& recoveryKey) {
        if (!declared) {
            declared.emplace();
            QSet<QString> wanted;
            for (const QJsonValue& value : recipients) {
                const QString other = value.toObject().value(QStringLiteral("uid")).toString();
                if (other != d->m_uid && !pins.contains(other))
                    wanted.insert(other);
            }
            for (const char* list : {"messages", "groupMessages"}) {
                for (const QJsonValue& row : store.value(QLatin1String(list)).toArray()) {
                    const QJsonObject record = row.toObject();
                    const QString from = record.value(QStringLiteral("from")).toString();
                    const QJsonValue key = record.value(QStringLiteral("authorRecovery"));
                    if (key.isString() && wanted.contains(from))
                        (*declared)[from].insert(key.toString());
                }
            }
        }
        return declared->value(uid).contains(recoveryKey);
    };

    for (const QJsonValue& value : recipients) {
        const QJsonObject recipient = value.toObject();
        const QString uid = recipient.value(QStringLiteral("uid")).toString();
        // For the own account the key this client holds is used, and a recoveryKey in the
        // recipient row is ignored.
        const QString recoveryKey =
            uid == d->m_uid ? d->m_recoveryKey : recipient.value(QStringLiteral("recoveryKey")).toString();
        if (uid.isEmpty() || recoveryKey.isEmpty())
            continue;
        // The old pin stays as it was, so this recipient is skipped on later sends too while the
        // keys differ.
        if (pins.contains(uid) && pins.value(uid) != QJsonValue(recoveryKey)) {
            report(tr("账户恢复公钥已变化，旧核验关系已停止用于云端归档。"));
            continue;
        }
        // The own account needs no declaration, since its key did not come from the recipient
        // list.
        if (uid != d->m_uid && !pins.contains(uid) && !declares(uid, recoveryKey))
            continue;
        const QByteArray signKey = CloudText::decode(recoveryKey);
        // libsodium reads a fixed 32 bytes from this pointer, so the length must be checked before
        // the conversion.
        if (signKey.size() != crypto_sign_PUBLICKEYBYTES)
            continue;
        QByteArray boxKey(crypto_scalarmult_curve25519_BYTES, Qt::Uninitialized);
        // A recovery key is an Ed25519 signing key, while the box needs a Curve25519 key. The
        // conversion fails for bytes that are no valid point, and that recipient gets no copy.
        if (crypto_sign_ed25519_pk_to_curve25519(MessageBox::bytes(boxKey), MessageBox::bytes(signKey)) != 0)
            continue;

        QJsonObject content = CloudText::payload(d->m_serverInstance, uid, group, message);
        // Both keys are sealed inside the box because the restore compares them with the sender
        // and the recovery key it expects.
        content.insert(QStringLiteral("senderKey"), publicKey());
        content.insert(QStringLiteral("recipientKey"), recoveryKey);
        const QString box = MessageBox::seal(content, boxKey, d->m_deviceKey);
        if (box.isEmpty() || box.size() > 16384)
            continue;
        // Reached only after a box was made, so a recipient skipped above gains no new pin.
        pins.insert(uid, recoveryKey);
        archive.insert(uid, QJsonObject{{QStringLiteral("key"), recoveryKey}, {QStringLiteral("box"), box}});
    }

    if (archive.isEmpty())
        return;
    store.insert(QStringLiteral("historyPins"), pins);
    // If the pins cannot be stored, the request goes out without the archive, so no copy is sent
    // under a pin that would be forgotten.
    if (commit(store))
        request.insert(QStringLiteral("textArchive"), archive);
}

QString CloudText::logLine(Restore reason)
{
    // Four failures are worth a line. The caller takes the empty string for the rest as a sign to
    // log nothing.
    switch (reason) {
    case Restore::AuthorUnavailable:
        return QStringLiteral("history grant author unavailable");
    case Restore::DecryptionFailed:
        return QStringLiteral("history decryption failed");
    case Restore::BindingRejected:
        return QStringLiteral("history binding rejected");
    case Restore::TextRejected:
        return QStringLiteral("history text rejected");
    default:
        return QString();
    }
}
