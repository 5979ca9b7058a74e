/*
 * Keeps accounts, their devices and sign-in tickets in sections of the server state, together with
 * the password, key and proof checks that guard them. A sign-in runs from lookup() and
 * checkPassword() to issueTicket(), then challenge() and checkProof() on that ticket. A device row
 * starts as pending and is turned active by activate() or closed by endRequest(), both of which
 * also tell the ticket behind it. JSON rows are copies: an edit counts only once it is put back
 * and the state marked as changed.
 */
#include "server/accountstate.h"

#include "server/ops.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <atomic>

#include <sodium.h>

namespace AccountState {
namespace {
const QString kAccounts = QStringLiteral("accounts");
const QString kUsernames = QStringLiteral("usernames");
const QString kTickets = QStringLiteral("tickets");

const QString kActive = QStringLiteral("active");
const QString kPending = QStringLiteral("pending");
const QString kRevoked = QStringLiteral("revoked");

// Only the ASCII digits count, not those of other scripts, and an empty text does not match.
bool asciiDigits(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}

// Returns a copy, empty when the account has no list; whoever changes it has to insert it into the
// account again.
QJsonArray devicesOf(const QJsonObject& account)
{
    return account.value(QStringLiteral("devices")).toArray();
}

// Leaves the outcome of a pairing on the ticket, where its holder can be told of it after the
// device row has changed or gone.
void setTicketStatus(ServerState& state, const QString& hash, const QString& status)
{
    if (hash.isEmpty())
        return;
    QJsonObject& tickets = state.section(kTickets);
    QJsonObject t = tickets.value(hash).toObject();
    // A ticket that is already gone must not come back as a row holding nothing but a status.
    if (t.isEmpty())
        return;
    t.insert(QStringLiteral("pairStatus"), status);
    tickets.insert(hash, t);
    state.markChanged();
}

// Drops each ticket whose expiry has been reached. issueTicket() calls this, so expired rows are
// cleared when the next ticket is made; until then ticket() refuses them by the same comparison.
void purgeTickets(ServerState& state)
{
    QJsonObject& tickets = state.section(kTickets);
    const qint64 now = state.nowSeconds();
    for (auto it = tickets.begin(); it != tickets.end();) {
        if (it.value().toObject().value(QStringLiteral("expires")).toInteger() <= now) {
            it = tickets.erase(it);
            state.markChanged();
        } else {
            ++it;
        }
    }
}
}

// ---- values

QString serverId(ServerState& state)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    QJsonObject& server = state.section(QStringLiteral("server"));
    QString id = server.value(QStringLiteral("instanceId")).toString();
    // A missing or malformed id is replaced by 16 random bytes as 32 hex digits and stored, so
    // later calls find it.
    if (!form.match(id).hasMatch()) {
        id = randomHex(16);
        server.insert(QStringLiteral("instanceId"), id);
        state.markChanged();
    }
    return id;
}

// Accepts a single spelling for each key, since device keys are later compared as text. The
// decoded bytes are encoded again and must give the same string: "AB==" decodes to the same byte
// as "AA==" but is refused, and so is text without its padding. Anything not a string, or of
// another length than `size`, gives an empty array.
QByteArray decodeKey(const QJsonValue& value, int size)
{
    if (!value.isString())
        return {};
    const QString text = value.toString();
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok || result.decoded.size() != size
        || QString::fromLatin1(result.decoded.toBase64()) != text)
        return {};
    return std::move(result.decoded);
}

// The form newUid() produces: twelve digits, the first not zero. It says nothing about whether the
// account exists.
bool isUid(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[1-9][0-9]{11}$"));
    return form.match(text).hasMatch();
}

// Gives two hex digits for each byte, so 32 bytes make 64 characters. The raw bytes are wiped
// afterwards, the returned text is not.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    const QString hex = QString::fromLatin1(raw.toHex());
    sodium_memzero(raw.data(), size_t(raw.size()));
    return hex;
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Compares in a time that does not depend on where the digests differ. The lengths are checked
// first because sodium_memcmp reads the same number of bytes from both, and two empty texts do not
// match, so an absent digest never counts as equal.
bool sameDigest(const QString& a, const QString& b)
{
    const QByteArray x = a.toLatin1();
    const QByteArray y = b.toLatin1();
    return !x.isEmpty() && x.size() == y.size() && sodium_memcmp(x.constData(), y.constData(), size_t(x.size())) == 0;
}

// ---- passwords

namespace {
// Atomic, so that one thread may set it while another is hashing.
std::atomic<bool> lightHashing{false};
}

// Affects only hashes made from now on. A stored hash carries its own cost settings, so
// checkPassword() accepts both kinds whatever the switch says.
void setLightPasswordHashing(bool on)
{
    lightHashing = on;
}

// The result holds salt and cost settings along with the hash, so nothing else needs storing. It
// is empty when hashing fails, for instance for lack of memory, and callers must check for that
// before saving it.
QString hashPassword(const QString& password)
{
    QByteArray bytes = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // Read once, so that both limits below come from the same setting even if the switch changes
    // in between.
    const bool light = lightHashing;
    const int rc = crypto_pwhash_str(out, bytes.constData(), quint64(bytes.size()),
                                     light ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                     light ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE);
    sodium_memzero(bytes.data(), size_t(bytes.size()));
    return rc == 0 ? QString::fromLatin1(out) : QString();
}

bool checkPassword(const QString& stored, const QString& password)
{
    // An empty hash, which is what a failed hashPassword() returns, matches no password.
    if (stored.isEmpty())
        return false;
    const QByteArray hash = stored.toLatin1();
    QByteArray bytes = password.toUtf8();
    const bool ok = crypto_pwhash_str_verify(hash.constData(), bytes.constData(), quint64(bytes.size())) == 0;
    sodium_memzero(bytes.data(), size_t(bytes.size()));
    return ok;
}

// Counts code points, not UTF-16 units, so an emoji outside the basic plane is one of the 12 to
// 128. Control characters such as tab or newline are refused anywhere, and at least one character
// must not be a space: twelve spaces fail.
bool acceptablePassword(const QString& password)
{
    const QList<uint> points = password.toUcs4();
    if (points.size() < 12 || points.size() > 128)
        return false;
    bool visible = false;
    for (const uint c : points) {
        if (QChar::category(c) == QChar::Other_Control)
            return false;
        if (!QChar::isSpace(c))
            visible = true;
    }
    return visible;
}

// ---- accounts

QJsonObject account(ServerState& state, const QString& uid)
{
    if (uid.isEmpty())
        return {};
    QJsonObject acc = state.section(kAccounts).value(uid).toObject();
    if (acc.isEmpty())
        return {};
    // Requests that ran out leave the list; their tickets ran out with them.
    const qint64 now = state.nowSeconds();
    QJsonArray devices = devicesOf(acc);
    bool dropped = false;
    // Runs from the end, because removing row 2 would otherwise move row 3 into its place and the
    // loop would skip it.
    for (qsizetype i = devices.size() - 1; i >= 0; --i) {
        const QJsonObject row = devices.at(i).toObject();
        // Only pending rows can expire. One with expires 1000 is dropped from second 1000 on, and
        // one without the field reads as 0 and is dropped as well.
        if (row.value(QStringLiteral("status")).toString() == kPending
            && row.value(QStringLiteral("expires")).toInteger() <= now) {
            devices.removeAt(i);
            dropped = true;
        }
    }
    // Saves only when a row went, so that most reads do not mark the state as changed.
    if (dropped) {
        acc.insert(QStringLiteral("devices"), devices);
        putAccount(state, acc);
    }
    return acc;
}

// Replaces the whole row under the uid found inside it. The user-name index is left alone, so a
// changed name would not be found by lookup().
void putAccount(ServerState& state, const QJsonObject& account)
{
    state.section(kAccounts).insert(account.value(QStringLiteral("uid")).toString(), account);
    state.markChanged();
}

// Removes the row and its name entry only; sessions and tickets of the uid are ended by
// dropSessions() and dropTickets().
void removeAccount(ServerState& state, const QString& uid)
{
    const QJsonObject acc = state.section(kAccounts).value(uid).toObject();
    state.section(kAccounts).remove(uid);
    const QString name = acc.value(QStringLiteral("username")).toString();
    // The name is freed only if it still leads to this uid, so another account's entry is never
    // taken away.
    if (state.section(kUsernames).value(name).toString() == uid)
        state.section(kUsernames).remove(name);
    state.markChanged();
}

// A prefix fixes the kind of lookup, and without one, digits mean a uid and anything else a user
// name. "uid:100000000005" and "100000000005" therefore name the same account, while
// "username:100000000005" searches the names. An identity that leads to no stored account gives an
// empty string.
QString lookup(ServerState& state, const QString& identity)
{
    QString uid;
    if (identity.startsWith(QLatin1String("username:")))
        uid = state.section(kUsernames).value(identity.mid(9)).toString();
    else if (identity.startsWith(QLatin1String("uid:")))
        uid = identity.mid(4);
    else if (asciiDigits(identity))
        uid = identity;
    else
        uid = state.section(kUsernames).value(identity).toString();
    return isUid(uid) && state.section(kAccounts).contains(uid) ? uid : QString();
}

QString newUid(ServerState& state)
{
    // Uniform over [100000000000, 999999999999]: reject the top of the 64-bit range that would
    // favour small remainders.
    constexpr quint64 span = 900000000000ULL;
    // Equals 20496382 full spans. Values from here up are drawn again; below it r = 0 gives
    // 100000000000 and r = 899999999999 gives 999999999999.
    constexpr quint64 limit = (~0ULL / span) * span;
    for (;;) {
        quint64 r = 0;
        randombytes_buf(&r, sizeof r);
        if (r >= limit)
            continue;
        const QString uid = QString::number(100000000000ULL + r % span);
        if (!state.section(kAccounts).contains(uid))
            return uid;
    }
}

// Checks the form before looking for the name, so a malformed name is always reported as invalid
// and never as taken.
QString usernameProblem(ServerState& state, const QString& username)
{
    const QString invalid = QStringLiteral("invalid_username");
    if (username.isEmpty() || username.size() > 64 || username.trimmed() != username)
        return invalid;
    // Line and paragraph separators are not control characters in Unicode, so they are named
    // separately.
    for (const QChar c : username) {
        const QChar::Category cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph)
            return invalid;
    }
    // A bare login identity of digits is a uid, and the two prefixes pick the kind of lookup:
    // no user name may be read as anything but itself.
    if (asciiDigits(username) || username.startsWith(QLatin1String("uid:"))
        || username.startsWith(QLatin1String("username:")))
        return invalid;
    if (state.section(kUsernames).contains(username))
        return QStringLiteral("username_taken");
    return {};
}

// ---- device rows

int findDevice(const QJsonArray& devices, const QString& key)
{
    // Finds the row whatever its status, so a revoked or pending device is found too and the
    // caller has to look at the status.
    for (qsizetype i = 0; i < devices.size(); ++i)
        if (devices.at(i).toObject().value(QStringLiteral("key")).toString() == key)
            return int(i);
    return -1;
}

int activeCount(const QJsonArray& devices)
{
    return int(activeKeys(devices).size());
}

// Returns the keys in the order of the rows, leaving out pending and revoked devices.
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

// Matches only a pending row of pairing version 2 for which both the id and the key agree, so an
// id alone cannot pick out another device's request.
int findRequest(const QJsonArray& devices, const QString& requestId, const QString& key)
{
    // A row without a requestId reads as an empty string, which an empty id would otherwise match.
    if (requestId.isEmpty())
        return -1;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const QJsonObject row = devices.at(i).toObject();
        if (row.value(QStringLiteral("status")).toString() == kPending
            && row.value(QStringLiteral("pairingVersion")).toInt() == 2
            && row.value(QStringLiteral("requestId")).toString() == requestId
            && row.value(QStringLiteral("key")).toString() == key)
            return int(i);
    }
    return -1;
}

// Turns the row at `index` into an active device and saves the account, also updating the caller's
// copy. `index` must come from the same device list, as findRequest() gives it. At the device
// limit it returns the error code and changes nothing, neither row nor ticket.
QString activate(ServerState& state, QJsonObject& account, int index)
{
    QJsonArray devices = devicesOf(account);
    if (activeCount(devices) >= kMaxActiveDevices)
        return QStringLiteral("device_limit");
    QJsonObject row = devices.at(index).toObject();
    // Must come before the loop below, which removes the member that leads to the ticket.
    setTicketStatus(state, row.value(QStringLiteral("ticket")).toString(), QStringLiteral("approved"));
    for (const char* member : {"pairingVersion", "requestId", "pairingDigest", "expires", "confirmed", "offerDigest", "ticket"})
        row.remove(QLatin1String(member));
    row.insert(QStringLiteral("status"), kActive);
    row.insert(QStringLiteral("approved"), state.nowSeconds());
    devices.replace(index, row);
    account.insert(QStringLiteral("devices"), devices);
    putAccount(state, account);
    return {};
}

// Closes the row at `index` and writes `status` on its ticket. A revoked device keeps a short row,
// so callerAccount() can later answer "device_revoked"; with any other status the row disappears
// and the key is unknown to the account again. Pairing data does not survive in either case.
void endRequest(ServerState& state, QJsonObject& account, int index, const QString& status)
{
    QJsonArray devices = devicesOf(account);
    const QJsonObject row = devices.at(index).toObject();
    setTicketStatus(state, row.value(QStringLiteral("ticket")).toString(), status);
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
    putAccount(state, account);
}

// Prepares a row for sending out: the ticket reference and offer digest stay on the server. A
// pending row also gets the account's uid and user name, and shows its requestId only for pairing
// version 2, the one findRequest() accepts.
QJsonObject listed(const QJsonObject& account, const QJsonObject& row)
{
    QJsonObject out = row;
    out.remove(QStringLiteral("ticket"));
    out.remove(QStringLiteral("offerDigest"));
    if (row.value(QStringLiteral("status")).toString() == kPending) {
        if (row.value(QStringLiteral("pairingVersion")).toInt() != 2)
            out.remove(QStringLiteral("requestId"));
        out.insert(QStringLiteral("uid"), account.value(QStringLiteral("uid")));
        out.insert(QStringLiteral("username"), account.value(QStringLiteral("username")));
    }
    return out;
}

// ---- the caller

bool callerAccount(ServerState& state, const Session& session, QJsonObject* account, QJsonObject* refusal)
{
    // Reads the account afresh, so a device revoked since the session began is refused on its next
    // request. Only one of the two outputs is written: `account` on success, `refusal` otherwise.
    const QJsonObject acc = AccountState::account(state, session.uid);
    const QJsonArray devices = devicesOf(acc);
    const int index = findDevice(devices, session.deviceKey);
    // An unknown key leaves the status empty, which leads to "unauthorized" like a device still
    // pending.
    const QString status = index < 0 ? QString() : devices.at(index).toObject().value(QStringLiteral("status")).toString();
    if (status == kActive) {
        *account = acc;
        return true;
    }
    *refusal = Reply::error(status == kRevoked ? QStringLiteral("device_revoked") : QStringLiteral("unauthorized"));
    return false;
}

// ---- sessions

void endSessions(ServerState& state, const QString& uid, const QString& key, const QString& code,
                 const QString& exceptTokenHash)
{
    for (const std::shared_ptr<Session>& s : state.sessions()) {
        // An empty `key` means all devices of the account, and the session with `exceptTokenHash`
        // is spared. One already marked keeps its first code, so a later call does not replace the
        // reason.
        if (s->uid != uid || (!key.isEmpty() && s->deviceKey != key) || s->tokenHash == exceptTokenHash
            || s->extra.contains(QStringLiteral("ended")))
            continue;
        // The session is marked, not removed, so the code remains there to be read; dropSessions()
        // ends sessions without leaving one.
        s->extra.insert(QStringLiteral("ended"), code);
        state.markChanged();
    }
}

void dropSessions(ServerState& state, const QString& uid)
{
    state.endSessions([&uid](const Session& s) { return s.uid == uid; });
}

// ---- tickets

QString issueTicket(ServerState& state, const QString& uid)
{
    purgeTickets(state);
    const QString ticket = randomHex(32);
    // Only the hash is stored, so the ticket itself exists nowhere in the state and is known just
    // to whoever receives the return value.
    state.section(kTickets).insert(ServerState::tokenHash(ticket),
                                   QJsonObject{{QStringLiteral("uid"), uid},
                                               {QStringLiteral("stage"), QStringLiteral("login")},
                                               {QStringLiteral("expires"), state.nowSeconds() + kTicketSeconds}});
    state.markChanged();
    return ticket;
}

// Looks up a ticket by its text and returns an empty object if it is unknown, expired or not a
// string. `hash` is filled as soon as there is text to hash, even when no ticket is found, so only
// the returned object tells success.
QJsonObject ticket(ServerState& state, const QJsonValue& text, QString* hash)
{
    if (!text.isString() || text.toString().isEmpty())
        return {};
    *hash = ServerState::tokenHash(text.toString());
    const QJsonObject t = state.section(kTickets).value(*hash).toObject();
    if (t.isEmpty() || t.value(QStringLiteral("expires")).toInteger() <= state.nowSeconds())
        return {};
    return t;
}

// Stores a changed copy back under its hash. The expiry is whatever the copy holds, so saving does
// not extend it.
void putTicket(ServerState& state, const QString& hash, const QJsonObject& ticket)
{
    state.section(kTickets).insert(hash, ticket);
    state.markChanged();
}

void dropTicket(ServerState& state, const QString& hash)
{
    if (state.section(kTickets).contains(hash)) {
        state.section(kTickets).remove(hash);
        state.markChanged();
    }
}

// An empty `stage` drops all tickets of the uid; "login" drops only those at the stage
// issueTicket() gives them.
void dropTickets(ServerState& state, const QString& uid, const QString& stage)
{
    QJsonObject& tickets = state.section(kTickets);
    for (auto it = tickets.begin(); it != tickets.end();) {
        const QJsonObject t = it.value().toObject();
        if (t.value(QStringLiteral("uid")).toString() == uid
            && (stage.isEmpty() || t.value(QStringLiteral("stage")).toString() == stage)) {
            it = tickets.erase(it);
            state.markChanged();
        } else {
            ++it;
        }
    }
}

// ---- device proof

QJsonObject challenge(ServerState& state, const QString& ticketHash, QJsonObject& ticket, const QByteArray& deviceKey)
{
    // crypto_scalarmult reads this fixed number of bytes through a bare pointer, so a shorter key
    // must not get there.
    if (deviceKey.size() != crypto_scalarmult_BYTES)
        return {};
    unsigned char ephemeralPublic[crypto_box_PUBLICKEYBYTES];
    unsigned char ephemeralSecret[crypto_box_SECRETKEYBYTES];
    unsigned char shared[crypto_scalarmult_BYTES];
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_box_keypair(ephemeralPublic, ephemeralSecret);
    // Fails for keys that would lead to an all-zero shared secret, which anyone could compute.
    const bool usable = crypto_scalarmult(shared, ephemeralSecret,
                                          reinterpret_cast<const unsigned char*>(deviceKey.constData())) == 0;
    sodium_memzero(ephemeralSecret, sizeof ephemeralSecret);
    if (!usable) {
        sodium_memzero(shared, sizeof shared);
        return {};
    }
    // The server never keeps the ephemeral secret: only the digest of the one proof it accepts.
    const QString text = randomHex(32);
    // The MAC covers the 64 hex characters as text, not the 32 bytes they stand for, and the
    // device has to do the same. It gets the same shared secret from its own secret key and the
    // ephemeral public key.
    const QByteArray bytes = text.toUtf8();
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(bytes.constData()), quint64(bytes.size()), shared);
    sodium_memzero(shared, sizeof shared);
    const QString expected = sha256Hex(QByteArray(reinterpret_cast<const char*>(mac), sizeof mac));
    sodium_memzero(mac, sizeof mac);

    // Replaces any challenge still open on the ticket, so only the latest can be answered. The key
    // is kept with it, because checkProof() reports the device from here.
    ticket.insert(QStringLiteral("challenge"), QJsonObject{{QStringLiteral("key"), QString::fromLatin1(deviceKey.toBase64())},
                                                           {QStringLiteral("text"), text},
                                                           {QStringLiteral("proof"), expected}});
    putTicket(state, ticketHash, ticket);
    return {{QStringLiteral("ephemeral"),
             QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(ephemeralPublic), sizeof ephemeralPublic).toBase64())},
            {QStringLiteral("challenge"), text}};
}

// Checks the answer to the open challenge and names the device that gave it. The key comes from
// the stored challenge and not from the request, so a caller cannot claim another one. After a
// false result a new challenge is needed, and `deviceKey` is left as it was.
bool checkProof(ServerState& state, const QString& ticketHash, QJsonObject& ticket, const QJsonValue& challenge,
                const QJsonValue& proof, QString* deviceKey)
{
    // Taken out and saved before any comparison, so that each early return below has already used
    // the challenge up.
    const QJsonObject outstanding = ticket.take(QStringLiteral("challenge")).toObject();
    putTicket(state, ticketHash, ticket); // one proof per challenge, right or wrong
    if (outstanding.isEmpty() || !challenge.isString()
        || challenge.toString() != outstanding.value(QStringLiteral("text")).toString())
        return false;
    const QByteArray mac = decodeKey(proof, crypto_auth_hmacsha256_BYTES);
    // The proof is hashed first, because only the digest of the expected one was kept.
    if (mac.isEmpty() || !sameDigest(sha256Hex(mac), outstanding.value(QStringLiteral("proof")).toString()))
        return false;
    *deviceKey = outstanding.value(QStringLiteral("key")).toString();
    return true;
}

// Reads an optional position from a request. A missing member means 0 and is accepted; null, a
// string, a negative number or a fraction is refused, and `out` is then 0 as well, so only the
// return value tells the two apart.
bool readCursor(const QJsonObject& request, const char* name, qint64* out)
{
    // Up to this limit a double holds each whole number exactly, so a cursor comes through JSON
    // unchanged.
    constexpr qint64 kMaxCursor = 9007199254740991;
    const QJsonValue value = request.value(QLatin1String(name));
    *out = 0;
    if (value.isUndefined())
        return true;
    // toInteger() gives 0 for a number with a fraction, so 1.5 is compared with 0 and refused.
    if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() > double(kMaxCursor)
        || value.toDouble() != double(value.toInteger()))
        return false;
    *out = value.toInteger();
    return true;
}

// Checks only that there is text within the size limit; the content is not looked at.
bool isBox(const QJsonValue& v)
{
    return v.isString() && !v.toString().isEmpty() && v.toString().size() <= kMaxBoxChars;
}

// Accepts an object keyed by the uids of caller and peer, where either may be absent but no third
// may appear. Each value is one box, or an object with one box per device key, at most
// kMaxActiveDevices of them. One bad entry refuses the whole object, and so does an empty object
// at either level.
bool validBoxes(const QJsonValue& value, const QString& caller, const QString& peer)
{
    const QJsonObject boxes = value.toObject();
    if (!value.isObject() || boxes.isEmpty())
        return false;
    for (auto it = boxes.begin(); it != boxes.end(); ++it) {
        if (it.key() != caller && it.key() != peer)
            return false;
        if (isBox(it.value()))
            continue;
        const QJsonObject perDevice = it.value().toObject();
        if (!it.value().isObject() || perDevice.isEmpty() || perDevice.size() > kMaxActiveDevices)
            return false;
        // The member names are device keys, so they must pass the same strict spelling check as
        // keys elsewhere.
        for (auto d = perDevice.begin(); d != perDevice.end(); ++d)
            if (decodeKey(QJsonValue(d.key())).isEmpty() || !isBox(d.value()))
                return false;
    }
    return true;
}

} // namespace AccountState
