#include "server/state.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>

#include <sodium.h>

namespace {
constexpr int kFormat = 1;
}

ServerState::ServerState()
{
    if (sodium_init() < 0)
        qFatal("libsodium failed to initialise");
}

QString ServerState::tokenHash(const QString& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString ServerState::createSession(const QString& uid, const QString& deviceKey, const QJsonObject& extra)
{
    QByteArray raw(32, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    const QString token = QString::fromLatin1(raw.toHex());
    sodium_memzero(raw.data(), size_t(raw.size()));

    auto session = std::make_shared<Session>();
    session->tokenHash = tokenHash(token);
    session->uid = uid;
    session->deviceKey = deviceKey;
    session->createdMs = nowMs();
    session->extra = extra;
    m_sessions.insert(session->tokenHash, session);
    markChanged();
    return token;
}

std::shared_ptr<Session> ServerState::findSession(const QString& token) const
{
    if (token.isEmpty())
        return {};
    return m_sessions.value(tokenHash(token));
}

void ServerState::endSession(const QString& tokenHash)
{
    if (m_sessions.remove(tokenHash))
        markChanged();
}

int ServerState::endSessions(const std::function<bool(const Session&)>& which)
{
    int ended = 0;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (which(*it.value())) {
            it = m_sessions.erase(it);
            ++ended;
        } else {
            ++it;
        }
    }
    if (ended)
        markChanged();
    return ended;
}

qint64 ServerState::next(const QString& counter)
{
    markChanged();
    return ++m_counters[counter];
}

qint64 ServerState::nowMs() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void ServerState::restore(Checkpoint saved)
{
    m_sessions = std::move(saved.sessions);
    m_sections = std::move(saved.sections);
    m_counters = std::move(saved.counters);
    m_dirty = saved.dirty;
    ++m_changes;
}

QJsonObject ServerState::toJson() const
{
    QJsonArray sessions;
    for (const auto& s : m_sessions)
        sessions.append(QJsonObject{{QStringLiteral("tokenHash"), s->tokenHash},
                                    {QStringLiteral("uid"), s->uid},
                                    {QStringLiteral("deviceKey"), s->deviceKey},
                                    {QStringLiteral("created"), double(s->createdMs)},
                                    {QStringLiteral("extra"), s->extra}});
    QJsonObject counters;
    for (auto it = m_counters.cbegin(); it != m_counters.cend(); ++it)
        counters.insert(it.key(), double(it.value()));
    QJsonObject sections;
    for (const auto& [name, data] : m_sections)
        sections.insert(name, data);
    return {{QStringLiteral("format"), kFormat},
            {QStringLiteral("sessions"), sessions},
            {QStringLiteral("counters"), counters},
            {QStringLiteral("sections"), sections}};
}

bool ServerState::fromJson(const QJsonObject& json, QString* error)
{
    if (json.value(QStringLiteral("format")).toInt() != kFormat) {
        *error = QStringLiteral("unknown state format");
        return false;
    }
    QHash<QString, std::shared_ptr<Session>> sessions;
    for (const QJsonValue& v : json.value(QStringLiteral("sessions")).toArray()) {
        const QJsonObject o = v.toObject();
        auto s = std::make_shared<Session>();
        s->tokenHash = o.value(QStringLiteral("tokenHash")).toString();
        s->uid = o.value(QStringLiteral("uid")).toString();
        s->deviceKey = o.value(QStringLiteral("deviceKey")).toString();
        s->createdMs = qint64(o.value(QStringLiteral("created")).toDouble());
        s->extra = o.value(QStringLiteral("extra")).toObject();
        if (s->tokenHash.isEmpty() || s->uid.isEmpty()) {
            *error = QStringLiteral("a saved session has no token or uid");
            return false;
        }
        sessions.insert(s->tokenHash, s);
    }
    QHash<QString, qint64> counters;
    const QJsonObject savedCounters = json.value(QStringLiteral("counters")).toObject();
    for (auto it = savedCounters.begin(); it != savedCounters.end(); ++it)
        counters.insert(it.key(), qint64(it.value().toDouble()));
    std::map<QString, QJsonObject> sections;
    const QJsonObject savedSections = json.value(QStringLiteral("sections")).toObject();
    for (auto it = savedSections.begin(); it != savedSections.end(); ++it)
        sections[it.key()] = it.value().toObject();

    m_sessions = std::move(sessions);
    m_counters = std::move(counters);
    m_sections = std::move(sections);
    m_derived.clear();
    m_dirty = false;
    return true;
}
