#include "core/chatclient.h"

#include "core/clock.h"
#include "core/devicevault.h"
#include "core/hash.h"
#include "core/jsonnumber.h"
#include "core/logging.h"
#include "core/privatefolder.h"
#include "core/secrets.h"
#include "messaging/visibleindex.h"
#include "social/caseexport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <utility>

Q_LOGGING_CATEGORY(lcCore, "zendra.core")

ChatClient::ChatClient(QObject* parent)
    : QObject(parent)
{
    // An empty value counts as unset: it would otherwise put account folders at the root.
    const QByteArray profile = qgetenv("ZD_PROFILE_DIR");
    m_profileDir = profile.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                     : QString::fromLocal8Bit(profile);

    m_pendingLoginTimer.setInterval(1500);
    connect(&m_pendingLoginTimer, &QTimer::timeout, this, &ChatClient::refreshLoginRequests);
    m_pollTick.setInterval(2000);
    connect(&m_pollTick, &QTimer::timeout, this, &ChatClient::pollTick);
}

ChatClient::~ChatClient()
{
    clearSession();
}

void ChatClient::pollTick()
{
    updatePushSettings();
    expireMessages();
    expireStrangers();
    pollMedia();
    syncCloudText(false);
    syncCloudText(true);
    grantCloudText();
    pollAvatars();
    commitTransferProgress(true);
    pumpTransfers();
    refresh();
}

void ChatClient::configure(QString host, quint16 port, QString caFile)
{
    host = host.trimmed().toLower();
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host == m_serverHost && port == m_serverPort && caFile == m_caFile)
        return;
    logout();
    m_serverHost = host;
    m_serverPort = port;
    m_caFile = caFile;
    m_trust.reset();
    m_serverKey = hash(host + u'\n' + QString::number(port));
}

void ChatClient::clearSession()
{
    // Progress held in memory goes into the store while it is still open.
    commitTransferProgress(false);

    m_wantedPush = {};
    m_registeredPush = {};
    m_sentPushSettings = {};
    m_pushRun.finish();
    m_pushUnregister = m_pushDisabled = false;
    m_pushRetryAt = 0;

    m_friendRevision = -1;
    m_friendActivityRun.finish();
    m_pagedReads.clear();
    m_friendActivityDropped = -1;

    ++m_sessionGeneration;

    const bool hadLoginRequests = !loginRequests().isEmpty();

    m_pendingLoginTimer.stop();
    m_pairStatusRun.finish();

    m_keptTicket.clear();
    wipe(m_keptPassword);

    if (!m_pendingLogin.isEmpty()) {
        m_pendingLogin = {};
        Q_EMIT pendingLoginChanged();
    }

    m_shownPairingLink.clear();
    m_serverInstance.clear();
    m_recoveryKey.clear();
    m_pendingRecoveryFile.clear();

    wipe(m_archiveKey);
    m_cloudSyncRun[0].finish();
    m_cloudSyncRun[1].finish();
    m_cloudRestoreDone[0] = m_cloudRestoreDone[1] = false;
    m_cloudGrantRun.finish();

    if (m_stageWorkerStop) {
        auto stop = std::move(m_stageWorkerStop);
        m_stageWorkerStop = nullptr;
        stop();
    }

    m_rateLimits.clear();
    m_readingId.clear();
    m_typingUsers = {};
    m_receiptsRun.finish();
    m_statusBatchRun.finish();
    m_typingPollRun.finish();
    m_lastTypingStart = 0;
    m_statusCursor = 0;

    m_devices = {};
    if (hadLoginRequests)
        Q_EMIT loginRequestsChanged();

    m_awaitingVerification = {};
    m_avatarRequestTimes.clear();
    // An export cut off here leaves its target as it was.
    for (const std::weak_ptr<CaseExport>& running : std::exchange(m_caseExports, {}))
        if (const std::shared_ptr<CaseExport> e = running.lock())
            e->discard();
    m_avatarPollRun.finish();
    m_accountKey.clear();

    m_deviceListRun.finish();
    m_recallsLoaded = false;
    m_recallsRun.finish();
    m_strangerInboxRun.finish();
    m_strangerSendRun.finish();
    m_strangerInboxLoaded = false;
    m_contactsLoaded = false;
    m_groupsRun.finish();
    m_groupSendRun.finish();
    m_groupsLoaded = false;

    m_pollTick.stop();

    m_token.clear();
    m_uid.clear();
    m_store = {};
    m_storeJson.clear();
    m_storeSpare = QByteArray();
    m_signalRows.reset();
    m_syncPositions.reset();
    for (auto& index : m_visibleIndex)
        index.reset();
    m_conversationDigests.reset();
    m_storePath.clear();
    m_transferCursor.clear();

    m_transferBackoffs.clear();
    m_mediaPollRun.finish();
    m_relayReceiving.clear();
    m_relaySendDeadlines.clear();
    m_relaySendRetries.clear();
    m_relayReceiveRetries.clear();
    m_transferPumpBusy = false;
    m_transferProgress.clear();
    m_transferProgressSince = 0;
    m_groupFileCache.clear();
    m_groupFileRuns.clear();

    m_clientLock.reset();

    wipe(m_deviceKey);
    // Public, and handed out by value: clearing it must not zero the callers' copies.
    m_devicePublicKey.clear();
    m_lastBackgroundError.clear();

    m_contactsRefreshRun.finish();
    m_sendRun.finish();
}

void ChatClient::logout()
{
    if (!m_token.isEmpty())
        rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("logout")}}, [](const QJsonObject&) {}, nullptr);
    clearSession();
    Q_EMIT changed();
}

void ChatClient::logEvent(const QString& text) const
{
    if (!PrivateFolder::make(m_profileDir))
        return;
    QFile log(QDir(m_profileDir).filePath(QStringLiteral("client.log")));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    log.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString stamp = Clock::nowUtc().toString(Qt::ISODate);
    log.write((stamp + u' ' + text + u'\n').toUtf8());
}

bool ChatClient::followPage(const QString& read, qsizetype held)
{
    if (m_pagedReads.follow(read, pageBound, held))
        return true;
    logEvent(QStringLiteral("%1 stopped after %2 pages and %3 rows").arg(read).arg(m_pagedReads.pages(read)).arg(held));
    return false;
}

void ChatClient::report(QString reason)
{
    Q_EMIT failed(reason);
}

QString ChatClient::notificationAccount() const
{
    if (m_uid.isEmpty())
        return {};
    return hash(m_serverKey + u'\n' + m_serverInstance + u'\n' + m_uid);
}

qint64 ChatClient::latestArrival() const
{
    return JsonNumber::whole(m_store.value(QStringLiteral("arrivalCounter")), 0);
}

QString ChatClient::publicUid() const
{
    if (m_uid.isEmpty())
        return {};
    const QJsonValue v = m_store.value(QStringLiteral("publicUid"));
    return v.isString() ? v.toString() : m_uid;
}

QString ChatClient::publicKey() const
{
    return m_devicePublicKey;
}

void ChatClient::setDeviceKey(const QByteArray& secret)
{
    m_deviceKey = secret;
    const QByteArray pk = DeviceVault::publicKey(secret);
    m_devicePublicKey = pk.isEmpty() ? QString() : QString::fromLatin1(pk.toBase64());
}
