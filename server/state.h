#pragma once

#include "server/session.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

// Everything the server knows, in memory. Ops edit it and call markChanged(); the server then
// writes it whole to its data folder (when it has one) before the reply goes out.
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
    // A named, persisted JSON object per subsystem ("accounts", "messages", ...). References stay
    // valid while other sections are added.
    QJsonObject& section(const QString& name) { return m_sections[name]; }
    // The next value of a persisted counter, starting at 1 (message sequence numbers and the like).
    qint64 next(const QString& counter);
    qint64 counter(const QString& name) const { return m_counters.value(name); }

    // What a section's module derives from its section to answer quickly (an index), made on
    // first use and dropped whenever the sections are replaced (fromJson).
    template <class T>
    T& derived(const QString& name)
    {
        std::shared_ptr<void>& slot = m_derived[name];
        if (!slot)
            slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

    // ---- time: tests point this at their settable clock
    qint64 nowMs() const;
    qint64 nowSeconds() const { return nowMs() / 1000; }
    void setClock(std::function<qint64()> msSinceEpoch) { m_clock = std::move(msSinceEpoch); }

    // ---- persistence
    void markChanged()
    {
        m_dirty = true;
        ++m_changes;
    }
    bool isDirty() const { return m_dirty; }
    void markSaved() { m_dirty = false; }
    // Grows with every change: a request changed the state when it differs after the request.
    quint64 changes() const { return m_changes; }

    // What a request's change is undone to when it could not be saved. The copies share their
    // data until written, so taking one costs next to nothing.
    struct Checkpoint {
        QHash<QString, std::shared_ptr<Session>> sessions;
        std::map<QString, QJsonObject> sections;
        QHash<QString, qint64> counters;
        bool dirty = false;
    };
    Checkpoint checkpoint() const { return {m_sessions, m_sections, m_counters, m_dirty}; }
    void restore(Checkpoint saved);
    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& json, QString* error);

    static QString tokenHash(const QString& token);

private:
    QHash<QString, std::shared_ptr<Session>> m_sessions; // by token hash
    std::map<QString, QJsonObject> m_sections;
    std::map<QString, std::shared_ptr<void>> m_derived;
    QHash<QString, qint64> m_counters;
    std::function<qint64()> m_clock;
    bool m_dirty = false;
    quint64 m_changes = 0;
};
