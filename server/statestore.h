#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>

// The server's state on disk: one SQLite database (Qt SQL's QSQLITE driver) in write-ahead-log
// mode. Tables: "entries" (section, key, value), one row per key of a section, the value as
// CBOR; "counters" (name, value); "bytes" (key, value), stored file chunks. The schema version is SQLite's user_version. All SQL text is fixed; every value goes
// in as a bound parameter.
//
// Changes are written in one transaction (begin, the writes, commit); a failed write or commit
// rolls the transaction back, so the database holds either all of a save or none of it.
class StateStore {
public:
    static constexpr int kSchemaVersion = 1;

    StateStore();
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // Opens the database at path, making it when it is missing. A database of a newer schema,
    // or one that cannot be read, is refused and left untouched. durable: commits are meant to
    // survive a crash of the machine, not only of the process, once flush() has followed them
    // (off for a server's throw-away folder).
    bool open(const QString& path, bool durable, QString* error);
    void close();
    bool isOpen() const;

    // Every entry in (section, key) order, and every counter.
    bool readAll(const std::function<void(const QString& section, const QString& key, const QJsonValue& value)>& entry,
                 QHash<QString, qint64>* counters, QString* error) const;
    // The bytes stored under key; empty when there are none.
    QByteArray bytes(const QString& key) const;

    bool begin(QString* error);
    bool putEntry(const QString& section, const QString& key, const QJsonValue& value, QString* error);
    bool dropEntry(const QString& section, const QString& key, QString* error);
    bool putCounter(const QString& name, qint64 value, QString* error);
    bool putBytes(const QString& key, const QByteArray& bytes, QString* error);
    bool dropBytes(const QString& key, QString* error);
    // Commits what began; on failure rolls it back.
    bool commit(QString* error);
    void rollback();

    // Puts every commit so far on the disk: commits reach the write-ahead log without waiting for
    // the disk, and this waits for it. Safe on any thread, so that the event loop need not wait.
    // Nothing to do for a store that is not durable.
    bool flush(QString* error) const;

    // SQLite's own check of the whole file; empty when it passes.
    QString integrityProblem() const;
    // Tests only: refuses to grow the file any further, the way a full disk would ("database or
    // disk is full"), or lets it grow again.
    bool setFull(bool full);

private:
    struct Connection;
    std::unique_ptr<Connection> m;
};
