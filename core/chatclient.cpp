/*
 * Starts and ends the client's session with one server, keeps its log and derives the identifiers
 * other parts use. Endings funnel into clearSession: configure calls logout, logout asks the
 * server first and then calls clearSession, and the destructor calls it directly. The state sits
 * in the shared Private object, so the accessors read it live, also from listeners running in the
 * middle of a reset. A poll tick drives the recurring work between sign-in and reset.
 */
#include "core/chatclient_p.h"

#include "core/clock.h"
#include "core/devicevault.h"
#include "core/hash.h"
#include "core/jsonnumber.h"
#include "core/logging.h"
#include "core/privatefolder.h"
#include "core/secrets.h"
#include "messaging/visibleindex.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <utility>

Q_LOGGING_CATEGORY(lcCore, "zendra.core")

ChatClient::Private::Private(ChatClient* q)
    : q(q)
{
}

ChatClient::Private::~Private() = default;

ChatClient::ChatClient(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    // An empty value counts as unset: it would otherwise put account folders at the root.
    const QByteArray profile = qgetenv("ZD_PROFILE_DIR");
    d->m_profileDir = profile.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                        : QString::fromLocal8Bit(profile);

    // Only intervals and connections are set up here; neither timer starts yet.
    d->m_pendingLoginTimer.setInterval(1500);
    connect(&d->m_pendingLoginTimer, &QTimer::timeout, this, &ChatClient::refreshLoginRequests);
    d->m_pollTick.setInterval(2000);
    connect(&d->m_pollTick, &QTimer::timeout, this, [this] { d->pollTick(); });
}

ChatClient::~ChatClient()
{
    // No logout request goes out on this path. The reset runs while the private data still exists,
    // because listeners may read it through the accessors.
    clearSession();
}

const QString& ChatClient::uid() const { return d->m_uid; }
const QString& ChatClient::profileDirectory() const { return d->m_profileDir; }
const QString& ChatClient::serverHost() const { return d->m_serverHost; }
quint16 ChatClient::serverPort() const { return d->m_serverPort; }
const QString& ChatClient::caFilePath() const { return d->m_caFile; }
const QString& ChatClient::serverKey() const { return d->m_serverKey; }
qint64 ChatClient::sessionGeneration() const { return d->m_sessionGeneration; }
bool ChatClient::hasSession() const { return !d->m_token.isEmpty(); }
const QJsonObject& ChatClient::accountStore() const { return d->m_store; }

void ChatClient::Private::pollTick()
{
    q->updatePushSettings();
    q->expireMessages();
    q->expireStrangers();
    q->pollMedia();
    // The flag selects the kind: private texts first, then group texts.
    q->syncCloudText(false);
    q->syncCloudText(true);
    q->grantCloudText();
    q->pollAvatars();
    commitTransferProgress(true);
    q->pumpTransfers();
    q->refresh();
}

void ChatClient::configure(QString host, quint16 port, QString caFile)
{
    host = host.trimmed().toLower();
    // "[::1]" is kept as "::1"; endpointLabel puts the brackets back for links.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    // Compared after normalizing, so " Example.ORG" matches a stored "example.org" and the open
    // session goes on.
    if (host == d->m_serverHost && port == d->m_serverPort && caFile == d->m_caFile)
        return;
    // Has to precede the assignments below: the logout request is issued while the old host and
    // port are still set. Listeners of changed() still see the former endpoint too.
    logout();
    d->m_serverHost = host;
    d->m_serverPort = port;
    d->m_caFile = caFile;
    d->dropTicket();
    d->m_trust.reset();
    // The CA file is left out, so changing it alone ends the session but keeps this key.
    d->m_serverKey = hash(host + u'\n' + QString::number(port));
}

void ChatClient::clearSession()
{
    // Progress held in memory goes into the store while it is still open.
    d->commitTransferProgress(false);

    d->resetPush();
    d->resetFriendActivity();
    d->m_pagedReads.clear();
    d->m_pinsKept = -1;

    // Moved before any listener below runs: whatever the ending session began finds it moved.
    ++d->m_sessionGeneration;
    d->dropTicket();

    // Noted before the device list these rows come from is reset; the signal follows that reset,
    // so listeners then read the emptied list.
    const bool hadLoginRequests = !loginRequests().isEmpty();
    // Listeners still see the ending session's account.
    if (d->resetSignIn())
        Q_EMIT pendingLoginChanged();
    d->m_serverInstance.clear();
    d->m_recoveryKey.clear();

    d->resetCloudArchive();
    d->m_rateLimits.clear();
    d->resetSignals();
    d->resetDevices();
    if (hadLoginRequests)
        Q_EMIT loginRequestsChanged();

    d->resetAvatars();
    d->resetCaseExports();
    d->m_accountKey.clear();
    d->resetRecalls();
    d->resetStrangers();
    d->resetContacts();
    d->resetGroups();

    d->m_pollTick.stop();

    // hasSession() is false from here on, while the signals emitted above still found the token in
    // place.
    d->m_token.clear();
    d->m_uid.clear();
    d->m_store = {};
    d->m_storeJson.clear();
    d->m_storeSpare = QByteArray();
    d->m_signalRows.reset();
    d->dropSync();
    for (auto& index : d->m_visibleIndex)
        index.reset();
    d->m_conversationDigests.reset();
    d->m_storePath.clear();
    d->resetTransfers();

    // Released after the store path and the transfers are cleared, so the lock outlasts this
    // session's use of them.
    d->m_clientLock.reset();

    wipe(d->m_deviceKey);
    // Public, and handed out by value: clearing it must not zero the callers' copies.
    d->m_devicePublicKey.clear();
    d->m_lastBackgroundError.clear();

    d->resetSendQueues();
}

void ChatClient::logout()
{
    // Needs the token, so it comes before the reset. Both outcomes are ignored: signing out
    // locally does not wait for the server.
    if (!d->m_token.isEmpty())
        rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("logout")}}, [](const QJsonObject&) {}, nullptr);
    clearSession();
    Q_EMIT changed();
}

void ChatClient::logEvent(const QString& text) const
{
    // Logging is best effort: when the folder or the file is unavailable the line is dropped
    // silently.
    if (!PrivateFolder::make(d->m_profileDir))
        return;
    QFile log(QDir(d->m_profileDir).filePath(QStringLiteral("client.log")));
    // Born owner-only: a mode narrowed after the open would leave the log open to others meanwhile.
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append, PrivateFolder::kOwnerFile))
        return;
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The mode given to open applies only to a file it creates; an existing log keeps its own
    // until narrowed here.
    if (log.permissions() & others) // left wider by an older version
        log.setPermissions(PrivateFolder::kOwnerFile);
    const QString stamp = Clock::nowUtc().toString(Qt::ISODate);
    log.write((stamp + u' ' + text + u'\n').toUtf8());
}

bool ChatClient::followPage(const QString& read, qsizetype held)
{
    if (d->m_pagedReads.follow(read, pageBound, held, d->m_replyBytes))
        return true;
    logEvent(QStringLiteral("%1 stopped after %2 pages, %3 rows and %4 bytes")
                 .arg(read)
                 .arg(d->m_pagedReads.pages(read))
                 .arg(held)
                 .arg(d->m_pagedReads.bytes(read)));
    return false;
}

void ChatClient::report(QString reason)
{
    Q_EMIT failed(reason);
}

QString ChatClient::notificationAccount() const
{
    if (d->m_uid.isEmpty())
        return {};
    // The server and its instance are part of the hash, so equal uids on two servers give
    // different accounts.
    return hash(d->m_serverKey + u'\n' + d->m_serverInstance + u'\n' + d->m_uid);
}

qint64 ChatClient::latestArrival() const
{
    return JsonNumber::whole(d->m_store.value(QStringLiteral("arrivalCounter")), 0);
}

QString ChatClient::publicUid() const
{
    if (d->m_uid.isEmpty())
        return {};
    const QJsonValue v = d->m_store.value(QStringLiteral("publicUid"));
    // A store without a text "publicUid" falls back to the session's uid.
    return v.isString() ? v.toString() : d->m_uid;
}

QString ChatClient::publicKey() const
{
    return d->m_devicePublicKey;
}

void ChatClient::Private::setDeviceKey(const QByteArray& secret)
{
    m_deviceKey = secret;
    const QByteArray pk = DeviceVault::publicKey(secret);
    // Derived from the secret so the two stay a pair; a 32-byte key becomes 44 characters with
    // padding. If no public key can be derived the text is empty, though the secret is already
    // set.
    m_devicePublicKey = pk.isEmpty() ? QString() : QString::fromLatin1(pk.toBase64());
}
