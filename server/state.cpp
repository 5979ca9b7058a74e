/*
 * Holds sessions, counters and JSON sections in memory and tracks how they differ from the store.
 * A change updates the value, marks its key or counter as dirty and raises m_changes; save() then
 * looks up the current value of what is marked, so several changes to one key cost one write.
 * Around a request the order is checkpoint(), the changes, save(), and restore() if the save
 * failed. Section values are undone from m_undo, the other containers from the copies in the
 * checkpoint.
 */
#include "server/state.h"

#include "server/statestore.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <sodium.h>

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
    // 32 random bytes become the 64 hex digits of the token. The map is keyed by the token's hash,
    // which is also what endSession() expects.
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
    m_sessions.remove(tokenHash);
}

int ServerState::endSessions(const std::function<bool(const Session&)>& which)
{
    int ended = 0;
    // erase() returns the next valid iterator, so the loop steps forward by hand only when it
    // keeps a session.
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (which(*it.value())) {
            it = m_sessions.erase(it);
            ++ended;
        } else {
            ++it;
        }
    }
    return ended;
}

qint64 ServerState::next(const QString& counter)
{
    m_dirtyCounters.insert(counter);
    ++m_changes;
    return ++m_counters[counter];
}

void ServerState::setCounter(const QString& name, qint64 value)
{
    m_counters.insert(name, value);
    m_dirtyCounters.insert(name);
    ++m_changes;
}

const QJsonObject& ServerState::section(const QString& name) const
{
    // A section that does not exist reads as this shared empty object, so a lookup creates nothing
    // and the returned reference outlives the call.
    static const QJsonObject none;
    const auto it = m_sections.find(name);
    return it == m_sections.end() ? none : it->second;
}

// Must run before data changes, since it reads the value about to be replaced. The first call for
// a key since the checkpoint wins: going from 1 to 2 to 3 keeps 1.
void ServerState::keepForUndo(QJsonObject& data, const QString& section, const QString& key)
{
    QHash<QString, std::optional<QJsonValue>>& kept = m_undo[section];
    if (kept.contains(key))
        return;
    const auto it = data.constFind(key);
    kept.insert(key, it == data.constEnd() ? std::nullopt : std::optional<QJsonValue>(it.value()));
}

void ServerState::put(const QString& section, const QString& key, const QJsonValue& value)
{
    QJsonObject& data = m_sections[section];
    keepForUndo(data, section, key);
    data.insert(key, value);
    m_dirtyKeys[section].insert(key);
    ++m_changes;
}

void ServerState::drop(const QString& section, const QString& key)
{
    const auto it = m_sections.find(section);
    // Dropping an absent key leaves no trace: no dirty mark, no undo entry and no step of
    // m_changes.
    if (it == m_sections.end() || !it->second.contains(key))
        return;
    keepForUndo(it->second, section, key);
    it->second.remove(key);
    m_dirtyKeys[section].insert(key);
    ++m_changes;
}

void ServerState::putAll(const QString& section, const QJsonObject& rows)
{
    for (auto it = rows.begin(); it != rows.end(); ++it)
        put(section, it.key(), it.value());
}

void ServerState::putBytes(const QString& key, const QByteArray& bytes)
{
    m_pendingBytes.insert(key, bytes);
    ++m_changes;
}

void ServerState::dropBytes(const QString& key)
{
    // With a store, the null entry hides the saved row from bytes() at once and tells save() to
    // delete it. Without one, the pending map is the one place the bytes can be.
    if (m_store)
        m_pendingBytes.insert(key, std::nullopt);
    else
        m_pendingBytes.remove(key);
    ++m_changes;
}

QByteArray ServerState::bytes(const QString& key) const
{
    // Pending entries win over the store, so a caller sees its own unsaved change. Removed and
    // unknown keys both give an empty array.
    const auto it = m_pendingBytes.constFind(key);
    if (it != m_pendingBytes.cend())
        return it->value_or(QByteArray());
    return m_store ? m_store->bytes(key) : QByteArray();
}

qint64 ServerState::nowMs() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

bool ServerState::load(StateStore* store, QString* error)
{
    // Read into locals first, so a failed read leaves the present state and store as they were.
    std::map<QString, QJsonObject> sections;
    QHash<QString, qint64> counters;
    // Rows arrive in key order, so each insert lands at the end of its section.
    const auto entry = [&](const QString& section, const QString& key, const QJsonValue& value) {
        sections[section].insert(key, value);
    };
    if (!store->readAll(entry, &counters, error))
        return false;
    m_sections = std::move(sections);
    m_counters = std::move(counters);
    // The indexes were built from the old sections. References obtained earlier from derived() or
    // section() must not be used after this point; sessions are kept.
    m_derived.clear();
    m_dirtyKeys.clear();
    m_dirtyCounters.clear();
    m_pendingBytes.clear();
    m_undo.clear();
    m_store = store;
    ++m_changes;
    return true;
}

bool ServerState::hasUnsaved() const
{
    if (!m_store)
        return false;
    return !m_dirtyKeys.isEmpty() || !m_dirtyCounters.isEmpty() || !m_pendingBytes.isEmpty();
}

bool ServerState::save(QString* error)
{
    if (!m_store) {
        m_dirtyKeys.clear();
        m_dirtyCounters.clear();
        return true; // the pending bytes are all the bytes there are
    }
    if (!hasUnsaved())
        return true;
    if (!m_store->begin(error))
        return false;
    bool written = true;
    // A dirty key missing from its section means a removal. One that was put and dropped between
    // two saves also ends here, and deleting a row that was not there counts as success.
    for (auto s = m_dirtyKeys.cbegin(); written && s != m_dirtyKeys.cend(); ++s) {
        const QJsonObject& data = section(s.key());
        for (const QString& key : s.value()) {
            const auto it = data.constFind(key);
            written = it == data.constEnd() ? m_store->dropEntry(s.key(), key, error)
                                            : m_store->putEntry(s.key(), key, it.value(), error);
            if (!written)
                break;
        }
    }
    for (auto it = m_dirtyCounters.cbegin(); written && it != m_dirtyCounters.cend(); ++it)
        written = m_store->putCounter(*it, m_counters.value(*it), error);
    for (auto it = m_pendingBytes.cbegin(); written && it != m_pendingBytes.cend(); ++it)
        written = it.value() ? m_store->putBytes(it.key(), *it.value(), error) : m_store->dropBytes(it.key(), error);
    if (!written) {
        m_store->rollback();
        return false;
    }
    // A failed commit() rolls back by itself. The dirty sets are cleared only after success, so
    // the next save() tries the same changes again.
    if (!m_store->commit(error))
        return false;
    m_dirtyKeys.clear();
    m_dirtyCounters.clear();
    m_pendingBytes.clear();
    return true;
}

QJsonObject ServerState::toJson() const
{
    QJsonObject counters;
    for (auto it = m_counters.cbegin(); it != m_counters.cend(); ++it)
        counters.insert(it.key(), it.value());
    QJsonObject sections;
    for (const auto& [name, data] : m_sections)
        sections.insert(name, data);
    // Bytes already saved are not listed, and neither are keys marked for removal.
    QJsonObject bytes;
    for (auto it = m_pendingBytes.cbegin(); it != m_pendingBytes.cend(); ++it)
        if (it.value())
            bytes.insert(it.key(), QString::fromLatin1(it.value()->toBase64()));
    return {{QStringLiteral("counters"), counters}, {QStringLiteral("sections"), sections}, {QStringLiteral("bytes"), bytes}};
}

// One checkpoint counts at a time: clearing m_undo means an earlier one can no longer bring back
// section values. The copies are cheap because Qt containers share their data until one side
// changes.
ServerState::Checkpoint ServerState::checkpoint()
{
    m_undo.clear();
    return {m_sessions, m_counters, m_dirtyKeys, m_dirtyCounters, m_pendingBytes};
}

// For changes not yet saved. A key saved since the checkpoint would get its old value back here
// without a dirty mark, and memory and store would then differ.
void ServerState::restore(Checkpoint saved)
{
    for (auto s = m_undo.cbegin(); s != m_undo.cend(); ++s) {
        QJsonObject& data = m_sections[s.key()];
        for (auto k = s.value().cbegin(); k != s.value().cend(); ++k) {
            if (k.value())
                data.insert(k.key(), *k.value());
            else
                data.remove(k.key());
        }
    }
    m_undo.clear();
    m_sessions = std::move(saved.sessions);
    m_counters = std::move(saved.counters);
    m_dirtyKeys = std::move(saved.dirtyKeys);
    m_dirtyCounters = std::move(saved.dirtyCounters);
    m_pendingBytes = std::move(saved.pendingBytes);
    // The count goes up rather than back, so a restore also shows as a change to those who compare
    // changes().
    ++m_changes;
}
