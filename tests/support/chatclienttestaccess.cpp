#include "tests/support/chatclienttestaccess.h"

#include "core/secrets.h"

const QString& ChatClientTestAccess::token() const { return c.m_token; }
const QString& ChatClientTestAccess::uid() const { return c.m_uid; }
const QByteArray& ChatClientTestAccess::deviceKey() const { return c.m_deviceKey; }
const QString& ChatClientTestAccess::storePath() const { return c.m_storePath; }
const QString& ChatClientTestAccess::accountKey() const { return c.m_accountKey; }
const QString& ChatClientTestAccess::serverInstance() const { return c.m_serverInstance; }
const QJsonArray& ChatClientTestAccess::devices() const { return c.m_devices; }
const QJsonObject& ChatClientTestAccess::store() const { return c.m_store; }

void ChatClientTestAccess::signInOffline(const QString& uid, const QByteArray& deviceSecret, const QString& storePath,
                                         const QJsonObject& store)
{
    // A copy of its own: the session reset wipes the client's key in place.
    c.setDeviceKey(QByteArray(deviceSecret.constData(), deviceSecret.size()));
    c.m_storePath = storePath;
    c.m_uid = uid;
    c.m_store = store;
}

void ChatClientTestAccess::setSessionToken(const QString& token) { c.m_token = token; }
void ChatClientTestAccess::setUid(const QString& uid) { c.m_uid = uid; }
// Through the client, so the public key it derives follows the secret.
void ChatClientTestAccess::setDeviceKey(const QByteArray& secret)
{
    c.setDeviceKey(QByteArray(secret.constData(), secret.size()));
}
void ChatClientTestAccess::setStorePath(const QString& path) { c.m_storePath = path; }
void ChatClientTestAccess::setAccountKey(const QString& key) { c.m_accountKey = key; }
void ChatClientTestAccess::setServerInstance(const QString& id) { c.m_serverInstance = id; }
void ChatClientTestAccess::setDeviceList(const QJsonArray& rows) { c.m_devices = rows; }
void ChatClientTestAccess::replaceStore(const QJsonObject& store) { c.m_store = store; }
void ChatClientTestAccess::setStoreMember(const QString& key, const QJsonValue& value) { c.m_store.insert(key, value); }
void ChatClientTestAccess::removeStoreMember(const QString& key) { c.m_store.remove(key); }

void ChatClientTestAccess::setContactsLoaded(bool loaded) { c.m_contactsLoaded = loaded; }
void ChatClientTestAccess::setGroupsLoaded(bool loaded) { c.m_groupsLoaded = loaded; }
void ChatClientTestAccess::setWithdrawalLogRead(bool read) { c.m_recallsLoaded = read; }
bool ChatClientTestAccess::contactsLoaded() const { return c.m_contactsLoaded; }
bool ChatClientTestAccess::groupsLoaded() const { return c.m_groupsLoaded; }
bool ChatClientTestAccess::withdrawalLogRead() const { return c.m_recallsLoaded; }
qint64 ChatClientTestAccess::friendRevision() const { return c.m_friendRevision; }

bool ChatClientTestAccess::contactsRefreshInFlight() const { return c.m_contactsRefreshRun.inFlight(); }
bool ChatClientTestAccess::deviceListInFlight() const { return c.m_deviceListRun.inFlight(); }
bool ChatClientTestAccess::groupsInFlight() const { return c.m_groupsRun.inFlight(); }
bool ChatClientTestAccess::groupSendInFlight() const { return c.m_groupSendRun.inFlight(); }
bool ChatClientTestAccess::sendInFlight() const { return c.m_sendRun.inFlight(); }
bool ChatClientTestAccess::recallsInFlight() const { return c.m_recallsRun.inFlight(); }
bool ChatClientTestAccess::receiptsInFlight() const { return c.m_receiptsRun.inFlight(); }
bool ChatClientTestAccess::statusBatchInFlight() const { return c.m_statusBatchRun.inFlight(); }
bool ChatClientTestAccess::typingPollInFlight() const { return c.m_typingPollRun.inFlight(); }
bool ChatClientTestAccess::avatarPollInFlight() const { return c.m_avatarPollRun.inFlight(); }
bool ChatClientTestAccess::friendActivityInFlight() const { return c.m_friendActivityRun.inFlight(); }
bool ChatClientTestAccess::pushInFlight() const { return c.m_pushRun.inFlight(); }
bool ChatClientTestAccess::pairStatusInFlight() const { return c.m_pairStatusRun.inFlight(); }
bool ChatClientTestAccess::cloudSyncInFlight(bool group) const { return c.m_cloudSyncRun[group ? 1 : 0].inFlight(); }
bool ChatClientTestAccess::cloudGrantInFlight() const { return c.m_cloudGrantRun.inFlight(); }
qint64 ChatClientTestAccess::groupsGeneration() const { return c.m_groupsRun.generation(); }
void ChatClientTestAccess::asIfContactsRefreshUnderWay() { c.m_contactsRefreshRun.begin(); }
void ChatClientTestAccess::asIfGroupsRefreshUnderWay() { c.m_groupsRun.begin(); }
void ChatClientTestAccess::asIfMembershipChanged() { c.m_groupsRun.invalidate(); }
void ChatClientTestAccess::holdSendQueue(bool held)
{
    if (held)
        c.m_sendRun.begin();
    else
        c.m_sendRun.finish();
}

bool ChatClientTestAccess::pollTickActive() const { return c.m_pollTick.isActive(); }
void ChatClientTestAccess::startPollTick() { c.m_pollTick.start(); }
void ChatClientTestAccess::stopPollTick() { c.m_pollTick.stop(); }
void ChatClientTestAccess::tick() { c.pollTick(); }
bool ChatClientTestAccess::pendingLoginTimerActive() const { return c.m_pendingLoginTimer.isActive(); }
void ChatClientTestAccess::startPendingLoginTimer(int ms)
{
    if (ms < 0)
        c.m_pendingLoginTimer.start();
    else
        c.m_pendingLoginTimer.start(ms);
}
void ChatClientTestAccess::stopPendingLoginTimer() { c.m_pendingLoginTimer.stop(); }

const QJsonObject& ChatClientTestAccess::pendingLogin() const { return c.m_pendingLogin; }
const QString& ChatClientTestAccess::keptTicket() const { return c.m_keptTicket; }
const QString& ChatClientTestAccess::keptPassword() const { return c.m_keptPassword; }
void ChatClientTestAccess::setPendingLogin(const QJsonObject& record) { c.m_pendingLogin = record; }
void ChatClientTestAccess::keepLoginSecrets(const QString& ticket, const QString& password)
{
    c.m_keptTicket = ticket;
    // A copy of its own: the client wipes the kept password in place.
    c.m_keptPassword = QString(password.constData(), password.size());
}
const QString& ChatClientTestAccess::recoveryKey() const { return c.m_recoveryKey; }
const QByteArray& ChatClientTestAccess::archiveKey() const { return c.m_archiveKey; }
const QString& ChatClientTestAccess::pendingRecoveryFile() const { return c.m_pendingRecoveryFile; }
const QString& ChatClientTestAccess::shownPairingLink() const { return c.m_shownPairingLink; }
void ChatClientTestAccess::setRecoveryKey(const QString& publicKey) { c.m_recoveryKey = publicKey; }
void ChatClientTestAccess::setArchiveKey(const QByteArray& key)
{
    c.m_archiveKey = QByteArray(key.constData(), key.size());
}
void ChatClientTestAccess::dropArchiveKey() { wipe(c.m_archiveKey); }
void ChatClientTestAccess::setShownPairingLink(const QString& link) { c.m_shownPairingLink = link; }
bool ChatClientTestAccess::openIdentity(const QString& username, bool create, QByteArray& key, bool newDevice)
{
    return c.openIdentity(username, create, key, newDevice);
}
bool ChatClientTestAccess::pendingRecovery(const QString& username, const QByteArray& deviceKey, QByteArray& seed,
                                           bool create)
{
    return c.pendingRecovery(username, deviceKey, seed, create);
}
void ChatClientTestAccess::initializeRecovery(const QString& username, const QString& password)
{
    c.initializeRecovery(username, password);
}
void ChatClientTestAccess::pairChallenge(const QJsonObject& reply, const QString& key) { c.pairChallenge(reply, key); }
void ChatClientTestAccess::unlockDevice(const QJsonObject& account, const QByteArray& deviceKey, const QString& token)
{
    c.unlockDevice(account, deviceKey, token);
}

const QJsonArray& ChatClientTestAccess::awaitingVerification() const { return c.m_awaitingVerification; }
void ChatClientTestAccess::setAwaitingVerification(const QJsonArray& profiles) { c.m_awaitingVerification = profiles; }
bool ChatClientTestAccess::trustKey(const QString& uid, const QString& deviceKey) { return c.trustKey(uid, deviceKey); }

QString ChatClientTestAccess::lastBackgroundError() const { return c.m_lastBackgroundError; }
const QHash<QString, qint64>& ChatClientTestAccess::rateLimits() const { return c.m_rateLimits; }
void ChatClientTestAccess::setRateLimit(const QString& key, qint64 until) { c.m_rateLimits.insert(key, until); }
void ChatClientTestAccess::clearRateLimits() { c.m_rateLimits.clear(); }
void ChatClientTestAccess::rpc(QJsonObject request, ChatClient::OkCallback ok, ChatClient::ErrorCallback err,
                               ChatClient::RequestFlags flags)
{
    c.rpc(std::move(request), std::move(ok), std::move(err), flags);
}
void ChatClientTestAccess::receiveReplyLine(const QJsonObject& request, const QByteArray& line,
                                            ChatClient::OkCallback ok, ChatClient::ErrorCallback err)
{
    c.takeReplyLine(c.newRequest(request, std::move(ok), std::move(err), ChatClient::RequestFlag::None), line);
}

const QString& ChatClientTestAccess::readingId() const { return c.m_readingId; }
bool ChatClientTestAccess::readingGroup() const { return c.m_readingGroup; }
qint64 ChatClientTestAccess::statusCursor() const { return c.m_statusCursor; }
void ChatClientTestAccess::setStatusCursor(qint64 cursor) { c.m_statusCursor = cursor; }
bool ChatClientTestAccess::cloudRestoreDone(bool group) const { return c.m_cloudRestoreDone[group ? 1 : 0]; }
const QList<CloudText::Restore>& ChatClientTestAccess::cloudReasons() const { return c.m_cloudReasons; }

const QString& ChatClientTestAccess::transferCursor() const { return c.m_transferCursor; }
void ChatClientTestAccess::setTransferCursor(const QString& key) { c.m_transferCursor = key; }
bool ChatClientTestAccess::transferPumpBusy() const { return c.m_transferPumpBusy; }
bool ChatClientTestAccess::hasTransferBackoff(const QString& key) const { return c.m_transferBackoffs.contains(key); }
qint64 ChatClientTestAccess::transferBackoff(const QString& key) const { return c.m_transferBackoffs.value(key, -1); }
qint64 ChatClientTestAccess::relaySendDeadline(const QString& rid) const
{
    return c.m_relaySendDeadlines.value(rid, -1);
}
void ChatClientTestAccess::failStep(const QString& key, const QJsonObject& record, const QString& code)
{
    c.failTransferStep(key, record, code);
}
const QSet<QString>& ChatClientTestAccess::relayReceiving() const { return c.m_relayReceiving; }
void ChatClientTestAccess::markRelayReceiving(const QString& rid) { c.m_relayReceiving.insert(rid); }
int ChatClientTestAccess::relayReceiveRetry(const QString& rid) const { return c.m_relayReceiveRetries.value(rid, -1); }
void ChatClientTestAccess::setRelayRerunDelay(std::function<int(int)> delay)
{
    c.m_relayRerunDelay = std::move(delay);
}
