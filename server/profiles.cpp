#include "server/accountrecords.h"
#include "server/contacts.h"
#include "server/ops.h"
#include "server/presence.h"
#include "server/wire.h"

#include <QRegularExpression>

using namespace Wire;

// Profiles live in the account record, beside what contact rows and group member records already
// read from it ("nickname", "publicUid", "avatarHash"), so a change shows everywhere at once.

namespace {

struct TextField {
    const char* name;
    int maxChars;
};
// The profile dialog's limits.
constexpr TextField kTexts[] = {{"nickname", 64}, {"signature", 240}, {"status", 64}};
// Switches and their value for an account that never set them ("lookup" reads "discoverable" so).
constexpr std::pair<const char*, bool> kSwitches[] = {
    {"showOnline", true}, {"showLastSeen", true}, {"discoverable", true}, {"allowStrangers", true}};

bool isHash(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return text.isEmpty() || hex.match(text).hasMatch();
}

bool flag(const QJsonObject& account, const char* name, bool fallback)
{
    const QJsonValue v = account.value(QLatin1String(name));
    return v.isBool() ? v.toBool() : fallback;
}

// The account `identity` names for `caller`: a uid (bare or "uid:") or a public uid always, a user
// name (bare or "username:") only when the account is discoverable, a friend or the caller.
QJsonObject resolve(ServerState& state, const QString& caller, const QString& identity)
{
    QString uid = AccountRecords::lookup(state, identity);
    const bool byName = identity.startsWith(QLatin1String("username:"))
                        || (!identity.startsWith(QLatin1String("uid:")) && !isUid(identity));
    if (uid.isEmpty() && !identity.isEmpty()) {
        for (const QString& other : AccountRecords::uids(state))
            if (AccountRecords::find(state, other).value(QStringLiteral("publicUid")) == QJsonValue(identity))
                return AccountRecords::find(state, other);
        return {};
    }
    const QJsonObject account = AccountRecords::find(state, uid);
    if (byName && uid != caller && !Contacts::areFriends(state, caller, uid) && !flag(account, "discoverable", true))
        return {};
    return account;
}

// What `caller` sees of `account`. Presence only for the account itself and its friends, and
// only as the account's switches allow.
QJsonObject shown(ServerState& state, const QString& caller, const QJsonObject& account)
{
    const QString uid = account.value(QStringLiteral("uid")).toString();
    QJsonObject profile = Contacts::profile(account);
    for (const char* unshown : {"key", "devices", "recoveryKey"})
        profile.remove(QLatin1String(unshown));
    for (const TextField& field : kTexts)
        profile.insert(QLatin1String(field.name), account.value(QLatin1String(field.name)).toString());
    for (const auto& [name, fallback] : kSwitches)
        profile.insert(QLatin1String(name), flag(account, name, fallback));
    if (uid != caller && !Contacts::areFriends(state, caller, uid))
        return profile;
    if (flag(account, "showOnline", true))
        profile.insert(QStringLiteral("online"), Presence::online(state, uid));
    const qint64 lastSeen = Presence::lastSeen(state, uid);
    if (flag(account, "showLastSeen", true) && lastSeen > 0)
        profile.insert(QStringLiteral("lastSeen"), lastSeen);
    return profile;
}

QJsonObject profileGet(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QJsonValue identity = request.value(QStringLiteral("identity"));
    if (!identity.isString())
        return Reply::error(kInvalidInput);
    const QJsonObject account = resolve(state, caller.uid(), identity.toString());
    if (account.isEmpty())
        return Reply::error(kNotFound);
    return Reply::ok(shown(state, caller.uid(), account));
}

// Checks every member before changing any: a refused update leaves the profile as it was.
QJsonObject profileSet(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QJsonValue fieldsValue = request.value(QStringLiteral("fields"));
    if (!fieldsValue.isObject())
        return Reply::error(kInvalidInput);
    const QJsonObject fields = fieldsValue.toObject();
    QJsonObject account = caller.account;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QString name = it.key();
        const QJsonValue value = it.value();
        bool known = false, valid = false;
        for (const TextField& field : kTexts)
            if (name == QLatin1String(field.name)) {
                known = true;
                valid = value.isString() && value.toString().size() <= field.maxChars;
            }
        for (const auto& [switchName, fallback] : kSwitches)
            if (name == QLatin1String(switchName)) {
                known = true;
                valid = value.isBool();
            }
        if (name == QLatin1String("avatarHash")) {
            known = true;
            valid = value.isString() && isHash(value.toString());
        }
        if (!known || !valid)
            return Reply::error(kInvalidInput);
        account.insert(name, value);
    }
    if (account != caller.account) {
        AccountRecords::put(state, account);
        caller.account = account;
    }
    return Reply::ok(shown(state, caller.uid(), account));
}

}

void registerProfileOps(OpTable& table)
{
    table.add(QStringLiteral("profile_get"), profileGet);
    table.add(QStringLiteral("profile_set"), profileSet);
}
