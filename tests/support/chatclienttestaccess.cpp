/*
 * Opens the private state of a ChatClient to tests: most methods read or set one member directly,
 * or forward to a private step of the client, so a test can begin in the middle of a session and
 * check what is left after one. Setters change only memory here, and getters that return a
 * reference show the live member, which changes as the client does. The second half works as a
 * pair: asIfEveryPartHeldState() fills the session state, and membersOf() runs a table of probes
 * naming what is still held. A test fills, lets the client reset its session, then expects
 * partMembersHeld() to give empty lists. Both halves must name the same members for that check to
 * mean anything.
 */
#include "tests/support/chatclienttestaccess.h"

#include "core/chatclient_p.h"

#include "core/secrets.h"

namespace {

// The client wipes its secrets in place at the session reset, so it gets bytes of its own.
QByteArray ownCopy(const QByteArray& secret)
{
    // QByteArray shares its buffer between copies, so returning the argument would leave the test
    // and the client on the same bytes. The constructor taking a pointer and a size copies them
    // instead. An empty secret has nothing to copy and becomes a default QByteArray.
    return secret.isEmpty() ? QByteArray() : QByteArray(secret.constData(), secret.size());
}

}

// These getters return references, not snapshots. A test that compares a value before and after a
// client action has to copy it first, otherwise both sides of the comparison read the same member.
const QString& ChatClientTestAccess::token() const { return c.d->m_token; }
const QString& ChatClientTestAccess::uid() const { return c.d->m_uid; }
const QByteArray& ChatClientTestAccess::deviceKey() const { return c.d->m_deviceKey; }
const QString& ChatClientTestAccess::storePath() const { return c.d->m_storePath; }
const QString& ChatClientTestAccess::accountKey() const { return c.d->m_accountKey; }
const QString& ChatClientTestAccess::serverInstance() const { return c.d->m_serverInstance; }
const QJsonArray& ChatClientTestAccess::devices() const { return c.d->m_devices; }
const QJsonObject& ChatClientTestAccess::store() const { return c.d->m_store; }

// Puts the client in the state of a signed-in account by assigning its members. The session token
// is left as it was, so a test that needs one calls setSessionToken() as well. The store is taken
// as given; nothing here reads it from storePath.
void ChatClientTestAccess::signInOffline(const QString& uid, const QByteArray& deviceSecret, const QString& storePath,
                                         const QJsonObject& store)
{
    // Goes through the client's own setter, not an assignment, because the public key has to be
    // derived along with the secret; the probe table below checks both.
    c.d->setDeviceKey(ownCopy(deviceSecret));
    c.d->m_storePath = storePath;
    c.d->m_uid = uid;
    c.d->m_store = store;
}

void ChatClientTestAccess::setSessionToken(const QString& token) { c.d->m_token = token; }
void ChatClientTestAccess::setUid(const QString& uid) { c.d->m_uid = uid; }
// Through the client, so the public key it derives follows the secret.
void ChatClientTestAccess::setDeviceKey(const QByteArray& secret)
{
    c.d->setDeviceKey(ownCopy(secret));
}
// Changes the path alone. The store in memory stays what it was, so a test that wants the two to
// match sets the store too, with replaceStore() or signInOffline().
void ChatClientTestAccess::setStorePath(const QString& path) { c.d->m_storePath = path; }
void ChatClientTestAccess::setAccountKey(const QString& key) { c.d->m_accountKey = key; }
void ChatClientTestAccess::setServerInstance(const QString& id) { c.d->m_serverInstance = id; }
void ChatClientTestAccess::setDeviceList(const QJsonArray& rows) { c.d->m_devices = rows; }
void ChatClientTestAccess::replaceStore(const QJsonObject& store) { c.d->m_store = store; }
// Inserting under a key that exists replaces its value, and removing an absent key does nothing,
// so neither call needs a check by the test. The other members of the store stay as they are.
void ChatClientTestAccess::setStoreMember(const QString& key, const QJsonValue& value) { c.d->m_store.insert(key, value); }
void ChatClientTestAccess::removeStoreMember(const QString& key) { c.d->m_store.remove(key); }

void ChatClientTestAccess::setContactsLoaded(bool loaded) { c.d->m_contactsLoaded = loaded; }
void ChatClientTestAccess::setGroupsLoaded(bool loaded) { c.d->m_groupsLoaded = loaded; }
// The flag behind this is m_recallsLoaded, which the probe table lists as "recallsLoaded" in the
// "recalls" part; recallsInFlight() reads the guard of the same part.
void ChatClientTestAccess::setWithdrawalLogRead(bool read) { c.d->m_recallsLoaded = read; }
bool ChatClientTestAccess::contactsLoaded() const { return c.d->m_contactsLoaded; }
bool ChatClientTestAccess::groupsLoaded() const { return c.d->m_groupsLoaded; }
bool ChatClientTestAccess::withdrawalLogRead() const { return c.d->m_recallsLoaded; }
qint64 ChatClientTestAccess::friendRevision() const { return c.d->m_friendRevision; }

// The inFlight getters say whether a run is under way at this moment. They do not tell of a run
// that was turned away and waits to begin again; busy() further down looks at both.
bool ChatClientTestAccess::contactsRefreshInFlight() const { return c.d->m_contactsRefreshRun.inFlight(); }
bool ChatClientTestAccess::deviceListInFlight() const { return c.d->m_deviceListRun.inFlight(); }
bool ChatClientTestAccess::groupsInFlight() const { return c.d->m_groupsRun.inFlight(); }
bool ChatClientTestAccess::groupSendInFlight() const { return c.d->m_groupSendRun.inFlight(); }
bool ChatClientTestAccess::sendInFlight() const { return c.d->m_sendRun.inFlight(); }
bool ChatClientTestAccess::recallsInFlight() const { return c.d->m_recallsRun.inFlight(); }
bool ChatClientTestAccess::strangerInboxInFlight() const { return c.d->m_strangerInboxRun.inFlight(); }
qint64 ChatClientTestAccess::syncGatheredUpTo() const
{
    return c.d->syncGatheredUpTo();
}
bool ChatClientTestAccess::receiptsInFlight() const { return c.d->m_receiptsRun.inFlight(); }
bool ChatClientTestAccess::statusBatchInFlight() const { return c.d->m_statusBatchRun.inFlight(); }
bool ChatClientTestAccess::typingPollInFlight() const { return c.d->m_typingPollRun.inFlight(); }
bool ChatClientTestAccess::avatarPollInFlight() const { return c.d->m_avatarPollRun.inFlight(); }
bool ChatClientTestAccess::friendActivityInFlight() const { return c.d->m_friendActivityRun.inFlight(); }
bool ChatClientTestAccess::pushInFlight() const { return c.d->m_pushRun.inFlight(); }
bool ChatClientTestAccess::pairStatusInFlight() const { return c.d->m_pairStatusRun.inFlight(); }
// The client keeps two of these guards in an array: index 1 for groups, index 0 otherwise.
// cloudRestoreDone() uses the same order, and so do the "[0]" and "[1]" names in the probe table.
bool ChatClientTestAccess::cloudSyncInFlight(bool group) const { return c.d->m_cloudSyncRun[group ? 1 : 0].inFlight(); }
bool ChatClientTestAccess::cloudGrantInFlight() const { return c.d->m_cloudGrantRun.inFlight(); }
bool ChatClientTestAccess::cascadeIdle() const
{
    // Idle here means that none of the eleven guards in this list has a run under way. Push, pair
    // status, avatar, cloud, media poll and stranger send runs are not in the list, so a true
    // result says nothing about them. A guard added to the client has to be added here too if
    // tests are to wait for it.
    const ChatClient::Private& p = *c.d;
    for (const RefreshGuard* run : {&p.m_contactsRefreshRun, &p.m_deviceListRun, &p.m_friendActivityRun, &p.m_recallsRun,
                                    &p.m_strangerInboxRun, &p.m_groupsRun, &p.m_groupSendRun, &p.m_sendRun,
                                    &p.m_receiptsRun, &p.m_statusBatchRun, &p.m_typingPollRun})
        if (run->inFlight())
            return false;
    return true;
}
qint64 ChatClientTestAccess::groupsGeneration() const { return c.d->m_groupsRun.generation(); }
void ChatClientTestAccess::watchRequests(std::function<void(const QString&, const void*, bool)> watch)
{
    // The function replaces the one set before and stays in the client after this call returns.
    // Whatever it captures by reference must therefore live as long as the client may still call
    // it; the same holds for the gates and the delay function set below.
    c.d->m_requestWatch = std::move(watch);
}
void ChatClientTestAccess::setSyncOpenGate(std::function<void()> gate) { c.d->m_syncOpenGate = std::move(gate); }
// Begins the guard without starting any request, so no reply will arrive to finish it. The guard
// stays occupied until the client or the test releases it, and a refresh asked for meanwhile meets
// a guard that is already taken.
void ChatClientTestAccess::asIfContactsRefreshUnderWay() { c.d->m_contactsRefreshRun.begin(); }
void ChatClientTestAccess::asIfGroupsRefreshUnderWay() { c.d->m_groupsRun.begin(); }
void ChatClientTestAccess::asIfMembershipChanged() { c.d->m_groupsRun.invalidate(); }
void ChatClientTestAccess::holdSendQueue(bool held)
{
    // Occupying the send guard by hand keeps the queue from starting a run, so a test can look at
    // queued messages before they go out. Each hold needs its release. What finish() returns is
    // not used here, so this method does not itself start a run that was turned away during the
    // hold.
    if (held)
        c.d->m_sendRun.begin();
    else
        c.d->m_sendRun.finish();
}

bool ChatClientTestAccess::pollTickActive() const { return c.d->m_pollTick.isActive(); }
void ChatClientTestAccess::startPollTick() { c.d->m_pollTick.start(); }
void ChatClientTestAccess::stopPollTick() { c.d->m_pollTick.stop(); }
// Runs one poll step at once, whether or not the poll timer is active, so a test need not wait for
// the interval.
void ChatClientTestAccess::tick() { c.d->pollTick(); }
bool ChatClientTestAccess::pendingLoginTimerActive() const { return c.d->m_pendingLoginTimer.isActive(); }
void ChatClientTestAccess::startPendingLoginTimer(int ms)
{
    // A negative value starts the timer with the interval it already has; zero or more sets a new
    // one. QTimer keeps that interval, so after a start with 50 a later start with -1 runs for 50
    // ms again.
    if (ms < 0)
        c.d->m_pendingLoginTimer.start();
    else
        c.d->m_pendingLoginTimer.start(ms);
}
void ChatClientTestAccess::stopPendingLoginTimer() { c.d->m_pendingLoginTimer.stop(); }

const QJsonObject& ChatClientTestAccess::pendingLogin() const { return c.d->m_pendingLogin; }
const QString& ChatClientTestAccess::keptTicket() const { return c.d->m_keptTicket; }
const QString& ChatClientTestAccess::keptPassword() const { return c.d->m_keptPassword; }
void ChatClientTestAccess::setPendingLogin(const QJsonObject& record) { c.d->m_pendingLogin = record; }
void ChatClientTestAccess::keepLoginSecrets(const QString& ticket, const QString& password)
{
    // The ticket is assigned as it is and may share its buffer with the caller's string; only the
    // password gets a buffer of its own.
    c.d->m_keptTicket = ticket;
    // A copy of its own: the client wipes the kept password in place.
    c.d->m_keptPassword = password.isEmpty() ? QString() : QString(password.constData(), password.size());
}
const QString& ChatClientTestAccess::recoveryKey() const { return c.d->m_recoveryKey; }
const QByteArray& ChatClientTestAccess::archiveKey() const { return c.d->m_archiveKey; }
const QString& ChatClientTestAccess::pendingRecoveryFile() const { return c.d->m_pendingRecoveryFile; }
const QString& ChatClientTestAccess::shownPairingLink() const { return c.d->m_shownPairingLink; }
void ChatClientTestAccess::setRecoveryKey(const QString& publicKey) { c.d->m_recoveryKey = publicKey; }
void ChatClientTestAccess::setArchiveKey(const QByteArray& key)
{
    c.d->m_archiveKey = ownCopy(key);
}
// Hands the member itself to wipe(), where an assignment would only let go of the buffer.
// setArchiveKey() gives the client its own copy, so the test's key keeps its bytes.
void ChatClientTestAccess::dropArchiveKey() { wipe(c.d->m_archiveKey); }
void ChatClientTestAccess::setShownPairingLink(const QString& link) { c.d->m_shownPairingLink = link; }
bool ChatClientTestAccess::openIdentity(const QString& username, bool create, QByteArray& key, bool newDevice)
{
    // The key is passed on by reference, so whatever the client writes to it lands in the caller's
    // variable; pendingRecovery() does the same with its seed.
    return c.d->openIdentity(username, create, key, newDevice);
}
bool ChatClientTestAccess::pendingRecovery(const QString& username, const QByteArray& deviceKey, QByteArray& seed,
                                           bool create)
{
    return c.d->pendingRecovery(username, deviceKey, seed, create);
}
void ChatClientTestAccess::initializeRecovery(const QString& username, const QString& password)
{
    c.d->initializeRecovery(username, password);
}
void ChatClientTestAccess::pairChallenge(const QJsonObject& reply, const QString& key) { c.d->pairChallenge(reply, key); }
void ChatClientTestAccess::unlockDevice(const QJsonObject& account, const QByteArray& deviceKey, const QString& token)
{
    c.d->unlockDevice(account, deviceKey, token);
}

const QJsonArray& ChatClientTestAccess::awaitingVerification() const { return c.d->m_awaitingVerification; }
void ChatClientTestAccess::setAwaitingVerification(const QJsonArray& profiles) { c.d->m_awaitingVerification = profiles; }
bool ChatClientTestAccess::trustKey(const QString& uid, const QString& deviceKey) { return c.d->trustKey(uid, deviceKey); }

QString ChatClientTestAccess::lastBackgroundError() const { return c.d->m_lastBackgroundError; }
const QHash<QString, qint64>& ChatClientTestAccess::rateLimits() const { return c.d->m_rateLimits; }
// Inserting for a key that already has a limit replaces the old one. rateLimits() returns a
// reference to this same hash, so iterators taken from it should not be kept across this call or
// clearRateLimits().
void ChatClientTestAccess::setRateLimit(const QString& key, qint64 until) { c.d->m_rateLimits.insert(key, until); }
void ChatClientTestAccess::clearRateLimits() { c.d->m_rateLimits.clear(); }
void ChatClientTestAccess::rpc(QJsonObject request, ChatClient::OkCallback ok, ChatClient::ErrorCallback err,
                               ChatClient::RequestFlags flags)
{
    c.rpc(std::move(request), std::move(ok), std::move(err), flags);
}
void ChatClientTestAccess::receiveReplyLine(const QJsonObject& request, const QByteArray& line,
                                            ChatClient::OkCallback ok, ChatClient::ErrorCallback err)
{
    // Builds a request with the given callbacks and no flags, then feeds the line to the client's
    // reply handling as the answer to it. A test can so choose the exact bytes of a reply,
    // malformed ones included, without a server producing them.
    c.d->takeReplyLine(c.d->newRequest(request, std::move(ok), std::move(err), ChatClient::RequestFlag::None), line);
}

const QString& ChatClientTestAccess::readingId() const { return c.d->m_readingId; }
bool ChatClientTestAccess::readingGroup() const { return c.d->m_readingGroup; }
qint64 ChatClientTestAccess::statusCursor() const { return c.d->m_statusCursor; }
void ChatClientTestAccess::setStatusCursor(qint64 cursor) { c.d->m_statusCursor = cursor; }
bool ChatClientTestAccess::cloudRestoreDone(bool group) const { return c.d->m_cloudRestoreDone[group ? 1 : 0]; }
const QList<CloudText::Restore>& ChatClientTestAccess::cloudReasons() const { return c.d->m_cloudReasons; }

const QString& ChatClientTestAccess::transferCursor() const { return c.d->m_transferCursor; }
void ChatClientTestAccess::setTransferCursor(const QString& key) { c.d->m_transferCursor = key; }
bool ChatClientTestAccess::transferPumpBusy() const { return c.d->m_transferPumpBusy; }
bool ChatClientTestAccess::hasTransferBackoff(const QString& key) const { return c.d->m_transferBackoffs.contains(key); }
// Gives -1 when the key has no entry, so an entry of 0 can be told from none; hasTransferBackoff()
// asks only whether there is one. relaySendDeadline() and relayReceiveRetry() use -1 in the same
// way.
qint64 ChatClientTestAccess::transferBackoff(const QString& key) const { return c.d->m_transferBackoffs.value(key, -1); }
qint64 ChatClientTestAccess::relaySendDeadline(const QString& rid) const
{
    return c.d->m_relaySendDeadlines.value(rid, -1);
}
void ChatClientTestAccess::failStep(const QString& key, const QJsonObject& record, const QString& code)
{
    c.d->failTransferStep(key, record, code);
}
const QSet<QString>& ChatClientTestAccess::relayReceiving() const { return c.d->m_relayReceiving; }
void ChatClientTestAccess::markRelayReceiving(const QString& rid) { c.d->m_relayReceiving.insert(rid); }
int ChatClientTestAccess::relayReceiveRetry(const QString& rid) const { return c.d->m_relayReceiveRetries.value(rid, -1); }
void ChatClientTestAccess::receiveMedia(const QJsonObject& offer) { c.d->receiveMedia(offer); }
void ChatClientTestAccess::setTransfer(const QString& key, const QJsonObject& record) { c.setTransfer(key, record); }
void ChatClientTestAccess::finishSend(bool group, const QJsonValue& id, const QJsonValue& seq, const QString& error)
{
    c.d->finishSend(group, id, seq, error);
}
QJsonObject ChatClientTestAccess::nextSend(const QJsonArray& queue, const QString& op) const { return c.d->nextSend(queue, op); }
// The rule depends on the code alone, so this is static and a test can go through error codes
// without a client.
bool ChatClientTestAccess::terminalSendError(const QString& code) { return ChatClient::Private::terminalSendError(code); }
void ChatClientTestAccess::setRelayRerunDelay(std::function<int(int)> delay)
{
    c.d->m_relayRerunDelay = std::move(delay);
}

namespace {

// A run under way, or one turned away meanwhile that would begin again.
bool busy(const RefreshGuard& run)
{
    // Works on a copy because finish() changes the guard, and a probe must leave the client as it
    // found it. With no run under way, finish() tells whether a turned-away one would begin again.
    // A reset that ended the run but forgot that request would pass inFlight() alone and is caught
    // here.
    RefreshGuard copy = run;
    return copy.inFlight() || copy.finish();
}
void occupy(RefreshGuard& run)
{
    // The first begin() takes the guard and the second is turned away, which leaves a wish to run
    // again. Both halves of busy() then have something to find: the run under way, and the repeat
    // once that run is over.
    run.begin();
    run.begin();
}

}

void ChatClientTestAccess::asIfEveryPartHeldState()
{
    // Each value set below has to differ from what its probe in membersOf() takes as fresh: 1
    // where the probe compares with 0 or -1, true for flags, one entry for containers. A member
    // set to its fresh value would look reset before any reset took place.
    ChatClient::Private& p = *c.d;
    const QJsonObject some{{QStringLiteral("k"), 1}};
    const QString text = QStringLiteral("x");
    p.m_wantedPush = p.m_registeredPush = p.m_sentPushSettings = some;
    occupy(p.m_pushRun);
    p.m_pushUnregister = p.m_pushDisabled = true;
    p.m_pushRetryAt = 1;
    p.m_friendRevision = p.m_friendActivityDropped = p.m_friendActivityMismatch = 1;
    occupy(p.m_friendActivityRun);
    keepLoginSecrets(text, QStringLiteral("pass") + text);
    p.m_pendingLogin = some;
    occupy(p.m_pairStatusRun);
    // This timer and the poll tick near the end really run. If the test lets the event loop turn
    // before the reset, they can fire and act on the placeholder state.
    p.m_pendingLoginTimer.start();
    p.m_shownPairingLink = p.m_pendingRecoveryFile = text;
    setArchiveKey(QByteArray(32, '\x33'));
    for (RefreshGuard& run : p.m_cloudSyncRun)
        occupy(run);
    p.m_cloudRestoreDone[0] = p.m_cloudRestoreDone[1] = true;
    occupy(p.m_cloudGrantRun);
    // A default entry is enough, since the probe asks only whether the list is empty. The expired
    // weak_ptr added to the case exports further down counts for the same reason.
    p.m_cloudReasons.append(CloudText::Restore{});
    for (RefreshGuard* run : {&p.m_receiptsRun, &p.m_statusBatchRun, &p.m_typingPollRun})
        occupy(*run);
    p.m_readingGroup = true;
    p.m_readingId = text;
    p.m_typingUsers = some;
    p.m_lastTypingStart = p.m_statusCursor = 1;
    p.m_devices = p.m_awaitingVerification = QJsonArray{some};
    occupy(p.m_deviceListRun);
    p.m_offeredKeys.insert(text, text);
    p.m_offerDigests.insert(text, text);
    occupy(p.m_avatarPollRun);
    p.m_avatarRequestTimes.insert(text, 1);
    p.m_caseExports.append(std::weak_ptr<CaseExport>());
    p.m_recallsLoaded = p.m_strangerInboxLoaded = p.m_contactsLoaded = p.m_groupsLoaded = true;
    for (RefreshGuard* run : {&p.m_recallsRun, &p.m_strangerInboxRun, &p.m_strangerSendRun, &p.m_contactsRefreshRun,
                              &p.m_groupsRun, &p.m_mediaPollRun, &p.m_sendRun, &p.m_groupSendRun})
        occupy(*run);
    p.m_relayReceiving.insert(text);
    p.m_relaySendDeadlines.insert(text, 1);
    p.m_relaySendRetries.insert(text, 1);
    p.m_relayReceiveRetries.insert(text, 1);
    // A function that does nothing still makes the std::function non-empty, which is what its
    // probe tests, and calling it has no effect.
    p.m_stageWorkerStop = [] {};
    p.m_transferCursor = text;
    p.m_transferBackoffs.insert(text, 1);
    p.m_transferPumpBusy = true;
    p.m_publicationAwaited = true;
    p.m_groupFileCache.insert(text, QJsonArray{some});
    p.m_groupFileRuns.insert(text);
    // The probe asks for the pages of this same name, "r"; with another name here it would find
    // none and report the member as fresh.
    p.m_pagedReads.follow(QStringLiteral("r"), PageBound{});
    p.m_pinsKept = 1;
    p.m_serverInstance = p.m_recoveryKey = p.m_accountKey = p.m_token = p.m_lastBackgroundError = text;
    p.m_rateLimits.insert(text, 1);
    p.m_pollTick.start();
    // Covers five probes at once: uid, store, storePath, deviceKey and devicePublicKey, the last
    // through the client's key setter. The path is the bare text "x", not a store on disk.
    signInOffline(text, QByteArray(32, '\x5a'), text, some);
}

QStringList ChatClientTestAccess::membersOf(const QString& part, const ChatClient* held)
{
    using P = const ChatClient::Private&;
    // One row of the table: a part, a member of it, and a test for whether the member differs from
    // its fresh value. The lambdas capture nothing, so they convert to plain function pointers,
    // and they take the client's state as const, so probing cannot alter it.
    struct HeldProbe {
        const char* part;
        const char* member;
        bool (*holds)(P);
    };
    // What each part of the client holds while a session runs: everything the session reset is to
    // bring back to what a fresh client has. asIfEveryPartHeldState sets each.
    static const HeldProbe kHeldProbes[] = {
        {"push", "wantedPush", [](P p) { return !p.m_wantedPush.isEmpty(); }},
        {"push", "registeredPush", [](P p) { return !p.m_registeredPush.isEmpty(); }},
        {"push", "sentPushSettings", [](P p) { return !p.m_sentPushSettings.isEmpty(); }},
        {"push", "pushRun", [](P p) { return busy(p.m_pushRun); }},
        {"push", "pushUnregister", [](P p) { return p.m_pushUnregister; }},
        {"push", "pushDisabled", [](P p) { return p.m_pushDisabled; }},
        {"push", "pushRetryAt", [](P p) { return p.m_pushRetryAt != 0; }},
        {"friend activity", "friendRevision", [](P p) { return p.m_friendRevision != -1; }},
        {"friend activity", "friendActivityRun", [](P p) { return busy(p.m_friendActivityRun); }},
        {"friend activity", "friendActivityDropped", [](P p) { return p.m_friendActivityDropped != -1; }},
        {"friend activity", "friendActivityMismatch", [](P p) { return p.m_friendActivityMismatch != -1; }},
        {"sign-in", "pendingLogin", [](P p) { return !p.m_pendingLogin.isEmpty(); }},
        {"sign-in", "keptTicket", [](P p) { return !p.m_keptTicket.isEmpty(); }},
        {"sign-in", "keptPassword", [](P p) { return !p.m_keptPassword.isEmpty(); }},
        {"sign-in", "pairStatusRun", [](P p) { return busy(p.m_pairStatusRun); }},
        {"sign-in", "pendingLoginTimer", [](P p) { return p.m_pendingLoginTimer.isActive(); }},
        {"sign-in", "shownPairingLink", [](P p) { return !p.m_shownPairingLink.isEmpty(); }},
        {"sign-in", "pendingRecoveryFile", [](P p) { return !p.m_pendingRecoveryFile.isEmpty(); }},
        {"cloud archive", "archiveKey", [](P p) { return !p.m_archiveKey.isEmpty(); }},
        {"cloud archive", "cloudSyncRun[0]", [](P p) { return busy(p.m_cloudSyncRun[0]); }},
        {"cloud archive", "cloudSyncRun[1]", [](P p) { return busy(p.m_cloudSyncRun[1]); }},
        {"cloud archive", "cloudRestoreDone[0]", [](P p) { return p.m_cloudRestoreDone[0]; }},
        {"cloud archive", "cloudRestoreDone[1]", [](P p) { return p.m_cloudRestoreDone[1]; }},
        {"cloud archive", "cloudGrantRun", [](P p) { return busy(p.m_cloudGrantRun); }},
        {"cloud archive", "cloudReasons", [](P p) { return !p.m_cloudReasons.isEmpty(); }},
        {"signals", "receiptsRun", [](P p) { return busy(p.m_receiptsRun); }},
        {"signals", "statusBatchRun", [](P p) { return busy(p.m_statusBatchRun); }},
        {"signals", "typingPollRun", [](P p) { return busy(p.m_typingPollRun); }},
        {"signals", "readingGroup", [](P p) { return p.m_readingGroup; }},
        {"signals", "readingId", [](P p) { return !p.m_readingId.isEmpty(); }},
        {"signals", "typingUsers", [](P p) { return !p.m_typingUsers.isEmpty(); }},
        {"signals", "lastTypingStart", [](P p) { return p.m_lastTypingStart != 0; }},
        {"signals", "statusCursor", [](P p) { return p.m_statusCursor != 0; }},
        {"devices", "devices", [](P p) { return !p.m_devices.isEmpty(); }},
        {"devices", "deviceListRun", [](P p) { return busy(p.m_deviceListRun); }},
        {"devices", "offeredKeys", [](P p) { return !p.m_offeredKeys.isEmpty(); }},
        {"devices", "offerDigests", [](P p) { return !p.m_offerDigests.isEmpty(); }},
        {"devices", "awaitingVerification", [](P p) { return !p.m_awaitingVerification.isEmpty(); }},
        {"avatars", "avatarPollRun", [](P p) { return busy(p.m_avatarPollRun); }},
        {"avatars", "avatarRequestTimes", [](P p) { return !p.m_avatarRequestTimes.isEmpty(); }},
        {"case exports", "caseExports", [](P p) { return !p.m_caseExports.isEmpty(); }},
        {"recalls", "recallsLoaded", [](P p) { return p.m_recallsLoaded; }},
        {"recalls", "recallsRun", [](P p) { return busy(p.m_recallsRun); }},
        {"strangers", "strangerInboxRun", [](P p) { return busy(p.m_strangerInboxRun); }},
        {"strangers", "strangerSendRun", [](P p) { return busy(p.m_strangerSendRun); }},
        {"strangers", "strangerInboxLoaded", [](P p) { return p.m_strangerInboxLoaded; }},
        {"contacts", "contactsLoaded", [](P p) { return p.m_contactsLoaded; }},
        {"contacts", "contactsRefreshRun", [](P p) { return busy(p.m_contactsRefreshRun); }},
        {"groups", "groupsRun", [](P p) { return busy(p.m_groupsRun); }},
        {"groups", "groupsLoaded", [](P p) { return p.m_groupsLoaded; }},
        {"transfers", "mediaPollRun", [](P p) { return busy(p.m_mediaPollRun); }},
        {"transfers", "relayReceiving", [](P p) { return !p.m_relayReceiving.isEmpty(); }},
        {"transfers", "relaySendDeadlines", [](P p) { return !p.m_relaySendDeadlines.isEmpty(); }},
        {"transfers", "relaySendRetries", [](P p) { return !p.m_relaySendRetries.isEmpty(); }},
        {"transfers", "relayReceiveRetries", [](P p) { return !p.m_relayReceiveRetries.isEmpty(); }},
        {"transfers", "stageWorkerStop", [](P p) { return bool(p.m_stageWorkerStop); }},
        {"transfers", "transferCursor", [](P p) { return !p.m_transferCursor.isEmpty(); }},
        {"transfers", "transferBackoffs", [](P p) { return !p.m_transferBackoffs.isEmpty(); }},
        {"transfers", "transferPumpBusy", [](P p) { return p.m_transferPumpBusy; }},
        {"transfers", "publicationAwaited", [](P p) { return p.m_publicationAwaited; }},
        {"transfers", "groupFileCache", [](P p) { return !p.m_groupFileCache.isEmpty(); }},
        {"transfers", "groupFileRuns", [](P p) { return !p.m_groupFileRuns.isEmpty(); }},
        {"send queues", "sendRun", [](P p) { return busy(p.m_sendRun); }},
        {"send queues", "groupSendRun", [](P p) { return busy(p.m_groupSendRun); }},
        {"session", "pagedReads", [](P p) { return p.m_pagedReads.pages(QStringLiteral("r")) != 0; }},
        {"session", "pinsKept", [](P p) { return p.m_pinsKept != -1; }},
        {"session", "serverInstance", [](P p) { return !p.m_serverInstance.isEmpty(); }},
        {"session", "recoveryKey", [](P p) { return !p.m_recoveryKey.isEmpty(); }},
        {"session", "rateLimits", [](P p) { return !p.m_rateLimits.isEmpty(); }},
        {"session", "accountKey", [](P p) { return !p.m_accountKey.isEmpty(); }},
        {"session", "pollTick", [](P p) { return p.m_pollTick.isActive(); }},
        {"session", "token", [](P p) { return !p.m_token.isEmpty(); }},
        {"session", "uid", [](P p) { return !p.m_uid.isEmpty(); }},
        {"session", "store", [](P p) { return !p.m_store.isEmpty(); }},
        {"session", "storePath", [](P p) { return !p.m_storePath.isEmpty(); }},
        {"session", "deviceKey", [](P p) { return !p.m_deviceKey.isEmpty(); }},
        {"session", "devicePublicKey", [](P p) { return !p.m_devicePublicKey.isEmpty(); }},
        {"session", "lastBackgroundError", [](P p) { return !p.m_lastBackgroundError.isEmpty(); }},
    };

    // Names come out in table order. Without a client every row of the part is taken: "contacts"
    // gives contactsLoaded and contactsRefreshRun. With one, only rows whose probe holds remain.
    // The null check comes first in the condition, so no probe runs without a client. The part
    // must match exactly; an unknown one gives an empty list, which looks just like a part that
    // holds nothing.
    QStringList members;
    for (const HeldProbe& probe : kHeldProbes)
        if (part == QLatin1String(probe.part) && (!held || probe.holds(*held->d)))
            members.append(QLatin1String(probe.member));
    return members;
}

// The full list of a part is what partMembersHeld() should give after asIfEveryPartHeldState().
// Comparing the two before a reset shows that every probe can see its member, so that an empty
// list afterwards is a real result.
QStringList ChatClientTestAccess::partMembers(const QString& part) { return membersOf(part, nullptr); }
QStringList ChatClientTestAccess::partMembersHeld(const QString& part) const { return membersOf(part, &c); }
void ChatClientTestAccess::setRelayPrefetchGate(std::function<void()> gate)
{
    c.d->m_relayPrefetchGate = std::move(gate);
}
