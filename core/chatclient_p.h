#pragma once

// ChatClient's data and the helpers its methods share across the client's files. Only the
// client's own sources (core/, account/, messaging/, social/, attachments/) include this.

#include "account/signinpart.h"
#include "attachments/transferpart.h"
#include "core/chatclient.h"
#include "core/contactspart.h"
#include "core/devicespart.h"
#include "core/pagedreads.h"
#include "core/refreshguard.h"
#include "core/storejson.h"
#include "messaging/cloudarchivepart.h"
#include "messaging/recallspart.h"
#include "messaging/sendqueuepart.h"
#include "messaging/signalspart.h"
#include "messaging/strangerpart.h"
#include "social/avatarpart.h"
#include "social/caseexportpart.h"
#include "social/friendactivitypart.h"
#include "social/grouppart.h"
#include "social/pushpart.h"

#include <QHash>
#include <QLockFile>
#include <QSet>
#include <QTimer>

namespace SignIn {
struct Proof;
enum class PendingStatus;
}
namespace CloudText {
enum class Restore;
}
class VisibleIndex;
class QFile;

// One part per subsystem holds that subsystem's members and its reset; the rest is below.
struct ChatClient::Private : PushPart,
                             FriendActivityPart,
                             SignInPart,
                             CloudArchivePart,
                             SignalsPart,
                             DevicesPart,
                             AvatarPart,
                             CaseExportPart,
                             RecallsPart,
                             StrangerPart,
                             ContactsPart,
                             GroupPart,
                             TransferPart,
                             SendQueuePart {
    explicit Private(ChatClient* q);
    ~Private();

    // Cloud text restore (messaging/cloudrestore.cpp, messaging/historygrants.cpp): one page of
    // the kind, its items, and the grant steps.
    void storeCloudPage(bool group, const QJsonObject& reply, qint64 after, qint64 grantAfter, bool readArchive);
    // One item of a page: checked, then filed into the page's rows or held; says which.
    CloudText::Restore checkCloudItem(CloudPage& page, const QJsonValue& item);
    void answerHistoryNeeded(bool group, const QString& targetKey, const QString& positionKey, qint64 position,
                             qint64 before, const QJsonObject& reply);
    // Raises the grant position to `value`, at most `before`, when that passes `start`.
    void advanceGrant(const QString& positionKey, qint64 start, qint64 before, qint64 value);

    // What opening an envelope takes, decided on the GUI thread from the store: the envelope as
    // the body must match it, and the sending device's public key, empty when it is not to be
    // opened (an untrusted sending device, a key that does not decode). MessageBox::openBox does
    // the rest on any thread (core/envelopes.cpp).
    struct Opening {
        QJsonObject expected;
        QByteArray senderKey;
    };
    Opening openingOf(const QJsonObject& envelope, const QString& key) const;
    // With the key pinned for `uid`, else the envelope's own "key", as openPrivate.
    Opening privateOpeningOf(const QJsonObject& envelope, const QString& uid) const;

    struct SyncAsk;
    struct SyncOpening;
    // Private sync (messaging/sync.cpp): a page asked for, its answer, the page taken whole, and
    // one envelope of it.
    void askSync(qint64 after);
    void answerSync(const std::shared_ptr<SyncAsk>& ask, const QJsonObject& reply);
    // Starts opening the page's envelopes on pool threads; the page is taken once they are back.
    void openSyncPage(const std::shared_ptr<SyncAsk>& ask);
    void syncFailed(const std::shared_ptr<SyncAsk>& ask);
    void startSyncPage(const std::shared_ptr<SyncAsk>& ask);
    void takeHeldSyncPage();
    void dropSync();
    // Whether a page keeps the order above `after` and names this account in every envelope;
    // else it is refused whole.
    bool inOrder(const QJsonArray& envelopes, qint64 after) const;
    // The run's copy of the store, made again on the current store (the pages taken since the
    // last commit taken again) when something else was committed meanwhile.
    std::shared_ptr<SyncPage> syncPageOnStore(qint64 cursor);
    // Commits the run's copy with its cursor; false when the commit failed.
    bool commitSyncPage();
    // The pages taken since the last commit, committed as the run ends short of its last page;
    // false when whoever heard of the commit ended the run or began another.
    bool commitGathered();
    // The seq those pages reach; 0 when none wait.
    qint64 syncGatheredUpTo() const;
    // Defers, files or skips one envelope of a checked page.
    void takeEnvelope(SyncPage& page, SyncTaken& taken);

    // The send queue (messaging/sendqueue.cpp): the private and the group queue share these.
    // Stores a sealed outbox entry and its pending record with one commit; `retryOf` names a
    // failed own record the new one replaces.
    bool enqueueSend(bool group, const QJsonObject& entry, QJsonObject record, const QString& retryOf);
    // Sends the kind's next sendable outbox entry; the caller checks that none is in flight.
    void sendNext(bool group);
    // The first entry of `queue` that `op` may send now (rate limits, unprepared attachments), or {}.
    QJsonObject nextSend(const QJsonArray& queue, const QString& op) const;
    // Settles one sent entry of the kind: accepted with its seq, or failed with a terminal code.
    void finishSend(bool group, const QJsonValue& id, const QJsonValue& seq, const QString& error);

    // Media relay sending (attachments/relaysend.cpp): the steps after the target is chosen, each
    // ending in settleRelayStep, which clears the pump's busy flag.
    struct RelayStep;
    struct RelayChunk;
    // One relay step for a record in phase "relay", called by the pump for it.
    void sendRelayChunk(const QString& key, QJsonObject record);
    // Seals the target's envelope once and keeps it in the record; false when the step ended.
    bool sealRelayTarget(const std::shared_ptr<RelayStep>& step);
    QJsonObject relayOpenRequest(const RelayStep& step) const;
    void openRelay(const std::shared_ptr<RelayStep>& step);
    // Reads and encodes the spool's chunk `index` on a pool thread into the step.
    void prepareRelayChunk(const std::shared_ptr<RelayStep>& step, qint64 index);
    void putRelayChunk(const std::shared_ptr<RelayStep>& step, qint64 next);
    void failRelayStep(const std::shared_ptr<RelayStep>& step, QString code);
    void settleRelayStep(const std::shared_ptr<RelayStep>& step, const QString& code, qint64 next, bool done,
                         qint64 delayMs);

    // Media relay receiving (attachments/relayreceive.cpp). receiveMedia checks one relay offer
    // against the envelope sealed in it, then pulls, verifies and records its media; re-entered
    // with the same offer after every chunk and by the verifier.
    void receiveMedia(const QJsonObject& offer);
    void relayDownloadStep(const std::shared_ptr<RelayFlow>& flow, qint64 next);
    void takeRelayChunk(const std::shared_ptr<RelayFlow>& flow, qint64 index, const QJsonObject& reply);
    void verifyRelayMedia(const std::shared_ptr<RelayFlow>& flow);
    // The offer again after `delayMs`, in this session only; the rid stays active until then.
    void rerunRelayOffer(const QJsonObject& offer, int delayMs);

    // Transfer control (attachments/transfercontrol.cpp): "local-" + key while that relay download is unfinished, else key.
    QString transferKey(const QString& key) const;

    // Transport (core/transport.cpp, core/dispatch.cpp, core/chatclient.cpp). The TLS set-up of
    // the configured endpoint: made by its first request, kept until configure().
    std::shared_ptr<Trust> trust();
    // Wipes the session ticket held for the endpoint: the next handshake is a full one.
    void dropTicket();
    // The ticket that req's connection holds now, kept for the next request while the endpoint
    // and the session are the ones it was made under.
    void keepTicket(const std::shared_ptr<Request>& req, const std::shared_ptr<Trust>& trusted);
    void pollTick();
    void dispatch(const std::shared_ptr<Request>& request, const QJsonObject& reply, const QString& message);
    void failLocally(const ErrorCallback& onError, const QString& message);
    void onReplyData(const std::shared_ptr<Request>& request);
    std::shared_ptr<Request> newRequest(const QJsonObject& request, OkCallback onOk, ErrorCallback onError,
                                        RequestFlags flags) const;
    // The checks before anything is sent, then the connection for one request line.
    void send(const std::shared_ptr<Request>& request, const QByteArray& line);
    // As ChatClient::rpc, and `onSent` once the line is written (a framed upload's header), so the
    // caller may work while the server does.
    void rpcWithSent(QJsonObject request, OkCallback onOk, ErrorCallback onError, std::function<void()> onSent);
    // A request whose failures only its caller may tell the user about (a session's end aside).
    void rpcUnreported(QJsonObject request, OkCallback onOk, ErrorCallback onError);
    // One line from the server for `request`: a framed upload's go-ahead, else its reply.
    void takeReplyLine(const std::shared_ptr<Request>& request, const QByteArray& line);

    // Device identity (account/identity.cpp): the device key of `username` under the account
    // folder's device scope. False: one message reported, `key` empty.
    bool openIdentity(const QString& username, bool create, QByteArray& key, bool newDevice);

    // Last step of authenticateDevice (account/finishauth.cpp). The arguments are the chain's
    // own copies: a secret kept beyond the call is kept by sharing (QByteArray/QString copy),
    // and the chain then leaves it alone instead of wiping it.
    void finishAuth(const QJsonObject& loginReply, const QByteArray& deviceKey, const QJsonObject& proofReply,
                    const QString& ticket, const QString& password, bool newDevice, const QByteArray& recoverySeed);
    // The steps before it (account/auth.cpp), each the answer to the previous request.
    void answerLogin(const std::shared_ptr<Handshake>& hs, const QJsonObject& loginReply);
    void answerChallenge(const std::shared_ptr<Handshake>& hs, const QJsonObject& challengeReply);
    // Its four outcomes (account/signin.h has the road).
    void awaitLoginRequest(const SignIn::Proof& proof, const QString& password);
    void awaitPairing(const SignIn::Proof& proof, bool newDevice);
    void proveRecovery(const SignIn::Proof& proof, const QString& password, const QByteArray& recoverySeed);
    void startSession(const SignIn::Proof& proof, const QByteArray& deviceKey, const QString& password,
                      const QByteArray& recoverySeed);

    // Session unlock (account/unlock.cpp): takes client.lock, opens the store file under the
    // device key and checks it against the account key, server instance and recovery key
    // members, then installs the session. Failures are reported and change no member.
    void unlockDevice(const QJsonObject& account, const QByteArray& deviceKey, const QString& token);

    // Recovery key (account/recovery.cpp). pendingRecovery: the seed of the account folder's
    // recovery file, made and stored with `create` when there is none; false without a file and
    // `create`, or reported. initializeRecovery: the last step of a sign-in; registers the key
    // of a new seed when the server has none, and shows the code until it is acknowledged.
    bool pendingRecovery(QString username, const QByteArray& deviceKey, QByteArray& seed, bool create);
    void initializeRecovery(const QString& username, const QString& password);
    void adoptRecoveryKey(const QString& username, const QString& key, const QString& code);

    // Ends the pending login with a final status: timer stopped, kept ticket and password gone.
    // The record stays, with its status, until the session reset (account/loginrequests.cpp).
    void finishPending(SignIn::PendingStatus status);

    // Pairing by link (account/pairing.cpp): publishes the pairing link of a pending proof reply
    // for this device's `key` through pairingReady; a reply that does not qualify gives nothing.
    void pairChallenge(const QJsonObject& reply, const QString& key);

    // The session's device secret and, with it, its public key (core/chatclient.cpp).
    void setDeviceKey(const QByteArray& secret);

    // Device trust (core/trust.cpp): records a confirmed key; false when the commit failed.
    bool trustKey(const QString& uid, const QString& deviceKey);

    // Friend activity (social/friendactivity.cpp): the pages from `after` on for `revision`,
    // appended to `rows`; the last page stores them all at once. A load that passes the page
    // bound is dropped and not started again for that revision in this session.
    void loadFriendActivity(qint64 revision, int after, QJsonArray rows);

    // Contacts (core/contacts.cpp): the contacts reply of the cascade begun at `generation`, and
    // the local side of an accepted block of the looked-up account.
    void storeContacts(const QJsonObject& reply, qint64 generation);
    void storeBlock(const QJsonObject& account);
    void checkFormerFriends();

    // Strangers (messaging/strangers.cpp): the lookup reply of sendStranger, and one inbox reply.
    void queueStranger(const QJsonObject& account, const QString& text);
    void storeStrangerInbox(const QJsonObject& reply);

    // Groups (social/groups.cpp): one "groups" reply, taken when `generation` is still current;
    // one "group_sync" page asked after `after`.
    void storeGroups(const QJsonObject& reply, qint64 generation);
    void storeGroupPage(const QJsonObject& reply, qint64 after);

    // Avatars (social/avatars.cpp): the deliveries, then the requests, of one "avatar_poll" reply.
    void takeAvatarPoll(const QJsonObject& reply);

    // Case export (social/moderation.cpp): fetches, checks and writes chunk `index` of the
    // export, then chains to the next; ends the export once with its outcome.
    void exportCaseChunk(std::shared_ptr<CaseExport> state, int index);
    void endCaseExport(const std::shared_ptr<CaseExport>& state, bool ok);

    // The kept visible history of one list, brought up to the store as it stands; null while the
    // history is not shown (messaging/visiblehistory.cpp).
    const VisibleIndex* visibleIndex(bool group) const;

    // Transfers (attachments/transfers.cpp): writes the progress held in memory into the store,
    // once `due` (30 s after the oldest) or always when not `due`; one commit.
    void commitTransferProgress(bool due);
    // The pump's steps (attachments/pump.cpp): the failure and success steps for the record as
    // the step remembered it and the chunk worker; the stored-blob and publication steps
    // (attachments/blobs.cpp).
    void failTransferStep(const QString& key, QJsonObject remembered, const QString& code);
    void finishTransferStep(const QString& key, const QJsonObject& record);
    void startChunkWorker(const QString& key, const QJsonObject& record, const QString& spoolPath);
    // The chunk worker's steps: a turn, in it the check of a staged file and the chunks sealed or
    // opened, then the output's sync and the run settled; its two ends.
    struct ChunkWork;
    void chunkWorkerTurn(const std::shared_ptr<ChunkWork>& work);
    static bool stagedFileIsVisual(QFile& in);
    bool sealChunks(ChunkWork& work);
    void syncChunkOutput(const std::shared_ptr<ChunkWork>& work);
    void settleChunkWork(ChunkWork& work, const QString& plainDigest);
    void endChunkWork(ChunkWork& work, bool ownStopper);
    void failChunkWork(ChunkWork& work, const QString& code, bool announce);
    void storedBlobStep(const QString& key, const QJsonObject& record);
    // Moves the record by the server's reply to the request the step sent in the remembered phase.
    void takeBlobReply(const QString& key, QJsonObject remembered, const QJsonObject& reply);
    // False when the message is still pending and the pump may go on with the next record.
    bool publicationStep(const QString& key, const QJsonObject& record);


    ChatClient* const q;

    // The session-wide members; the session reset says what each keeps.
    QString m_serverInstance;
    QString m_recoveryKey;
    QHash<QString, qint64> m_rateLimits;
    PagedReads m_pagedReads;
    qsizetype m_replyBytes = 0; // the length of the reply line being handed out
    QString m_failureMessage;   // the transport's reason while an error callback runs
    qsizetype m_pinsKept = -1;  // the pins the last prune left (-1: none yet)
    QString m_profileDir;
    QString m_serverHost;
    QString m_caFile;
    std::shared_ptr<Trust> m_trust;
    QString m_serverKey;
    QString m_uid;
    QString m_token;
    QString m_storePath;
    QString m_lastBackgroundError;
    quint16 m_serverPort = 0;
    qint64 m_sessionGeneration = 0;
    std::shared_ptr<SignalRows> m_signalRows;
    QString m_accountKey;
    // The public half is derived once per session: sealing and opening ask for it per message.
    // Set together by setDeviceKey and wiped together by the session reset.
    QByteArray m_deviceKey;
    QString m_devicePublicKey;
    QJsonObject m_store;
    // The plaintext of the last commit, the base of the next one; wiped by the session reset.
    StoreJson m_storeJson;
    QByteArray m_storeSpare; // a wiped or sealed-bytes allocation for the next commit to write into
    QTimer m_pollTick;
    std::unique_ptr<QLockFile> m_clientLock;
    // The sync run's latest request; an answer to any other is from a dropped run. And the page
    // held or being taken while the request for the page after it is on its way.
    std::shared_ptr<SyncAsk> m_syncAsk;
    std::shared_ptr<SyncAsk> m_syncHeld;
    // The run's copy of the store with the pages taken since its last commit; dropped with the
    // run, uncommitted pages and all.
    std::shared_ptr<SyncPage> m_syncPage;
    // Tests only: runs on the pool thread before each part of a page's envelopes is opened.
    std::function<void()> m_syncOpenGate;
    // Tests only: told when a request opens its connection and when it has been answered (its
    // callbacks run), so a test can assert on what the client began without waiting on the server.
    // `request` tells the requests apart while they are under way.
    std::function<void(const QString& op, const void* request, bool answered)> m_requestWatch;
    mutable std::unique_ptr<VisibleIndex> m_visibleIndex[2];
    // What each conversation's rows give the conversation list (messaging/conversations.cpp).
    mutable std::shared_ptr<ConversationDigests> m_conversationDigests;
};
