/*
 * Keeps the push registration and notification settings of each account's devices. The state
 * section maps a uid to an object that holds one row per device key. The ops check the request,
 * build a row and store it through put, under the uid and device key of the caller's session.
 * registration reads a row back; forgetDevice removes one device's row and forget the whole
 * account's.
 */
#include "server/push.h"

#include "server/ops.h"
#include "server/wire.h"

#include <QJsonArray>

namespace {
const QString kSection = QStringLiteral("push");

const QJsonObject& section(ServerState& state)
{
    return state.section(kSection);
}

bool isStringList(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    const QJsonArray list = value.toArray();
    // A list of exactly kMaxMutedEntries still passes, and so does an empty one. Duplicates are
    // neither refused nor merged.
    if (list.size() > Push::kMaxMutedEntries)
        return false;
    for (const QJsonValue& entry : list) {
        if (!entry.isString() || entry.toString().isEmpty())
            return false;
    }
    return true;
}

// The settings members of a request, or {} when one is missing or malformed.
QJsonObject settingsOf(const QJsonObject& request)
{
    const QJsonValue enabled = request.value(QStringLiteral("enabled"));
    const QJsonValue dnd = request.value(QStringLiteral("dnd"));
    const QJsonValue mutedPrivate = request.value(QStringLiteral("mutedPrivate"));
    const QJsonValue mutedGroups = request.value(QStringLiteral("mutedGroups"));
    // All four members must come every time, so one setting cannot be sent alone. A good result
    // has four members, so an empty object can only mean a refusal.
    if (!enabled.isBool() || !dnd.isBool() || !isStringList(mutedPrivate) || !isStringList(mutedGroups))
        return {};
    return {{QStringLiteral("enabled"), enabled},
            {QStringLiteral("dnd"), dnd},
            {QStringLiteral("mutedPrivate"), mutedPrivate},
            {QStringLiteral("mutedGroups"), mutedGroups}};
}

void put(ServerState& state, const QString& uid, const QString& deviceKey, const QJsonObject& row)
{
    QJsonObject devices = section(state).value(uid).toObject();
    // An empty row means removal. When the last device goes, the uid's entry is dropped as well,
    // so no empty object stays behind in the section.
    if (row.isEmpty())
        devices.remove(deviceKey);
    else
        devices.insert(deviceKey, row);
    if (devices.isEmpty())
        state.drop(kSection, uid);
    else
        state.put(kSection, uid, devices);
}

QJsonObject pushRegister(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonObject row = settingsOf(request);
    const QString platform = request.value(QStringLiteral("platform")).toString();
    const QString provider = request.value(QStringLiteral("provider")).toString();
    const QString environment = request.value(QStringLiteral("environment")).toString();
    const QJsonValue token = request.value(QStringLiteral("pushToken"));
    // A missing or non-string member was read as an empty string and fails here. The two must
    // belong together: "android" with "apns" is refused although each is a known value.
    const bool pair = (platform == QLatin1String("ios") && provider == QLatin1String("apns"))
        || (platform == QLatin1String("android") && provider == QLatin1String("fcm"));
    const bool known = environment == QLatin1String("sandbox") || environment == QLatin1String("production");
    if (row.isEmpty() || !pair || !known || !token.isString() || token.toString().isEmpty()
        || token.toString().size() > Push::kMaxTokenLength)
        return Reply::error(Wire::kInvalidInput);
    // The row started from the request's settings, not from the stored row, so registering
    // replaces all that was kept for this device.
    row.insert(QStringLiteral("platform"), platform);
    row.insert(QStringLiteral("provider"), provider);
    row.insert(QStringLiteral("pushToken"), token);
    row.insert(QStringLiteral("environment"), environment);
    row.insert(QStringLiteral("updated"), state.nowSeconds());
    put(state, caller.uid(), caller.deviceKey(), row);
    return Reply::ok();
}

QJsonObject pushSettings(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QJsonObject settings = settingsOf(request);
    if (settings.isEmpty())
        return Reply::error(Wire::kInvalidInput);
    // Settings without a token are kept too: the token may follow, and they say what it may push.
    QJsonObject row = Push::registration(state, caller.uid(), caller.deviceKey());
    // Laid over the stored row, so an earlier registration survives: a row with a pushToken and
    // dnd false, given dnd true, keeps its token and changes dnd.
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        row.insert(it.key(), it.value());
    row.insert(QStringLiteral("updated"), state.nowSeconds());
    put(state, caller.uid(), caller.deviceKey(), row);
    return Reply::ok();
}

QJsonObject pushUnregister(ServerState& state, Caller& caller, const QJsonObject&)
{
    // The settings go together with the token, and the answer is ok even when nothing was
    // registered.
    Push::forgetDevice(state, caller.uid(), caller.deviceKey());
    return Reply::ok();
}
}

namespace Push {
QJsonObject registration(ServerState& state, const QString& uid, const QString& deviceKey)
{
    // An unknown uid or device key falls through the chain as an empty object.
    return section(state).value(uid).toObject().value(deviceKey).toObject();
}

void forgetDevice(ServerState& state, const QString& uid, const QString& deviceKey)
{
    // Tested first, so that a device without a row causes no write.
    if (!registration(state, uid, deviceKey).isEmpty())
        put(state, uid, deviceKey, {});
}

void forget(ServerState& state, const QString& uid)
{
    state.drop(kSection, uid);
}
}

void registerPushOps(OpTable& table)
{
    // All three take a Caller, so a device reaches only its own row.
    table.add(QStringLiteral("push_register"), pushRegister);
    table.add(QStringLiteral("push_settings"), pushSettings);
    table.add(QStringLiteral("push_unregister"), pushUnregister);
}
