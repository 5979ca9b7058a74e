/*
 * Keeps the server's push registration and mute settings in line with what this device wants. The
 * setters record a wish or a preference in the session state and call updatePushSettings, which
 * compares it with what the server last confirmed and sends one request at a time. A success runs
 * the comparison again, so a change made meanwhile goes out next. A failure sets a retry time or,
 * for an unknown operation, stops push until the state is reset.
 */
#include "core/chatclient_p.h"
#include "core/clock.h"

#include <QJsonArray>

namespace {
// Above this many muted conversations of one kind the server is told to push nothing instead.
constexpr qsizetype kMutedListLimit = 1024;
// After a push error other than an unsupported op, the next try waits at least this long.
constexpr qint64 kPushRetrySeconds = 15;

bool acceptedRegistration(const QString& platform, const QString& provider, const QString& environment)
{
    // The provider has to fit the platform: "ios" with "fcm" is refused although both names are
    // known.
    const bool pair = (platform == QLatin1String("ios") && provider == QLatin1String("apns"))
        || (platform == QLatin1String("android") && provider == QLatin1String("fcm"));
    return pair && (environment == QLatin1String("sandbox") || environment == QLatin1String("production"));
}

bool isTrue(const QJsonObject& options, const char* key)
{
    // A missing key, the number 1 and the text "true" all count as false.
    const QJsonValue v = options.value(QLatin1String(key));
    return v.isBool() && v.toBool();
}
} // namespace

void ChatClient::registerPushToken(QString platform, QString provider, QString pushToken, QString environment)
{
    if (d->m_uid.isEmpty() || pushToken.isEmpty() || !acceptedRegistration(platform, provider, environment))
        return;
    d->m_wantedPush = QJsonObject{{QStringLiteral("platform"), platform},
                               {QStringLiteral("provider"), provider},
                               {QStringLiteral("pushToken"), pushToken},
                               {QStringLiteral("environment"), environment}};
    // The latest wish wins: registering cancels an unregistration that has not gone out yet, and
    // the reverse holds below.
    d->m_pushUnregister = false;
    updatePushSettings();
}

void ChatClient::unregisterPushToken()
{
    if (d->m_uid.isEmpty())
        return;
    d->m_wantedPush = QJsonObject();
    d->m_pushUnregister = true;
    updatePushSettings();
}

void ChatClient::updatePushSettings()
{
    if (d->m_uid.isEmpty() || d->m_pushRun.inFlight() || d->m_pushDisabled)
        return;
    if (d->m_wantedPush.isEmpty() && !d->m_pushUnregister)
        return;
    // No timer is started for the retry; it happens on the first call made once this time has
    // come.
    if (Clock::nowSeconds() < d->m_pushRetryAt)
        return;

    // QJsonObject iterates its keys in ascending order.
    QJsonArray mutedPrivate;
    QJsonArray mutedGroups;
    const QJsonObject options = d->m_store.value(QStringLiteral("options")).toObject();
    for (auto it = options.constBegin(); it != options.constEnd(); ++it) {
        const QJsonObject option = it.value().toObject();
        // Keys lose their two-character prefix, so "g:42" is sent as "42". A mentions-only group
        // goes to the server as muted.
        if (it.key().startsWith(QLatin1String("g:"))) {
            if (isTrue(option, "muted") || isTrue(option, "mentionsOnly"))
                mutedGroups.append(it.key().mid(2));
        } else if (isTrue(option, "muted")) {
            mutedPrivate.append(it.key().mid(2));
        }
    }
    // At 1025 entries both lists go out empty with enabled false, since a shortened list would let
    // muted conversations through. Exactly 1024 is still sent.
    const bool overflow = mutedPrivate.size() > kMutedListLimit || mutedGroups.size() > kMutedListLimit;
    const QJsonObject body{{QStringLiteral("enabled"), !overflow && notificationsEnabled()},
                           {QStringLiteral("dnd"), notificationsQuiet()},
                           {QStringLiteral("mutedPrivate"), overflow ? QJsonArray() : mutedPrivate},
                           {QStringLiteral("mutedGroups"), overflow ? QJsonArray() : mutedGroups}};

    QString op;
    // Unregistering comes first. If the wanted token is the confirmed one, only settings can
    // differ; otherwise push_register carries token and settings together.
    if (d->m_pushUnregister)
        op = QStringLiteral("push_unregister");
    else if (d->m_wantedPush == d->m_registeredPush)
        op = QStringLiteral("push_settings");
    else
        op = QStringLiteral("push_register");
    // Ends the chain after a success. The fixed key order above makes equal settings compare
    // equal.
    if (op == QLatin1String("push_settings") && body == d->m_sentPushSettings)
        return;

    QJsonObject request;
    if (op != QLatin1String("push_unregister"))
        request = body;
    if (op == QLatin1String("push_register")) {
        for (auto it = d->m_wantedPush.constBegin(); it != d->m_wantedPush.constEnd(); ++it)
            request.insert(it.key(), it.value());
    }
    request.insert(QStringLiteral("op"), op);

    d->m_pushRun.begin();
    // The wish may change while the request is under way, so the reply must confirm this copy and
    // not the member.
    const QJsonObject registration = d->m_wantedPush;
    rpc(
        request,
        [this, op, registration, body](const QJsonObject&) {
            d->m_pushRun.finish();
            if (op == QLatin1String("push_unregister")) {
                d->m_pushUnregister = false;
                d->m_registeredPush = QJsonObject();
                d->m_sentPushSettings = QJsonObject();
            } else {
                d->m_registeredPush = registration;
                d->m_sentPushSettings = body;
            }
            updatePushSettings();
        },
        [this](QString code) {
            d->m_pushRun.finish();
            if (code == QLatin1String("unknown_operation"))
                d->m_pushDisabled = true;
            else
                d->m_pushRetryAt = Clock::nowSeconds() + kPushRetrySeconds;
        });
}

bool ChatClient::notificationsEnabled() const
{
    const QJsonValue v = d->m_store.value(QStringLiteral("notificationsEnabled"));
    // Notifications are on until the store holds an explicit false.
    return v.isBool() ? v.toBool() : true;
}

bool ChatClient::notificationsQuiet() const
{
    const QJsonValue v = d->m_store.value(QStringLiteral("notificationsQuiet"));
    return v.isBool() ? v.toBool() : false;
}

void ChatClient::setNotificationPreferences(bool enabled, bool quiet)
{
    if (d->m_uid.isEmpty())
        return;
    QJsonObject store = d->m_store;
    store.insert(QStringLiteral("notificationsEnabled"), enabled);
    store.insert(QStringLiteral("notificationsQuiet"), quiet);
    if (commit(store))
        updatePushSettings();
}
