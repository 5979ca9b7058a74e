#pragma once

#include "core/chatclient.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace CloudText {
enum class Restore;
}

// Read-only probes of what a user observes only indirectly, and named setters for the states
// tests arrange that would otherwise take a whole sign-in or a server's help. Defined in the
// matching source, so the client's layout reaches no test that includes this.
class ChatClientTestAccess {
public:
    explicit ChatClientTestAccess(ChatClient& c)
        : c(c)
    {
    }

    // ---- session: what a sign-in installs
    const QString& token() const;
    const QString& uid() const;
    const QByteArray& deviceKey() const;
    const QString& storePath() const;
    const QString& accountKey() const;
    const QString& serverInstance() const;
    const QJsonArray& devices() const;
    const QJsonObject& store() const;
    // Signed in as `uid` with this device secret and store file, without the server: the store
    // as the session install would have loaded it (nothing written). The client keeps its own
    // copy of the secret and wipes it at the session reset.
    void signInOffline(const QString& uid, const QByteArray& deviceSecret, const QString& storePath,
                       const QJsonObject& store = {});
    // A session the server made (TestServer::createSession), or a stand-in where hooks answer.
    void setSessionToken(const QString& token);
    // One piece of the session changed alone: an empty uid is a signed-out client that still
    // holds its store; a store path in a missing folder makes the next commit fail.
    void setUid(const QString& uid);
    void setDeviceKey(const QByteArray& secret);
    void setStorePath(const QString& path);
    void setAccountKey(const QString& key);
    // The server instance the sign-in recorded; empty as before any sign-in.
    void setServerInstance(const QString& id);
    // As if device_list had answered with these rows.
    void setDeviceList(const QJsonArray& rows);
    // The store in memory replaced, or one member of it set or removed, without a commit.
    void replaceStore(const QJsonObject& store);
    void setStoreMember(const QString& key, const QJsonValue& value);
    void removeStoreMember(const QString& key);

    // ---- what this session has read; the visible history and the lists wait for these
    void setContactsLoaded(bool loaded);
    void setGroupsLoaded(bool loaded);
    void setWithdrawalLogRead(bool read);
    bool contactsLoaded() const;
    bool groupsLoaded() const;
    bool withdrawalLogRead() const;
    qint64 friendRevision() const;

    // ---- refreshes under way
    bool contactsRefreshInFlight() const;
    bool deviceListInFlight() const;
    bool groupsInFlight() const;
    bool groupSendInFlight() const;
    bool sendInFlight() const;
    bool recallsInFlight() const;
    bool strangerInboxInFlight() const;
    bool receiptsInFlight() const;
    // The seq the private sync's pages taken since its last commit reach; 0 when none wait.
    qint64 syncGatheredUpTo() const;
    // Called on the pool thread before each part of a sync page's envelopes is opened, so that a
    // test can hold the opening there.
    void setSyncOpenGate(std::function<void()> gate);
    bool statusBatchInFlight() const;
    bool typingPollInFlight() const;
    bool avatarPollInFlight() const;
    bool friendActivityInFlight() const;
    bool pushInFlight() const;
    bool pairStatusInFlight() const;
    bool cloudSyncInFlight(bool group) const;
    bool cloudGrantInFlight() const;
    // ---- the session reset: as if every part of the client had taken part in a session (each
    // member filled, each run under way with a start turned away), and the members of one part
    // that hold something. The parts: "push", "friend activity", "sign-in", "cloud archive",
    // "signals", "devices", "avatars", "case exports", "recalls", "strangers", "contacts",
    // "groups", "transfers", "send queues" and "session".
    void asIfEveryPartHeldState();
    static QStringList partMembers(const QString& part);
    QStringList partMembersHeld(const QString& part) const;
    // None of the runs a contacts refresh starts or chains is under way.
    bool cascadeIdle() const;
    qint64 groupsGeneration() const;
    // A contacts or group refresh under way, which a page the test runs itself goes on with.
    void asIfContactsRefreshUnderWay();
    void asIfGroupsRefreshUnderWay();
    // As if a membership change had gone through: a group list under way may predate it.
    void asIfMembershipChanged();
    // As if a send were under way, which holds the queue until released.
    void holdSendQueue(bool held);

    // ---- timers
    bool pollTickActive() const;
    void startPollTick();
    void stopPollTick();
    // One run of the poll tick's work, without waiting for its timer.
    void tick();
    bool pendingLoginTimerActive() const;
    // Without `ms`, at the timer's own interval.
    void startPendingLoginTimer(int ms = -1);
    void stopPendingLoginTimer();

    // ---- sign-in, recovery and pairing
    const QJsonObject& pendingLogin() const;
    const QString& keptTicket() const;
    const QString& keptPassword() const;
    // This device's own login request as the sign-in left it, with the ticket and password the
    // chain keeps for its outcome.
    void setPendingLogin(const QJsonObject& record);
    void keepLoginSecrets(const QString& ticket, const QString& password);
    const QString& recoveryKey() const;
    const QByteArray& archiveKey() const;
    const QString& pendingRecoveryFile() const;
    const QString& shownPairingLink() const;
    // The account's recovery key as the sign-in learnt it, and the archive key derived from it.
    void setRecoveryKey(const QString& publicKey);
    void setArchiveKey(const QByteArray& key);
    // As when both kinds are restored: the archive key wiped.
    void dropArchiveKey();
    // As if pairingReady had announced this link.
    void setShownPairingLink(const QString& link);
    bool openIdentity(const QString& username, bool create, QByteArray& key, bool newDevice);
    bool pendingRecovery(const QString& username, const QByteArray& deviceKey, QByteArray& seed, bool create);
    void initializeRecovery(const QString& username, const QString& password);
    void pairChallenge(const QJsonObject& reply, const QString& key);
    void unlockDevice(const QJsonObject& account, const QByteArray& deviceKey, const QString& token);

    // ---- trust
    const QJsonArray& awaitingVerification() const;
    void setAwaitingVerification(const QJsonArray& profiles);
    bool trustKey(const QString& uid, const QString& deviceKey);

    // ---- transport
    QString lastBackgroundError() const;
    // Until (core-clock seconds) of a rate limit the server announced for `key`.
    const QHash<QString, qint64>& rateLimits() const;
    void setRateLimit(const QString& key, qint64 until);
    void clearRateLimits();
    // Told synchronously when a request opens its connection (answered false) and once it has
    // been answered and its callbacks have run (true); `request` tells them apart while under
    // way. tests/support/clientrequests.h keeps the record.
    void watchRequests(std::function<void(const QString& op, const void* request, bool answered)> watch);
    void rpc(QJsonObject request, ChatClient::OkCallback ok, ChatClient::ErrorCallback err,
             ChatClient::RequestFlags flags);
    // The transport without a socket: `line` arrives as the server's answer to `request`.
    void receiveReplyLine(const QJsonObject& request, const QByteArray& line, ChatClient::OkCallback ok,
                          ChatClient::ErrorCallback err);

    // ---- messaging
    const QString& readingId() const;
    bool readingGroup() const;
    qint64 statusCursor() const;
    void setStatusCursor(qint64 cursor);
    bool cloudRestoreDone(bool group) const;
    // What the last restore page did with each of its items, in order.
    const QList<CloudText::Restore>& cloudReasons() const;

    // ---- transfers: where the pump's round robin stands, whether a step is in flight, and the
    // back-off of a record. A test stands in for a server step through failStep.
    const QString& transferCursor() const;
    void setTransferCursor(const QString& key);
    bool transferPumpBusy() const;
    bool hasTransferBackoff(const QString& key) const;
    // Core-clock milliseconds; -1 when there is none.
    qint64 transferBackoff(const QString& key) const;
    qint64 relaySendDeadline(const QString& rid) const;
    void failStep(const QString& key, const QJsonObject& record, const QString& code);
    // The relay receiver: its active rids, the last "relay_wait" delay of a rid (-1: none), and
    // the delay its re-runs actually wait for a requested one.
    const QSet<QString>& relayReceiving() const;
    // As if a receive of `rid` were under way.
    void markRelayReceiving(const QString& rid);
    int relayReceiveRetry(const QString& rid) const;
    void setRelayRerunDelay(std::function<int(int)> delay);
    // Runs on the pool thread before each relay chunk is read for its put: a test holds the read there.
    void setRelayPrefetchGate(std::function<void()> gate);
    // The client's own chain steps, for tests that stand in for the step before them.
    void setTransfer(const QString& key, const QJsonObject& record);
    void finishSend(bool group, const QJsonValue& id, const QJsonValue& seq, const QString& error);
    QJsonObject nextSend(const QJsonArray& queue, const QString& op) const;
    static bool terminalSendError(const QString& code);
    // Hands the receiver one offer, as a poll reply would.
    void receiveMedia(const QJsonObject& offer);

private:
    // Every member of the part, or with `held` those it holds there.
    static QStringList membersOf(const QString& part, const ChatClient* held);

    ChatClient& c;
};
