/*
 * Brings the chat server up and down, and keeps two sets of books: what framed uploads have
 * reserved or hold, and whether committed state still has to reach the disk. start() settles the
 * folder, the certificates and the state before it opens the listener, and writes the listening
 * file last, so that file appears only once the port is open. Each finished handshake then becomes
 * a ServerConnection that works on this object. An upload is reserved by its announced size,
 * charged for the bytes that arrive and given back through the release functions. persist()
 * commits and notes that a flush is due; flushNow() does the waiting.
 */
#include "server/server.h"

#include "server/addressshares.h"
#include "server/connection.h"
#include "server/files.h"
#include "server/legacystate.h"
#include "server/logging.h"

#include <QDir>
#include <QFile>
#include <QSslConfiguration>

Q_LOGGING_CATEGORY(lcServer, "zendra.server")

namespace {
const QString kListeningFile = QStringLiteral("listening");
const QString kDatabaseFile = QStringLiteral("state.db");
const QString kLegacyFile = QStringLiteral("state.json");
}

ZendraServer::ZendraServer(QObject* parent)
    : QObject(parent)
{
    registerAllOps(m_ops);
    m_flushPool.setMaxThreadCount(1);
    m_hooks.observe(&m_order);
    connect(&m_listener, &IoListener::accepted, this,
            [this](quint64 id, const QString& address) { m_order.accepted(id, address); });
    connect(&m_listener, &IoListener::dropped, this, [this](quint64 id) { m_order.leave(id); });
    // The order tracker hears of a socket on accept, but a ServerConnection exists only after the
    // handshake. No pointer is kept here: stop() and the destructor find connections as direct
    // children of this object.
    connect(&m_listener, &IoListener::encrypted, this, [this](quint64 id, const QString& address, bool resumed) {
        m_hooks.countConnection(resumed);
        new ServerConnection(*this, id, address);
    });
}

ZendraServer::~ZendraServer()
{
    // Password work posts its results to this object; none may still be running when it goes.
    m_pool.waitForDone();
    m_flushPool.waitForDone();
    stop();
    // stop() returns early when the listener is already closed, so this catches what it left.
    // QObject would delete its children too, but only after the members they refer to are gone.
    qDeleteAll(findChildren<ServerConnection*>(Qt::FindDirectChildrenOnly));
}

bool ZendraServer::start(const QHostAddress& address, quint16 port, const QString& dataDir, QString* error)
{
    QString ignored;
    // The failure paths below write through error without a check, so a null one is pointed at a
    // local string.
    if (!error)
        error = &ignored;
    if (m_listener.isListening()) {
        *error = QStringLiteral("the server is already listening");
        return false;
    }

    if (dataDir.isEmpty()) {
        m_temporary = std::make_unique<QTemporaryDir>();
        if (!m_temporary->isValid()) {
            *error = QStringLiteral("cannot make a temporary folder: %1").arg(m_temporary->errorString());
            return false;
        }
        m_folder = m_temporary->path();
        m_persistent = false;
    } else {
        m_folder = QDir(dataDir).absolutePath();
        if (!QFileInfo::exists(m_folder)) {
            if (!QDir().mkpath(m_folder)) {
                *error = QStringLiteral("cannot make the data folder %1").arg(m_folder);
                return false;
            }
            // Only a folder made just now is narrowed to its owner; one that existed keeps the
            // permissions it had.
            QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        m_persistent = true;
    }
    // Whoever waits for this file must not mistake one left by an earlier run for this one.
    QFile::remove(QDir(m_folder).filePath(kListeningFile));

    if (!m_certificates.ensure(m_folder, error))
        return false;

    // Loaded before listen(), so that no request can meet a state that is still empty.
    if (!openState(error))
        return false;

    m_listener.setConfiguration(m_certificates.configuration());
    if (!m_listener.listen(address, port)) {
        *error = QStringLiteral("cannot listen on %1 port %2: %3").arg(address.toString()).arg(port).arg(m_listener.errorString());
        return false;
    }

    // Writes the listener's own port, not the argument: with port 0 the system picks one, and a
    // waiting process learns it from here.
    if (!ServerFiles::write(QDir(m_folder).filePath(kListeningFile), QByteArray::number(m_listener.serverPort()) + '\n',
                            false, error)) {
        // A failed start must not leave the port open; the listening check at the top would also
        // refuse the next attempt.
        m_listener.close();
        return false;
    }
    qCInfo(lcServer).noquote() << "listening on" << address.toString() << "port" << m_listener.serverPort() << "CA"
                               << caCertificatePath();
    return true;
}

void ZendraServer::stop()
{
    if (!m_listener.isListening())
        return;
    // The sockets go with their threads; their connections reach into the state and hooks, so
    // they go now too, before those members do.
    m_listener.close();
    qDeleteAll(findChildren<ServerConnection*>(Qt::FindDirectChildrenOnly));
    m_order.clear();
    // persist() comes first because it sets the mark without which flushNow() returns at once.
    persist();
    flushNow();
    QFile::remove(QDir(m_folder).filePath(kListeningFile));
}

QString ZendraServer::caCertificatePath() const
{
    return m_folder.isEmpty() ? QString() : QDir(m_folder).filePath(DevCertificates::caFileName());
}

void ZendraServer::setTimeouts(int requestMs, int framedMs)
{
    m_requestTimeoutMs = requestMs;
    m_framedTimeoutMs = framedMs;
}

namespace {
// Takes amount off the key's count and erases the entry at zero or below, so the tables hold only
// keys in use: 2 less 1 stays as 1, and 1 less 1 removes the key. An unknown key is ignored.
template<typename Value>
void giveBack(QHash<QString, Value>& counts, const QString& key, Value amount)
{
    const auto it = counts.find(key);
    if (it != counts.end() && (*it -= amount) <= 0)
        counts.erase(it);
}
}

// Checks every cap before it counts anything, so a refused upload has nothing to release. The
// first cap reached names the refusal. With the default caps an address may announce 128 / 4 = 32
// MiB: after one upload of 20 MiB, a second of 20 MiB makes 40 and is refused, even from another
// account.
bool ZendraServer::reserveUpload(const UploadOwner& owner, qint64 size)
{
    const char* reached = nullptr;
    QString who = owner.address;
    // The announced size is left out here on purpose: the total counts arrived bytes, which
    // holdUploadBytes() checks as they come. The number caps use >= because this upload is not
    // counted yet, while the byte shares add its size and may be filled exactly.
    if (m_uploadBytes >= m_uploadBytesCap)
        reached = "framed bytes held", who = QStringLiteral("all");
    else if (m_uploadsByToken.value(owner.token) >= m_uploadsPerSession)
        reached = "framed lines per session", who = owner.uid;
    else if (m_uploadsByUid.value(owner.uid) >= m_uploadsPerAccount)
        reached = "framed lines per account", who = owner.uid;
    else if (m_announcedByUid.value(owner.uid) + size > m_uploadBytesPerAccount)
        reached = "framed bytes announced per account", who = owner.uid;
    else if (m_uploadsByAddress.value(owner.address) >= m_uploadsPerAddress)
        reached = "framed lines per address";
    else if (m_announcedByAddress.value(owner.address) + size > m_uploadBytesPerAddress)
        reached = "framed bytes per address";
    if (reached) {
        AddressShares::reached(reached, who);
        return false;
    }
    ++m_uploadsByToken[owner.token];
    ++m_uploadsByUid[owner.uid];
    ++m_uploadsByAddress[owner.address];
    m_announcedByUid[owner.uid] += size;
    m_announcedByAddress[owner.address] += size;
    return true;
}

// Charges the total and the address together or not at all. With the default share of 32 MiB, an
// address holding 30 may add 2 more but not 3.
bool ZendraServer::holdUploadBytes(const QString& address, qint64 bytes)
{
    if (m_uploadBytes + bytes > m_uploadBytesCap) {
        AddressShares::reached("framed bytes held", QStringLiteral("all"));
        return false;
    }
    if (m_heldByAddress.value(address) + bytes > m_uploadBytesPerAddress) {
        AddressShares::reached("framed bytes per address", address);
        return false;
    }
    m_uploadBytes += bytes;
    m_heldByAddress[address] += bytes;
    return true;
}

// Pass only bytes that holdUploadBytes() accepted for this address: the total is a plain
// subtraction with no floor at zero.
void ZendraServer::releaseUploadBytes(const QString& address, qint64 bytes)
{
    m_uploadBytes -= bytes;
    giveBack(m_heldByAddress, address, bytes);
}

// Undoes one successful reserveUpload(), so owner and size must be the same as there, and
// heldBytes what was charged for the body and not yet released.
void ZendraServer::releaseUpload(const UploadOwner& owner, qint64 size, qint64 heldBytes)
{
    giveBack(m_uploadsByToken, owner.token, 1);
    giveBack(m_uploadsByUid, owner.uid, 1);
    giveBack(m_uploadsByAddress, owner.address, 1);
    giveBack(m_announcedByUid, owner.uid, size);
    giveBack(m_announcedByAddress, owner.address, size);
    releaseUploadBytes(owner.address, heldBytes);
}

// The new caps count from the next check on; uploads already reserved keep their place.
void ZendraServer::setUploadCaps(int perSession, qint64 totalBytes, int perAccount, int perAddress, qint64 perAccountBytes,
                                 qint64 perAddressBytes)
{
    m_uploadsPerSession = perSession;
    m_uploadBytesCap = totalBytes;
    m_uploadsPerAccount = perAccount;
    m_uploadsPerAddress = perAddress;
    m_uploadBytesPerAccount = perAccountBytes;
    m_uploadBytesPerAddress = perAddressBytes;
}

void ZendraServer::setUploadFloor(qint64 bytesPerSecond, int graceMs)
{
    m_uploadFloor = bytesPerSecond;
    m_uploadGraceMs = graceMs;
}

bool ZendraServer::openState(QString* error)
{
    const QDir folder(m_folder);
    // A throw-away folder needs no flush to the disk on every commit.
    if (!m_store.open(folder.filePath(kDatabaseFile), m_persistent, error))
        return false;
    // The import needs the open store and must come before load(), which reads what it brought in.
    if (!LegacyState::importOnce(m_store, folder.filePath(kLegacyFile), error))
        return false;
    QString failure;
    if (!m_state.load(&m_store, &failure)) {
        *error = QStringLiteral("%1 could not be read: %2").arg(folder.filePath(kDatabaseFile), failure);
        return false;
    }
    return true;
}

bool ZendraServer::persist()
{
    // Asked before save(), which settles the pending changes.
    const bool pending = m_state.hasUnsaved();
    QString error;
    if (m_state.save(&error)) {
        // Keeps an earlier mark: a save with nothing to write must not hide a commit that still
        // waits for its flush.
        m_unflushed = m_unflushed || pending;
        return true;
    }
    qCWarning(lcServer).noquote() << "state not saved:" << error;
    return false; // still pending: the next save tries again
}

bool ZendraServer::flushNow()
{
    if (!m_unflushed)
        return true;
    m_unflushed = false;
    QString error;
    if (m_store.flush(&error))
        return true;
    qCWarning(lcServer).noquote() << "state not flushed to the disk:" << error;
    return false;
}
