#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class ServerState;

// Reading request members and writing the answers every op shares.
namespace Wire {

// Codes more than one op answers with (PROTOCOL.md, "Errors").
inline const QString kInvalidInput = QStringLiteral("invalid_input");
inline const QString kNotFound = QStringLiteral("not_found");
inline const QString kUnauthorized = QStringLiteral("unauthorized");
inline const QString kForbidden = QStringLiteral("forbidden");
inline const QString kBlocked = QStringLiteral("blocked");
inline const QString kNotFriends = QStringLiteral("not_friends");
inline const QString kNoRequest = QStringLiteral("no_request");
inline const QString kInvalidTicket = QStringLiteral("invalid_ticket");
inline const QString kInvalidPairing = QStringLiteral("invalid_pairing");
inline const QString kServerError = QStringLiteral("server_error");
inline const QString kNotMember = QStringLiteral("not_member");
inline const QString kStaleEpoch = QStringLiteral("stale_epoch");
inline const QString kFilesDisabled = QStringLiteral("files_disabled");
inline const QString kRateLimited = QStringLiteral("rate_limited");
inline const QString kAlreadyMember = QStringLiteral("already_member");
inline const QString kAlreadyFriends = QStringLiteral("already_friends");
inline const QString kAlreadyPending = QStringLiteral("already_pending");
inline const QString kInvalidCredentials = QStringLiteral("invalid_credentials");
inline const QString kInvalidProof = QStringLiteral("invalid_proof");
inline const QString kDeviceRevoked = QStringLiteral("device_revoked");
inline const QString kUnknownOperation = QStringLiteral("unknown_operation");

inline constexpr int kMaxIdChars = 64; // a message or request id as the client makes it

// Text request members, empty when absent or not text.
inline QString text(const QJsonObject& request, const char* name)
{
    return request.value(QLatin1String(name)).toString();
}

// A non-empty id of at most kMaxIdChars characters.
inline bool isId(const QJsonValue& v)
{
    return v.isString() && !v.toString().isEmpty() && v.toString().size() <= kMaxIdChars;
}

// A paging cursor member: absent is 0; otherwise a whole number from 0 to 2^53 - 1, what a JSON
// number holds exactly. False for anything else.
bool readCursor(const QJsonObject& request, const char* name, qint64* out);

// The bytes of a key in the one text the standard Base64 encoder writes for them (padded), and
// exactly `size` bytes long; empty otherwise.
QByteArray decodeKey(const QJsonValue& text, int size = 32);

// Exactly 12 decimal digits, the first not 0.
bool isUid(const QString& text);
// Text of exactly `digits` lowercase hexadecimal digits: blob and relay ids (32), SHA-256 (64).
bool isLowerHex(const QJsonValue& value, int digits);
// A whole JSON number in [low, high], else -1.
qint64 wholeIn(const QJsonValue& value, qint64 low, qint64 high);

QString randomHex(int bytes);
QString sha256Hex(const QByteArray& bytes);
// Equal texts, compared in time that does not depend on where they differ.
bool sameDigest(const QString& a, const QString& b);

// What one page of any paged op may hold: `items` items, and items of at most `bytes` of compact
// JSON together, so that a reply line stays well inside the 2 MiB a client reads however large
// the items are (envelopes with boxes for many devices). Per server; tests make pages small.
struct PageLimits {
    int items = 2000;
    qsizetype bytes = 1024 * 1024;
};
PageLimits& pageLimits(ServerState& state);

// The compact JSON line of `object` with the text member `member` set to `text`, newline included:
// byte for byte what QJsonDocument writes for the object holding that text, without the text
// passing through a QString (the client builds its chunk requests the same way).
QByteArray lineWithText(const QJsonObject& object, const QString& member, const QByteArray& text);

// Bytes of the compact JSON of value, or a little more (numbers count as their longest form).
qsizetype jsonBytes(const QJsonValue& value);

// One page of a paged list: items go in until the item cap or until the next would overrun the
// byte budget; a first item always goes, however large. The item that did not fit sets `more`;
// the caller stops there and the client asks again from its cursor.
class Page {
public:
    // Several pages of one reply may share a budget.
    struct Budget {
        qsizetype left = 0;
        bool used = false;
    };
    static Budget budget(ServerState& state) { return {pageLimits(state).bytes}; }

    explicit Page(ServerState& state, Budget* shared = nullptr)
        : m_limit(pageLimits(state).items), m_own(budget(state)), m_budget(shared ? shared : &m_own)
    {
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // False when the page is full; the item is then not taken.
    bool add(const QJsonValue& item);
    const QJsonArray& items() const { return m_items; }
    bool more() const { return m_more; }

private:
    QJsonArray m_items;
    int m_limit;
    Budget m_own;
    Budget* m_budget;
    bool m_more = false;
};

} // namespace Wire
