/*
 * Stores sections, counters and file bytes in three SQLite tables through one named Qt connection.
 * open() checks the schema version, makes the tables where needed and prepares the statements;
 * until it succeeds the store stays closed. A save is begin(), any number of puts and drops, then
 * commit() or rollback(). commit() writes to the write-ahead log, and flush() separately forces
 * that log to disk. Except for isOpen(), close(), flush(), bytes() and rollback(), the methods
 * that work on the database expect an open store.
 */
#include "server/statestore.h"

#include <QCborValue>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString problem(const QSqlQuery& query, const QString& what)
{
    return QStringLiteral("%1: %2").arg(what, query.lastError().text());
}

// CBOR takes a bare string or number at the top level as well as an object or array, so an entry
// may be any JSON value.
QByteArray encode(const QJsonValue& value)
{
    return QCborValue::fromJsonValue(value).toCbor();
}

QJsonValue decode(const QByteArray& bytes)
{
    return QCborValue::fromCbor(bytes).toJsonValue();
}

} // namespace

struct StateStore::Connection {
    QString name;
    QSqlDatabase db;
    // Prepared once: a save runs these for every changed key.
    std::unique_ptr<QSqlQuery> putEntry, dropEntry, putCounter, putBytes, dropBytes, readBytes;
    bool inTransaction = false;
    QString walPath;
    int walFd = -1; // the write-ahead log, opened by the first commit, for flush() on any thread

    ~Connection()
    {
        if (walFd >= 0)
            ::close(walFd);
        // The order matters to Qt: queries go before the database closes, and the db handle is
        // emptied before removeDatabase(), which otherwise warns that the connection is still in
        // use.
        putEntry.reset();
        dropEntry.reset();
        putCounter.reset();
        putBytes.reset();
        dropBytes.reset();
        readBytes.reset();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }

    bool exec(const QString& sql, QString* error)
    {
        QSqlQuery query(db);
        if (query.exec(sql))
            return true;
        *error = problem(query, sql);
        return false;
    }

    std::unique_ptr<QSqlQuery> prepare(const QString& sql, QString* error)
    {
        auto query = std::make_unique<QSqlQuery>(db);
        if (!query->prepare(sql)) {
            *error = problem(*query, sql);
            return {};
        }
        return query;
    }

    bool run(QSqlQuery& query, QString* error)
    {
        // The prepared statements are reused, so each caller binds all of its placeholders anew
        // before it comes here.
        if (query.exec())
            return true;
        *error = problem(query, query.lastQuery());
        return false;
    }
};

StateStore::StateStore() = default;

StateStore::~StateStore() = default;

bool StateStore::isOpen() const
{
    return m && m->db.isOpen();
}

void StateStore::close()
{
    m.reset();
}

bool StateStore::open(const QString& path, bool durable, QString* error)
{
    // An earlier database is let go first, so a failed open() leaves the store closed rather than
    // on the old file.
    close();
    // Qt keeps connections in a table by name for the whole process. A fresh number per open()
    // keeps two stores, or a reopened one, from replacing each other's connection.
    static std::atomic<int> serial{0};
    auto c = std::make_unique<Connection>();
    c->name = QStringLiteral("zendra-state-%1").arg(++serial);
    c->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), c->name);
    if (!c->db.isValid()) {
        *error = QStringLiteral("the SQLite driver of Qt SQL is missing (Debian package libqt6sql6-sqlite)");
        return false;
    }
    // Asked before db.open(), which may create the file. Only a new file is limited to its owner;
    // an existing one keeps the permissions it has.
    const bool existed = QFile::exists(path);
    c->db.setDatabaseName(path);
    // A busy database (another server on the same folder) fails at once instead of waiting.
    c->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    if (!c->db.open()) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, c->db.lastError().text());
        return false;
    }
    if (!existed)
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QSqlQuery version(c->db);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        *error = QStringLiteral("%1 is not a database this server can read: %2").arg(path, version.lastError().text());
        return false;
    }
    const int found = version.value(0).toInt();
    // Ends the read, since SQLite cannot switch the journal mode while a statement is still active
    // on the connection.
    version.finish();
    // Checked ahead of the statements below that write to the file, so a newer database is turned
    // away unchanged.
    if (found > kSchemaVersion) {
        *error = QStringLiteral("%1 has schema version %2, newer than the %3 this server reads; it was left untouched "
                                "(run the newer server, or move the file aside)")
                     .arg(path)
                     .arg(found)
                     .arg(kSchemaVersion);
        return false;
    }
    QString failure;
    // NORMAL: a commit is safe from a crash of the process at once and reaches the disk with
    // flush(), which runs off the event loop; SQLite still syncs around its own checkpoints.
    if (!c->exec(QStringLiteral("PRAGMA journal_mode=WAL"), &failure)
        || !c->exec(durable ? QStringLiteral("PRAGMA synchronous=NORMAL") : QStringLiteral("PRAGMA synchronous=OFF"), &failure)) {
        *error = QStringLiteral("cannot set up %1: %2").arg(path, failure);
        return false;
    }
    // A new database reports version 0. Tables and version number are set in one transaction, so a
    // failure part way leaves the old number and the next open() starts over. IF NOT EXISTS lets
    // tables that are already there keep their rows.
    if (found < kSchemaVersion) {
        const bool made = c->exec(QStringLiteral("BEGIN IMMEDIATE"), &failure)
            && c->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS entries (section TEXT NOT NULL, key TEXT NOT NULL, "
                                      "value BLOB NOT NULL, PRIMARY KEY (section, key))"),
                       &failure)
            && c->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL)"),
                       &failure)
            && c->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS bytes (key TEXT PRIMARY KEY, value BLOB NOT NULL)"), &failure)
            && c->exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion), &failure)
            && c->exec(QStringLiteral("COMMIT"), &failure);
        if (!made) {
            // A separate string, so that a failing ROLLBACK, for instance when BEGIN itself
            // failed, does not overwrite the error worth reporting.
            QString ignored;
            c->exec(QStringLiteral("ROLLBACK"), &ignored);
            *error = QStringLiteral("cannot make the tables of %1: %2").arg(path, failure);
            return false;
        }
    }

    // Runs after the tables exist, because SQLite looks them up while preparing. The chain of
    // calls stops at the first failure, which leaves that statement's error in failure.
    const auto prepare = [&](std::unique_ptr<QSqlQuery>& slot, const char* sql) {
        slot = c->prepare(QString::fromLatin1(sql), &failure);
        return bool(slot);
    };
    if (!prepare(c->putEntry, "INSERT OR REPLACE INTO entries (section, key, value) VALUES (?, ?, ?)")
        || !prepare(c->dropEntry, "DELETE FROM entries WHERE section = ? AND key = ?")
        || !prepare(c->putCounter, "INSERT OR REPLACE INTO counters (name, value) VALUES (?, ?)")
        || !prepare(c->putBytes, "INSERT OR REPLACE INTO bytes (key, value) VALUES (?, ?)")
        || !prepare(c->dropBytes, "DELETE FROM bytes WHERE key = ?")
        || !prepare(c->readBytes, "SELECT value FROM bytes WHERE key = ?")) {
        *error = QStringLiteral("cannot prepare the statements of %1: %2").arg(path, failure);
        return false;
    }
    // An empty walPath is how commit() and flush() know that this store was opened without
    // durable.
    if (durable)
        c->walPath = path + QStringLiteral("-wal");
    // Reached only when all steps worked. On each earlier return c goes out of scope, and its
    // destructor closes and removes the half-made connection.
    m = std::move(c);
    return true;
}

bool StateStore::flush(QString* error) const
{
    // A closed store or one opened without durable has nothing to sync, which counts as success.
    if (!m || m->walPath.isEmpty())
        return true;
    if (m->walFd < 0) {
        *error = QStringLiteral("cannot open %1 to flush it").arg(m->walPath);
        return false;
    }
    // A read-only descriptor is enough, as fdatasync() syncs the file's data whoever wrote it.
    // Success covers the commits that had finished before the call.
    if (::fdatasync(m->walFd) != 0) {
        *error = QStringLiteral("cannot flush %1: %2").arg(m->walPath, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

// Rows go to the callback as they are read, so a failure on the counters comes after entries were
// already delivered. The caller should collect into something it can throw away, as
// ServerState::load() does.
bool StateStore::readAll(const std::function<void(const QString&, const QString&, const QJsonValue&)>& entry,
                         QHash<QString, qint64>* counters, QString* error) const
{
    QSqlQuery rows(m->db);
    // Forward only spares Qt from caching the rows already passed, which matters when the whole
    // table is read.
    rows.setForwardOnly(true);
    if (!rows.exec(QStringLiteral("SELECT section, key, value FROM entries ORDER BY section, key"))) {
        *error = problem(rows, QStringLiteral("reading the entries"));
        return false;
    }
    while (rows.next())
        entry(rows.value(0).toString(), rows.value(1).toString(), decode(rows.value(2).toByteArray()));
    QSqlQuery names(m->db);
    names.setForwardOnly(true);
    if (!names.exec(QStringLiteral("SELECT name, value FROM counters"))) {
        *error = problem(names, QStringLiteral("reading the counters"));
        return false;
    }
    while (names.next())
        counters->insert(names.value(0).toString(), names.value(1).toLongLong());
    return true;
}

QByteArray StateStore::bytes(const QString& key) const
{
    // A closed store, an unknown key and a failed query all give an empty array; the caller cannot
    // tell them apart.
    if (!m)
        return {};
    QSqlQuery& query = *m->readBytes;
    query.bindValue(0, key);
    QByteArray out;
    if (query.exec() && query.next())
        out = query.value(0).toByteArray();
    // Resets the shared statement. Left active, it would hold its read open after the value has
    // been copied out.
    query.finish();
    return out;
}

bool StateStore::begin(QString* error)
{
    // IMMEDIATE takes the write lock now, so a conflict with another writer shows here and not
    // half way through the changes.
    if (!m->exec(QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    m->inTransaction = true;
    return true;
}

bool StateStore::putEntry(const QString& section, const QString& key, const QJsonValue& value, QString* error)
{
    m->putEntry->bindValue(0, section);
    m->putEntry->bindValue(1, key);
    // The value is bound as a byte array, which SQLite stores as a BLOB and readAll() decodes
    // again.
    m->putEntry->bindValue(2, encode(value));
    return m->run(*m->putEntry, error);
}

bool StateStore::dropEntry(const QString& section, const QString& key, QString* error)
{
    m->dropEntry->bindValue(0, section);
    m->dropEntry->bindValue(1, key);
    return m->run(*m->dropEntry, error);
}

bool StateStore::putCounter(const QString& name, qint64 value, QString* error)
{
    m->putCounter->bindValue(0, name);
    m->putCounter->bindValue(1, value);
    return m->run(*m->putCounter, error);
}

bool StateStore::putBytes(const QString& key, const QByteArray& bytes, QString* error)
{
    m->putBytes->bindValue(0, key);
    m->putBytes->bindValue(1, bytes);
    return m->run(*m->putBytes, error);
}

bool StateStore::dropBytes(const QString& key, QString* error)
{
    m->dropBytes->bindValue(0, key);
    return m->run(*m->dropBytes, error);
}

bool StateStore::commit(QString* error)
{
    // SQLite can leave the transaction open when COMMIT fails, so it is rolled back while
    // inTransaction is still true; otherwise the next BEGIN would fail.
    if (!m->exec(QStringLiteral("COMMIT"), error)) {
        rollback();
        return false;
    }
    m->inTransaction = false;
    // Opened here, on the thread that commits, so that flush() only ever reads it; should it
    // fail, flush() says so.
    if (!m->walPath.isEmpty() && m->walFd < 0)
        m->walFd = ::open(QFile::encodeName(m->walPath).constData(), O_RDONLY | O_CLOEXEC);
    return true;
}

void StateStore::rollback()
{
    // Makes a repeated call harmless, such as one after commit() has already rolled back.
    if (!m || !m->inTransaction)
        return;
    QString ignored;
    m->exec(QStringLiteral("ROLLBACK"), &ignored);
    m->inTransaction = false;
}

QString StateStore::integrityProblem() const
{
    QSqlQuery query(m->db);
    if (!query.exec(QStringLiteral("PRAGMA integrity_check")))
        return problem(query, QStringLiteral("integrity check"));
    QStringList found;
    while (query.next())
        found.append(query.value(0).toString());
    // SQLite answers with the single row "ok" when it finds nothing. Otherwise the problems come
    // back one per line, and an empty string means none.
    return found == QStringList{QStringLiteral("ok")} ? QString() : found.join(u'\n');
}

// Lets a full disk be imitated. With 250 pages in the file the cap becomes 250, so a write that
// needs one more page fails, while one that fits into existing pages still works. Passing false
// raises the cap to 1073741824 pages.
bool StateStore::setFull(bool full)
{
    QSqlQuery count(m->db);
    if (!count.exec(QStringLiteral("PRAGMA page_count")) || !count.next())
        return false;
    const qint64 pages = count.value(0).toLongLong();
    count.finish();
    QString ignored;
    // SQLite's own cap on the file's pages; far above anything a server holds once lifted.
    return m->exec(QStringLiteral("PRAGMA max_page_count=%1").arg(full ? pages : qint64(1) << 30), &ignored);
}
