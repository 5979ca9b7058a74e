#pragma once

#include "server/session.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class StateStore;

// Everything the server knows, in memory, and what of it has changed since it was last saved.
// Sessions live only here (a restart ends them). Sections are saved key by key: an op changes a
// key with put() or drop(), and the server writes just those keys, in one transaction, before
// the reply goes out (server/statestore.h).
class ServerState {
public:
    ServerState();

    // ---- sessions
    // A new session for uid on the device with deviceKey; returns the token (64 hex digits),
    // which the server hands out once and never stores.
    QString createSession(const QString& uid, const QString& deviceKey, const QJsonObject& extra = {});
    // The live session a token names, or null. Shared so an op may end the session it runs in.
    std::shared_ptr<Session> findSession(const QString& token) const;
    void endSession(const QString& tokenHash);
    // Ends every session for which which() is true; returns how many ended.
    int endSessions(const std::function<bool(const Session&)>& which);
    QList<std::shared_ptr<Session>> sessions() const { return m_sessions.values(); }

    // ---- op data
    // A named, persisted JSON object per subsystem ("accounts", "messages", ...), owned by the
    // module of that subsystem. References stay valid while other sections are added.
    const QJsonObject& section(const QString& name) const;
    // Sets or removes one key of a section; only changed keys are written when the state is saved.
    void put(const QString& section, const QString& key, const QJsonValue& value);
    void drop(const QString& section, const QString& key);
    // Imports only: every key of an older state's object into section.
    void putAll(const QString& section, const QJsonObject& rows);
    // The next value of a persisted counter, starting at 1 (message sequence numbers and the like).
    qint64 next(const QString& counter);
    qint64 counter(const QString& name) const { return m_counters.value(name); }
    // Imports only: a counter carried over from an older form of the state.
    void setCounter(const QString& name, qint64 value);

    // Stored file bytes under a key: held on disk only, read back when asked for.
    void putBytes(const QString& key, const QByteArray& bytes);
    void dropBytes(const QString& key);
    QByteArray bytes(const QString& key) const;

    // What a section's module derives from its section to answer quickly (an index), made on
    // first use and dropped whenever the state is loaded anew.
    template <class T>
    T& derived(const QString& name)
    {
        std::shared_ptr<void>& slot = m_derived[name];
        if (!slot)
            slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

    // ---- the reply being made: one large text member (a chunk's Base64) that an op hands over as
    // bytes, which the reply line then carries as they are instead of through a QString.
    void setReplyText(const QString& member, QByteArray text)
    {
        m_replyMember = member;
        m_replyText = std::move(text);
    }
    std::pair<QString, QByteArray> takeReplyText()
    {
        return {std::exchange(m_replyMember, QString()), std::exchange(m_replyText, QByteArray())};
    }

    // ---- time: tests point this at their settable clock
    qint64 nowMs() const;
    qint64 nowSeconds() const { return nowMs() / 1000; }
    void setClock(std::function<qint64()> msSinceEpoch) { m_clock = std::move(msSinceEpoch); }

    // ---- persistence
    // Reads every section and counter from the store, which from then on receives the changes.
    bool load(StateStore* store, QString* error);
    // Writes what changed in one transaction; on failure nothing is written and the changes stay
    // pending. Without a store there is nowhere to write and nothing fails.
    bool save(QString* error);
    bool hasUnsaved() const;
    // Every section and counter as one JSON object {"counters", "sections"}, the unsaved stored
    // bytes in Base64 beside them ("bytes"): tests search it for what must never be kept.
    QJsonObject toJson() const;
    // Grows with every change: a request changed the state when it differs after the request.
    quint64 changes() const { return m_changes; }

    // Marks where a request starts: from here on every key's first change keeps the value it
    // replaced, so that restore() can put the state back as it was at this point, should the
    // change fail to save. What is kept is the few keys changed, never a copy of the state.
    struct Checkpoint {
        QHash<QString, std::shared_ptr<Session>> sessions;
        QHash<QString, qint64> counters;
        QHash<QString, QSet<QString>> dirtyKeys;
        QSet<QString> dirtyCounters;
        QHash<QString, std::optional<QByteArray>> pendingBytes;
    };
    Checkpoint checkpoint();
    void restore(Checkpoint saved);

    static QString tokenHash(const QString& token);
    // A key that sorts like the number it holds, for sections kept in sequence order.
    static QString orderedKey(qint64 n) { return QStringLiteral("%1").arg(n, 16, 10, QLatin1Char('0')); }

private:
    void keepForUndo(QJsonObject& data, const QString& section, const QString& key);

    QString m_replyMember;
    QByteArray m_replyText;
    QHash<QString, std::shared_ptr<Session>> m_sessions; // by token hash
    std::map<QString, QJsonObject> m_sections;
    std::map<QString, std::shared_ptr<void>> m_derived;
    QHash<QString, qint64> m_counters;
    QHash<QString, QSet<QString>> m_dirtyKeys;               // section -> keys changed since the last save
    QSet<QString> m_dirtyCounters;
    QHash<QString, std::optional<QByteArray>> m_pendingBytes; // unsaved bytes; nullopt: to be removed
    // Since the last checkpoint: section -> key -> the value before its first change (nullopt:
    // there was none).
    QHash<QString, QHash<QString, std::optional<QJsonValue>>> m_undo;
    std::function<qint64()> m_clock;
    StateStore* m_store = nullptr;
    quint64 m_changes = 0;
};
