#include "core/chatclient.h"
#include "core/clock.h"

#include <QJsonArray>

namespace {
// Above this many muted conversations of one kind the server is told to push nothing instead.
constexpr qsizetype kMutedListLimit = 1024;
// After a push error other than an unsupported op, the next try waits at least this long.
constexpr qint64 kPushRetrySeconds = 15;

bool acceptedRegistration(const QString& platform, const QString& provider, const QString& environment)
{
    const bool pair = (platform == QLatin1String("ios") && provider == QLatin1String("apns"))
        || (platform == QLatin1String("android") && provider == QLatin1String("fcm"));
    return pair && (environment == QLatin1String("sandbox") || environment == QLatin1String("production"));
}

bool isTrue(const QJsonObject& options, const char* key)
{
    const QJsonValue v = options.value(QLatin1String(key));
    return v.isBool() && v.toBool();
}
} // namespace

void ChatClient::registerPushToken(QString platform, QString provider, QString pushToken, QString environment)
{
    if (m_uid.isEmpty() || pushToken.isEmpty() || !acceptedRegistration(platform, provider, environment))
        return;
    m_wantedPush = QJsonObject{{QStringLiteral("platform"), platform},
                               {QStringLiteral("provider"), provider},
                               {QStringLiteral("pushToken"), pushToken},
                               {QStringLiteral("environment"), environment}};
    m_pushUnregister = false;
    updatePushSettings();
}

void ChatClient::unregisterPushToken()
{
    if (m_uid.isEmpty())
        return;
    m_wantedPush = QJsonObject();
    m_pushUnregister = true;
    updatePushSettings();
}

void ChatClient::updatePushSettings()
{
    if (m_uid.isEmpty() || m_pushRun.inFlight() || m_pushDisabled)
        return;
    if (m_wantedPush.isEmpty() && !m_pushUnregister)
        return;
    if (Clock::nowSeconds() < m_pushRetryAt)
        return;

    // QJsonObject iterates its keys in ascending order.
    QJsonArray mutedPrivate;
    QJsonArray mutedGroups;
    const QJsonObject options = m_store.value(QStringLiteral("options")).toObject();
    for (auto it = options.constBegin(); it != options.constEnd(); ++it) {
        const QJsonObject option = it.value().toObject();
        if (it.key().startsWith(QLatin1String("g:"))) {
            if (isTrue(option, "muted") || isTrue(option, "mentionsOnly"))
                mutedGroups.append(it.key().mid(2));
        } else if (isTrue(option, "muted")) {
            mutedPrivate.append(it.key().mid(2));
        }
    }
    const bool overflow = mutedPrivate.size() > kMutedListLimit || mutedGroups.size() > kMutedListLimit;
    const QJsonObject body{{QStringLiteral("enabled"), !overflow && notificationsEnabled()},
                           {QStringLiteral("dnd"), notificationsQuiet()},
                           {QStringLiteral("mutedPrivate"), overflow ? QJsonArray() : mutedPrivate},
                           {QStringLiteral("mutedGroups"), overflow ? QJsonArray() : mutedGroups}};

    QString op;
    if (m_pushUnregister)
        op = QStringLiteral("push_unregister");
    else if (m_wantedPush == m_registeredPush)
        op = QStringLiteral("push_settings");
    else
        op = QStringLiteral("push_register");
    if (op == QLatin1String("push_settings") && body == m_sentPushSettings)
        return;

    QJsonObject request;
    if (op != QLatin1String("push_unregister"))
        request = body;
    if (op == QLatin1String("push_register")) {
        for (auto it = m_wantedPush.constBegin(); it != m_wantedPush.constEnd(); ++it)
            request.insert(it.key(), it.value());
    }
    request.insert(QStringLiteral("op"), op);

    m_pushRun.begin();
    const QJsonObject registration = m_wantedPush;
    rpc(
        request,
        [this, op, registration, body](const QJsonObject&) {
            m_pushRun.finish();
            if (op == QLatin1String("push_unregister")) {
                m_pushUnregister = false;
                m_registeredPush = QJsonObject();
                m_sentPushSettings = QJsonObject();
            } else {
                m_registeredPush = registration;
                m_sentPushSettings = body;
            }
            updatePushSettings();
        },
        [this](QString code) {
            m_pushRun.finish();
            if (code == QLatin1String("unknown_operation"))
                m_pushDisabled = true;
            else
                m_pushRetryAt = Clock::nowSeconds() + kPushRetrySeconds;
        });
}

bool ChatClient::notificationsEnabled() const
{
    const QJsonValue v = m_store.value(QStringLiteral("notificationsEnabled"));
    return v.isBool() ? v.toBool() : true;
}

bool ChatClient::notificationsQuiet() const
{
    const QJsonValue v = m_store.value(QStringLiteral("notificationsQuiet"));
    return v.isBool() ? v.toBool() : false;
}

void ChatClient::setNotificationPreferences(bool enabled, bool quiet)
{
    if (m_uid.isEmpty())
        return;
    QJsonObject store = m_store;
    store.insert(QStringLiteral("notificationsEnabled"), enabled);
    store.insert(QStringLiteral("notificationsQuiet"), quiet);
    if (commit(store))
        updatePushSettings();
}
