/*
 * Keeps account rows and the user-name index in the server state and translates login identities
 * into uids. The two sections must agree: add() and remove() change both, while put() rewrites
 * only the row. Rows are handed out as copies, so a change lasts only once it goes back through
 * put(). find() also cleans up as it reads, which means a lookup can write to the state.
 */
#include "server/accountrecords.h"

#include "server/devicerows.h"
#include "server/wire.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <sodium.h>

namespace AccountRecords {
namespace {
const QString kAccounts = QStringLiteral("accounts");
const QString kUsernames = QStringLiteral("usernames");

bool asciiDigits(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}
}

QString serverId(ServerState& state)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    QString id = state.section(QStringLiteral("server")).value(QStringLiteral("instanceId")).toString();
    // A missing or malformed id is replaced and stored at once, so later calls return the same
    // one.
    if (!form.match(id).hasMatch()) {
        id = Wire::randomHex(16);
        state.put(QStringLiteral("server"), QStringLiteral("instanceId"), id);
    }
    return id;
}

QJsonObject find(ServerState& state, const QString& uid)
{
    if (uid.isEmpty())
        return {};
    QJsonObject acc = state.section(kAccounts).value(uid).toObject();
    if (acc.isEmpty())
        return {};
    // Requests that ran out leave the list; their tickets ran out with them.
    const qint64 now = state.nowSeconds();
    QJsonArray devices = DeviceRows::of(acc);
    bool dropped = false;
    // Backwards, so that removing a row does not shift those still to be looked at.
    for (qsizetype i = devices.size() - 1; i >= 0; --i) {
        const QJsonObject row = devices.at(i).toObject();
        // A request ends in the very second it expires: one with expires 1000 is gone at 1000. A
        // pending row without the field reads as 0 and goes too.
        if (row.value(QStringLiteral("status")).toString() == DeviceRows::kPending
            && row.value(QStringLiteral("expires")).toInteger() <= now) {
            devices.removeAt(i);
            dropped = true;
        }
    }
    // Written back only after a change, so an ordinary lookup leaves the stored state alone.
    if (dropped) {
        acc.insert(QStringLiteral("devices"), devices);
        put(state, acc);
    }
    return acc;
}

bool exists(ServerState& state, const QString& uid)
{
    return !uid.isEmpty() && state.section(kAccounts).contains(uid);
}

bool add(ServerState& state, const QJsonObject& account)
{
    const QString uid = account.value(QStringLiteral("uid")).toString();
    const QString name = account.value(QStringLiteral("username")).toString();
    // Both checks come before the first write, so a refusal leaves neither a row without a name
    // nor a name without a row.
    if (uid.isEmpty() || exists(state, uid) || state.section(kUsernames).contains(name))
        return false;
    state.put(kAccounts, uid, account);
    state.put(kUsernames, name, uid);
    return true;
}

void put(ServerState& state, const QJsonObject& account)
{
    state.put(kAccounts, account.value(QStringLiteral("uid")).toString(), account);
}

void remove(ServerState& state, const QString& uid)
{
    // The row is read before it is dropped, because it alone tells which user name belongs to the
    // uid.
    const QJsonObject acc = state.section(kAccounts).value(uid).toObject();
    state.drop(kAccounts, uid);
    const QString name = acc.value(QStringLiteral("username")).toString();
    // The name goes only while it still points to this uid; an entry that names another account
    // stays.
    if (state.section(kUsernames).value(name).toString() == uid)
        state.drop(kUsernames, name);
}

QStringList uids(ServerState& state)
{
    return state.section(kAccounts).keys();
}

// A prefix decides how the rest is read: "username:123" looks for the name 123, while a bare "123"
// is taken as a uid. The result must also have the form of a uid and an existing account, so the
// index alone is not enough.
QString lookup(ServerState& state, const QString& identity)
{
    QString uid;
    if (identity.startsWith(QLatin1String("username:")))
        uid = state.section(kUsernames).value(identity.mid(9)).toString();
    else if (identity.startsWith(u'@'))
        uid = state.section(kUsernames).value(identity.mid(1)).toString();
    else if (identity.startsWith(QLatin1String("uid:")))
        uid = identity.mid(4);
    else if (asciiDigits(identity))
        uid = identity;
    else
        uid = state.section(kUsernames).value(identity).toString();
    return Wire::isUid(uid) && exists(state, uid) ? uid : QString();
}

QString newUid(ServerState& state)
{
    // Uniform over [100000000000, 999999999999]: reject the top of the 64-bit range that would
    // favour small remainders.
    constexpr quint64 span = 900000000000ULL;
    // This is 20496382 whole spans, 18446743800000000000, so each remainder can come from equally
    // many values of r.
    constexpr quint64 limit = (~0ULL / span) * span;
    for (;;) {
        quint64 r = 0;
        randombytes_buf(&r, sizeof r);
        if (r >= limit)
            continue;
        const QString uid = QString::number(100000000000ULL + r % span);
        if (!exists(state, uid))
            return uid;
    }
}

QString usernameProblem(ServerState& state, const QString& username)
{
    const QString invalid = QStringLiteral("invalid_username");
    // size() counts UTF-16 units, so a character outside the basic plane uses two of the 64.
    if (username.isEmpty() || username.size() > 64 || username.trimmed() != username)
        return invalid;
    for (const QChar c : username) {
        const QChar::Category cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph)
            return invalid;
    }
    // A bare login identity of digits is a uid, and the three prefixes pick the kind of lookup:
    // no user name may be read as anything but itself.
    if (asciiDigits(username) || username.startsWith(QLatin1String("uid:"))
        || username.startsWith(QLatin1String("username:")) || username.startsWith(u'@'))
        return invalid;
    if (state.section(kUsernames).contains(username))
        return QStringLiteral("username_taken");
    return {};
}

} // namespace AccountRecords
