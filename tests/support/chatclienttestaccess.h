#pragma once

#include "core/chatclient.h"

// Lets tests put a client into states that otherwise take a whole sign-in, and read back
// private members a user would only observe indirectly. A member tests only read is a const
// probe; a state tests set is a named setter where one exists.
class ChatClientTestAccess {
public:
    explicit ChatClientTestAccess(ChatClient& c)
        : c(c)
    {
    }
    QString& token() { return c.m_token; }
    QString& uid() { return c.m_uid; }
    QString& keptPassword() { return c.m_keptPassword; }
    // Writes go through the client, so the public key it derives follows the secret.
    class DeviceKey {
    public:
        explicit DeviceKey(ChatClient& c)
            : c(c)
        {
        }
        DeviceKey& operator=(const QByteArray& secret)
        {
            c.setDeviceKey(secret);
            return *this;
        }
        operator const QByteArray&() const { return c.m_deviceKey; }
        bool isEmpty() const { return c.m_deviceKey.isEmpty(); }
        const char* constData() const { return c.m_deviceKey.constData(); }
        qsizetype size() const { return c.m_deviceKey.size(); }
        void clear() { c.setDeviceKey({}); }

    private:
        ChatClient& c;
    };
    DeviceKey deviceKey() { return DeviceKey(c); }
    QString& storePath() { return c.m_storePath; }
    QByteArray& archiveKey() { return c.m_archiveKey; }
    bool cloudSyncInFlight(bool group) const { return c.m_cloudSyncRun[group ? 1 : 0].inFlight(); }
    bool cloudRestoreDone(bool group) const { return c.m_cloudRestoreDone[group ? 1 : 0]; }
    bool cloudGrantInFlight() const { return c.m_cloudGrantRun.inFlight(); }
    QJsonObject& pendingLogin() { return c.m_pendingLogin; }
    QString& keptTicket() { return c.m_keptTicket; }
    bool pairStatusInFlight() const { return c.m_pairStatusRun.inFlight(); }
    QJsonArray& devices() { return c.m_devices; }
    QJsonObject& store() { return c.m_store; }
    QHash<QString, qint64>& rateLimits() { return c.m_rateLimits; }
    QString& serverInstance() { return c.m_serverInstance; }
    QString lastBackgroundError() const { return c.m_lastBackgroundError; }
    bool& contactsLoaded() { return c.m_contactsLoaded; }
    bool pushInFlight() const { return c.m_pushRun.inFlight(); }
    const QString& readingId() const { return c.m_readingId; }
    bool readingGroup() const { return c.m_readingGroup; }
    bool& groupsLoaded() { return c.m_groupsLoaded; }
    bool groupsInFlight() const { return c.m_groupsRun.inFlight(); }
    // A group refresh under way, which a group sync page the test runs itself goes on with.
    void asIfGroupsRefreshUnderWay() { c.m_groupsRun.begin(); }
    bool groupSendInFlight() const { return c.m_groupSendRun.inFlight(); }
    qint64 groupsGeneration() const { return c.m_groupsRun.generation(); }
    // As if a membership change had gone through: a group list under way may predate it.
    void asIfMembershipChanged() { c.m_groupsRun.invalidate(); }
    bool contactsRefreshInFlight() const { return c.m_contactsRefreshRun.inFlight(); }
    // A contacts refresh under way, which a sync page the test runs itself goes on with.
    void asIfContactsRefreshUnderWay() { c.m_contactsRefreshRun.begin(); }
    qint64 friendRevision() const { return c.m_friendRevision; }
    // As if this session had read the withdrawal log, or not yet: the visible history waits for it.
    void setWithdrawalLogRead(bool read) { c.m_recallsLoaded = read; }
    bool withdrawalLogRead() const { return c.m_recallsLoaded; }
    bool recallsInFlight() const { return c.m_recallsRun.inFlight(); }
    QTimer& pollTick() { return c.m_pollTick; }
    // One run of the poll tick's work, without waiting for its timer.
    void tick() { c.pollTick(); }
    QTimer& pendingLoginTimer() { return c.m_pendingLoginTimer; }
    QString& accountKey() { return c.m_accountKey; }
    QString& recoveryKey() { return c.m_recoveryKey; }
    QJsonArray& awaitingVerification() { return c.m_awaitingVerification; }
    bool deviceListInFlight() const { return c.m_deviceListRun.inFlight(); }
    bool sendInFlight() const { return c.m_sendRun.inFlight(); }
    // As if a send were under way, which holds the queue until released.
    void holdSendQueue(bool held)
    {
        if (held)
            c.m_sendRun.begin();
        else
            c.m_sendRun.finish();
    }
    bool receiptsInFlight() const { return c.m_receiptsRun.inFlight(); }
    bool statusBatchInFlight() const { return c.m_statusBatchRun.inFlight(); }
    bool typingPollInFlight() const { return c.m_typingPollRun.inFlight(); }
    qint64& statusCursor() { return c.m_statusCursor; }
    bool avatarPollInFlight() const { return c.m_avatarPollRun.inFlight(); }
    // The transfer pump: where its round robin stands, whether a step is in flight, and the
    // back-off of a record. A test stands in for a server step through failStep.
    const QString& transferCursor() const { return c.m_transferCursor; }
    void setTransferCursor(const QString& key) { c.m_transferCursor = key; }
    bool transferPumpBusy() const { return c.m_transferPumpBusy; }
    bool hasTransferBackoff(const QString& key) const { return c.m_transferBackoffs.contains(key); }
    // Core-clock milliseconds; -1 when there is none.
    qint64 transferBackoff(const QString& key) const { return c.m_transferBackoffs.value(key, -1); }
    qint64 relaySendDeadline(const QString& rid) const { return c.m_relaySendDeadlines.value(rid, -1); }
    // The relay receiver: its active rids, the last "relay_wait" delay of a rid (-1: none), and
    // the delay its re-runs actually wait for a requested one.
    QSet<QString>& relayReceiving() { return c.m_relayReceiving; }
    int relayReceiveRetry(const QString& rid) const { return c.m_relayReceiveRetries.value(rid, -1); }
    void setRelayRerunDelay(std::function<int(int)> delay) { c.m_relayRerunDelay = std::move(delay); }
    void failStep(const QString& key, const QJsonObject& record, const QString& code)
    {
        c.failTransferStep(key, record, code);
    }
    bool friendActivityInFlight() const { return c.m_friendActivityRun.inFlight(); }
    // What the last restore page did with each of its items, in order.
    const QList<CloudText::Restore>& cloudReasons() const { return c.m_cloudReasons; }
    bool openIdentity(const QString& username, bool create, QByteArray& key, bool newDevice)
    {
        return c.openIdentity(username, create, key, newDevice);
    }
    bool trustKey(const QString& uid, const QString& deviceKey) { return c.trustKey(uid, deviceKey); }
    QString& pendingRecoveryFile() { return c.m_pendingRecoveryFile; }
    QString& shownPairingLink() { return c.m_shownPairingLink; }
    bool pendingRecovery(const QString& username, const QByteArray& deviceKey, QByteArray& seed, bool create)
    {
        return c.pendingRecovery(username, deviceKey, seed, create);
    }
    void initializeRecovery(const QString& username, const QString& password) { c.initializeRecovery(username, password); }
    void pairChallenge(const QJsonObject& reply, const QString& key) { c.pairChallenge(reply, key); }
    void rpc(QJsonObject request, ChatClient::OkCallback ok, ChatClient::ErrorCallback err,
             ChatClient::RequestFlags flags)
    {
        c.rpc(std::move(request), std::move(ok), std::move(err), flags);
    }
    // The transport without a socket: `line` arrives as the server's answer to `request`.
    void receiveReplyLine(const QJsonObject& request, const QByteArray& line, ChatClient::OkCallback ok,
                          ChatClient::ErrorCallback err)
    {
        c.takeReplyLine(c.newRequest(request, std::move(ok), std::move(err), ChatClient::RequestFlag::None), line);
    }
    void unlockDevice(const QJsonObject& account, const QByteArray& deviceKey, const QString& token)
    {
        c.unlockDevice(account, deviceKey, token);
    }

private:
    ChatClient& c;
};
