#pragma once

#include "core/pagedreads.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// The one object that holds everything the client knows about its server, its session and the
// open account. Its methods live in the folder of their subsystem; this header is shared.
class ChatClient : public QObject {
    Q_OBJECT

public:
    using OkCallback = std::function<void(const QJsonObject&)>;
    using ErrorCallback = std::function<void(QString)>;
    // Marks on a request that change only how its reply is handled, never what goes on the wire.
    enum class RequestFlag { None = 0, SignIn = 1 };
    Q_DECLARE_FLAGS(RequestFlags, RequestFlag)

    explicit ChatClient(QObject* parent = nullptr);
    ~ChatClient() override;

    // ---- session, endpoint and log (core/chatclient.cpp)
    void configure(QString host, quint16 port, QString caFile);
    void clearSession();
    void logout();
    void logEvent(const QString& text) const;
    void report(QString reason);
    // What a run of any paged read may take from the server (tests set less).
    PageBound pageBound;
    // After a page of `read` that asks for more: whether the next may come (logged when not).
    bool followPage(const QString& read, qsizetype held = 0);
    QString notificationAccount() const;
    QString publicKey() const;
    qint64 latestArrival() const;
    QString publicUid() const;

    // Read-only views the screens and tests use.
    const QString& uid() const;
    const QString& profileDirectory() const;
    const QString& serverHost() const;
    quint16 serverPort() const;
    const QString& caFilePath() const;
    const QString& serverKey() const;
    qint64 sessionGeneration() const;
    bool hasSession() const;
    const QJsonObject& accountStore() const;

    // ---- transport (core/transport.cpp, core/dispatch.cpp)
    void rpc(QJsonObject request, OkCallback onOk, ErrorCallback onError);
    // The sign-in chain's "login" passes RequestFlag::SignIn: only its refusal may reject a saved
    // credential, never the re-authentication of an account deletion.
    void rpc(QJsonObject request, OkCallback onOk, ErrorCallback onError, RequestFlags flags);
    // A chunk's request: `text`, its Base64, goes into the line as the text member `member`
    // without a detour through QString; the line is byte for byte what rpc writes.
    void rpcWithText(QJsonObject request, QLatin1StringView member, QByteArray text, OkCallback onOk,
                     ErrorCallback onError);
    // Per-request time-outs; tests shorten them, the defaults are the protocol's.
    int plainTimeoutMs = 10000;
    int framedTimeoutMs = 35000;

    // ---- account store (core/store.cpp)
    // Makes `store` the account store and writes it sealed to the store file; true also when it
    // equals the current one (nothing written, no changed()). False: reported, edit lost.
    bool commit(const QJsonObject& store);
    // The store file at `path` as a session opens it: true with an empty store when there is no
    // file, false when it does not read, unseal under `deviceKey` or hold a JSON object.
    static bool readStore(const QString& path, const QByteArray& deviceKey, QJsonObject& store);

    // ---- server check and service policy (core/servercheck.cpp)
    void testConnection();
    void requestServicePolicy();

    // ---- groups (social/groups.cpp, social/groupqueue.cpp, social/groupmembers.cpp)
    // The group list and the invitations: empty until this session's contacts and groups are in.
    QJsonArray groups() const;
    QJsonArray groupInvites() const;
    // This account's rights in a group of the list, for the screens to ask: it manages the group
    // (any role but "member"), or it may put files there (a manager, or a plain member whose
    // policy's "memberFiles" is true; absent is no). False for a group the list does not hold.
    bool managesGroup(const QString& gid) const;
    bool mayPutGroupFiles(const QString& gid) const;
    // One "groups" request at a time; an accepted list is pinned and stored, then group sync runs.
    void refreshGroups();
    // The group message pages after the stored cursor; the last page ends the refresh and flushes.
    void syncGroups();
    // The send action: refuses local file links, else queueGroup without extras.
    bool sendGroupText(QString gid, QString text, QString quoteFrom, QString quoteId, QStringList mentions);
    // Builds, seals for every member device, stores and starts sending one group message. `extra`
    // may name "fixedId" and "retryOf"; its other members go into the record.
    bool queueGroup(QString gid, QString text, QString quoteFrom, QString quoteId, QStringList mentions,
                    QJsonObject extra);
    // Sends the next sendable group outbox entry unless a group send is in flight.
    void flushGroups();
    // One membership operation; its success reloads the group list, its failure is only reported.
    void groupAction(QJsonObject request);
    void createGroup(QString name);
    void addMember(QString gid, QString peer);
    void removeMember(QString gid, QString peer);
    void transferGroup(QString gid, QString peer);
    void setAdmin(QString gid, QString peer, bool admin);
    void leaveGroup(QString gid);
    void acceptGroup(QString gid);
    void rejectGroup(QString gid);
    void dissolveGroup(QString gid);
    // Group administration (social/groupadmin.cpp): the server decides who may; a success reloads
    // the group list, a failure is only reported. A Base64 "avatar" travels only as its hash and
    // is cached once the server accepted it.
    void editGroup(QString gid, QJsonObject fields);
    void muteMember(QString gid, QString peer, int seconds);
    void decideApplication(QString gid, QString peer, bool approve);
    // groupLinkReady with the new invite link, or the empty text when the link was revoked.
    void rotateGroupLink(QString gid, int seconds);
    // A link of the configured server only: groupLinkInfo with the server's view of the group,
    // or the join application with `answer` (groupApplicationSent).
    void useGroupLink(QString link, QString answer, bool apply);
    void inspectGroupLink(QString link);
    void applyGroup(QString link, QString answer);
    // The gid and secret of an invite link of the configured server; false, both left empty,
    // for any other text.
    bool parseGroupLink(const QString& link, QString* gid, QString* secret) const;

    // ---- neighbouring services the core calls (social/, attachments/)
    // Push (social/push.cpp): the server is kept told of this device's push token and of the
    // conversations that must not push, one request at a time, never with a failure message.
    void registerPushToken(QString platform, QString provider, QString pushToken, QString environment);
    void unregisterPushToken();
    void updatePushSettings();
    // Notification preferences of the open account (social/push.cpp): stored defaults true and
    // false, also while signed out. Storing commits both at once and then updates the push side.
    bool notificationsEnabled() const;
    bool notificationsQuiet() const;
    void setNotificationPreferences(bool enabled, bool quiet);
    void pollMedia();
    void pumpTransfers();
    void retryTransfer(QString key);

    // ---- avatar cache and exchange (social/avatars.cpp)
    // The avatar hash this device knows as current for a user or group; empty before this
    // session's contacts (and, for groups, its group list) are in, and for blocked accounts.
    QString avatarVersion(bool group, QString id) const;
    // The cached PNG of exactly that version, else empty.
    QByteArray cachedAvatar(bool group, QString id, QString hash) const;
    // Caches (or, empty, forgets) the image, unchecked: callers validate it. False: commit failed.
    bool storeAvatar(bool group, QString id, QByteArray png);
    // The user's current avatar when cached; otherwise asks for it and returns empty.
    QByteArray avatarPng(QString uid);
    // One "avatar_want" unless the version is cached or was asked for in the last 10 s.
    void requestAvatar(bool group, QString id, QString hash);
    // The poll tick's avatar step: missing group avatars asked for, then one "avatar_poll".
    void pollAvatars();

    // ---- profiles (social/profiles.cpp)
    // "profile_get" for the identity as given, or for the own account when empty; profileLoaded
    // with "avatar" filled from the cache when this device knows that version as current.
    void fetchProfile(QString identity);
    // "profile_set" with the fields to change; a Base64 "avatar" travels only as its hash and is
    // cached once the server accepted it. profileLoaded with the updated own profile, then refresh.
    void updateProfile(QJsonObject fields);
    // Turns a Base64 "avatar" member into "avatarHash" and hands back its PNG bytes ("" clears).
    // False, after reporting, when it is not an acceptable avatar image.
    bool prepareAvatar(QJsonObject& fields, QByteArray& png);

    // ---- friend activity and request notes (social/friendactivity.cpp)
    // The rows to show, notes opened and avatars attached; empty until this session's contacts
    // and, with friend activity, the rows of the current revision are in.
    QJsonArray friendActivity() const;
    // The request rows with their sealed notes opened as "note".
    QJsonArray friendRequestsWithNotes(const QJsonArray& requests) const;

    // ---- friend decisions, remarks and removal (social/frienddecisions.cpp)
    // Accepts or ignores a pending incoming row of friendActivity(); friendRequestResult.
    void decideFriendRequest(QString id, bool accept, QString remark);
    void setRemark(QString peer, QString remark);
    void deleteFriend(QString peer);

    // ---- friend links (social/friendlinks.cpp)
    // A new share ticket for the own account (the earlier links stop working); shareReady.
    void rotateShare();
    // The ticket of a friend link of the configured server, or empty after reporting why.
    QString friendTicket(const QString& link);
    // Checks the link (also signed out) and, signed in, resolves it: friendLinkPreview.
    void previewFriendLink(const QString& link);

    // ---- friend search and requests (social/friendsearch.cpp)
    // A user name, uid form or friend link; friendFound with the card.
    void findFriend(QString query);
    // Resolves the target, seals the note for its devices and the own ones, sends "request";
    // friendRequestResult, then a contacts refresh.
    void submitFriendRequest(QString target, QString note, QString source, QString context);
    void requestFriend(QString target, QString note);

    // ---- abuse reports and moderation (social/reports.cpp, social/moderation.cpp)
    // Checks each evidence item against the visible history of the report's conversation,
    // rewrites it from the stored messages (a stored file with its key, so moderators can read
    // it) and sends "report"; reportSubmitted with the receipt. A refusal sends nothing.
    void submitReport(QJsonObject report, QString id);
    // The one way to the moderation ops. The callback gets the reply or {"ok": false, "error":
    // code}; another op, or any while signed out, gets "unauthorized" before this returns.
    void moderationCall(QString op, QJsonObject body, std::function<void(const QJsonObject&)> callback);
    // Fetches one evidence file of a case, verifies it and writes it to targetPath whole or not
    // at all (owner-only); one caseAttachmentExported, none when a session reset drops it.
    void exportCaseAttachment(QString receipt, QString blob, QString targetPath);

    // ---- contact lists (core/contactlists.cpp)
    // Store "blocked", readable also before this session's contacts reply.
    QJsonArray blocked() const;
    // Empty until this session's contacts reply is stored.
    QJsonArray friends() const;
    QJsonArray requests() const;

    // ---- contacts refresh, friend answers and blocking (core/contacts.cpp)
    // Fetches and pins the contact lists, then chains device list, withdrawal log, stranger
    // inbox, groups and the private sync. One cascade at a time; the sync's end closes it.
    void refresh();
    // "accept" or "reject" of an incoming request; the reply refreshes the contacts.
    void friendAction(const QString& op, const QString& peer);
    void acceptFriend(QString peer);
    void rejectFriend(QString peer);
    // Forgets this session's contacts reply (a running cascade starts over) and refreshes.
    void invalidateContacts();
    // Looks the identity up and blocks the account it names, once its uid and key check out.
    void blockUser(QString identity);
    void unblockUser(QString peer);

    // ---- device list (core/devicelist.cpp)
    // The signed-in account as a recipient: uid, account key, recovery key, active device keys.
    QJsonObject ownProfile() const;
    // The account's devices as the server last listed them; "current" marks this device's row.
    QJsonArray devices() const;
    // One device_list at a time. A list without this device as "active" ends the session here.
    void refreshDevices();
    // A pending device: a login request goes to approveLoginRequest, any other is approved here.
    void approveDevice(QString key);
    // Revoking this device's own key ends the session once the server confirms.
    void revokeDevice(QString key);

    // ---- device trust (core/trust.cpp)
    // A canonical device key is trusted when it is the account key, this device's key under the
    // own uid, or confirmed for the uid in "verifiedDevices". `accountKey` is the caller's pin.
    bool trusts(const QString& uid, const QString& deviceKey, const QString& accountKey) const;
    // Untrusted devices of every account this client deals with, blocked accounts left out.
    QJsonArray unverifiedDevices() const;
    // The unverified devices plus every device of every friend, marked "verified" and "changed".
    QJsonArray verificationDevices() const;
    // The user confirmed the full key of a listed device.
    void verifyPeerDevice(QString uid, QString deviceKey);
    // True when every device of the recipient profile is trusted; otherwise reported, and an
    // untrusted device puts the profile on the awaiting-verification list.
    bool verifyRoster(const QJsonObject& profile);

    // ---- per-device envelopes (core/envelopes.cpp)
    // Seals a private or self-chat message for the peer's profile and the own profile into `out`.
    bool sealPrivate(QJsonObject& out, const QJsonObject& message, const QJsonObject& peer);
    // Seals the message for every device of every recipient profile, this device's account
    // included: one "box" while every account has only its first device (unless
    // `forceAccounts`), else "boxes" by uid, or by uid and device key. Refused while any device is
    // untrusted; on false the refusal is reported and `out` is to be discarded.
    bool sealRecipients(QJsonObject& out, const QJsonObject& message, const QJsonArray& recipients,
                        bool forceAccounts);
    // A per-device envelope from a sending device this client does not trust.
    bool isUnverifiedSender(const QJsonObject& envelope, const QString& accountKey) const;
    // The validated record of the box the server delivered to this device, or {}. `key` opens a
    // box that is not per-device; a per-device one opens with its (trusted) sender key.
    QJsonObject openEnvelope(const QJsonObject& envelope, const QString& key) const;
    // openEnvelope with the key pinned for `uid`, else the envelope's own "key".
    QJsonObject openPrivate(const QJsonObject& envelope, const QString& uid) const;
    // Files the deferred envelopes whose sending device is trusted now, by "seq", and drops the
    // blocked, expired and withdrawn ones. Waits for this session's contacts and withdrawal log.
    void releaseDeferred();

    // ---- device identity (account/identity.cpp)
    // The account folder of `username` on the configured server. Creates nothing.
    QString deviceDirectory(QString username) const;

    // ---- registration and sign-in (account/register.cpp)
    // A new account with this device as its first device and a fresh recovery key, then login.
    // A leading "@" of the user name is dropped.
    void registerUser(QString username, QString password);
    // Signs in as a known device; "@name" is sent as "username:name", any other identity as is.
    void login(QString identity, QString password);

    // ---- device-key authentication (account/auth.cpp)
    // authenticateDevice as a new device of the account, announcing `deviceName`.
    void requestDevice(QString identity, QString password, QString deviceName);
    // login, device_challenge and device_prove, each on the success of the one before, then
    // finishAuth. Starts with a session reset; failures are reported on the way, never returned.
    void authenticateDevice(QString identity, QString password, bool newDevice, QByteArray recoverySeed,
                            QString deviceName);

    // ---- account recovery key (account/recovery.cpp)
    // The user saved the code recoveryKeyGenerated showed: the local seed file goes.
    void acknowledgeRecoveryKey();
    // Signs in as a new device that proves the recovery key of `code` ("ZDR1-...", check bytes
    // verified) instead of waiting for a trusted device; a malformed code is reported, not sent.
    void recoverDevice(QString identity, QString password, QString code);

    // ---- password change and account deletion (account/password.cpp, account/retire.cpp)
    // Asks the server whether it offers the change, then changes the password; a success revokes
    // the saved credential and ends the session. Does nothing while signed out.
    void changePassword(QString currentPassword, QString newPassword);
    // Deletes the account once the password, this device's key and the typed `uid` (exactly the
    // own uid) check out, then removes its store, recovery seed and spool files here.
    void retireAccount(QString uid, QString password);

    // ---- device pairing by link (account/pairing.cpp)
    // The configured host (bracketed when it holds ":"), ":" and the port: the origin of links.
    QString endpointLabel() const;
    // {"uid", "key", "expires", "nonce"} of a pairing link for a pending device of this account on
    // this server, still unexpired; {} for any other link. Sends nothing.
    QJsonObject inspectPairing(QString link) const;
    // Approves the device of a link that inspectPairing accepts, then trusts it; else reported.
    void approvePairing(QString link);
    // The version 1 pairing link pairingReady last announced; empty when there is none.
    const QString& pairingLink() const;

    // ---- login requests and offer links (account/loginrequests.cpp)
    // Trusted device: the device list's pending version 2 rows with a request id, in list order.
    QJsonArray loginRequests() const;
    // {"op", "requestId", "key", "uid", "serverId"} for the first unexpired request with that id, or {}.
    QJsonObject loginAction(QString requestId, QString op) const;
    // Each sends nothing for an unknown or expired request. Approve trusts the key on success;
    // approve and reject end in a device list refresh either way.
    void approveLoginRequest(QString requestId);
    void rejectLoginRequest(QString requestId);
    // Asks for an offer and emits pairingTransferReady with the offer link built from it.
    void prepareLoginOffer(QString requestId);
    // Signed in: refreshes the device list. Signed out: one status poll of the pending login, or
    // its local expiry. The pending-login timer calls it every 1500 ms.
    void refreshLoginRequests();
    // New device: the offer link read in person; a link that does not fit the pending login, this
    // server and the clock is reported and not sent.
    void receiveLoginProof(QString uri);
    void cancelPendingLogin();
    // This device's own waiting login request; {} while there is none.
    const QJsonObject& pendingLogin() const;

    // ---- withdrawal log (messaging/recalls.cpp)
    // Withdraws an own accepted message shown in the visible history; the server keeps the time
    // limit. Anything else is reported and nothing is sent.
    void retractText(QString id);
    void retractGroupText(QString gid, QString id);
    void retract(const QString& kind, const QString& id, const QString& gid);
    // Reads the withdrawal log from the stored cursor, one request at a time, page after page;
    // a page is applied whole or not at all. Its end unlocks the visible history for the session.
    void refreshRecalls();

    // ---- message requests from strangers (messaging/strangers.cpp)
    // Looks the identity up and queues one sealed request to that account (no friendship needed).
    void sendStranger(QString identity, QString text);
    // Sends the next queued request; one outstanding at a time.
    void flushStrangers();
    // Fetches the requests waiting for this account, pins their keys and opens their texts.
    void refreshStrangers();
    void expireStrangers();
    // The waiting requests to show: empty until this session's contacts and inbox are stored.
    QJsonArray strangerRequests() const;
    void acceptStranger(QString uid);
    void rejectStranger(QString uid);
    // Only a request whose text opened and checked out may be accepted; any may be rejected.
    void resolveStranger(QString uid, bool accept);

    // ---- private send queue (messaging/sendqueue.cpp)
    // The send action: refuses local file links, else queuePrivate without extras.
    bool sendText(QString peer, QString text, QString quoteFrom, QString quoteId);
    // Builds, seals, stores and starts sending one message to a friend or the self-chat. `extra`
    // may name "fixedId" and "retryOf" (a failed own record it replaces); its other members go
    // into the record.
    bool queuePrivate(QString peer, QString text, QString quoteFrom, QString quoteId, QJsonObject extra);
    // Sends the next sendable outbox entry unless a private send is in flight.
    void flush();

    // ---- cloud text archive (messaging/cloudtext.cpp)
    // May add the archive copies of a text message to the outbox entry being built.
    void attachCloudText(QJsonObject& request, const QJsonObject& message, const QJsonArray& recipients, bool group);

    // ---- cloud text restore and grants (messaging/cloudrestore.cpp)
    // One history_sync of the kind: archive items while the archive key is held and the kind is
    // not restored yet, grants to this device always. Pages on at once while more is waiting.
    void syncCloudText(bool group);
    // One history_needed for the first trusted own device that lacks history, then one
    // history_grant per message this device can re-seal to it (messaging/historygrants.cpp).
    void grantCloudText();

    // ---- private message sync (messaging/sync.cpp)
    // One "sync" page from the stored cursor; the last page ends the contacts refresh cascade.
    void syncPage();

    // ---- arrival numbers (messaging/arrival.cpp)
    // Numbers a received, non-reaction record from the store's "arrivalCounter"; others get none.
    static void stampArrival(QJsonObject& store, QJsonObject& message);

    // ---- visible history and quotes (messaging/visiblehistory.cpp)
    // The history screens and message operations read: empty until this session has read the
    // withdrawal log and its contacts (and, for groups, its group list); blocked and expired
    // records left out, attachments as display copies, "quoteText" filled in, reactions folded.
    QJsonArray visibleHistory(bool group) const;
    QJsonArray messages() const;
    QJsonArray groupMessages() const;
    // The rows of visibleHistory that belong to one conversation (a peer uid or a gid), in order.
    QJsonArray conversationHistory(bool group, const QString& conversation) const;
    // The visible message by its sender and id, in `conversation` (a peer uid or a gid) unless
    // that is empty; {} when no such message is visible.
    QJsonObject visibleMessage(bool group, const QString& from, const QString& id,
                               const QString& conversation = QString()) const;
    // Contacts and the withdrawal log are read this session: until then nothing of the history
    // is shown or acted on.
    bool historyReady() const;
    // Sets "quoteFrom"/"quoteId" on a message being built when the quoted message is visible in
    // the same conversation and not withdrawn; otherwise reported and false.
    bool attachQuote(QJsonObject& message, bool group, const QString& quoteFrom, const QString& quoteId);

    // ---- conversation options and read marks (messaging/options.cpp)
    QJsonObject conversationOptions(bool group, QString id) const;
    // Validated write of one option; true when stored or already stored.
    bool setConversationOption(bool group, QString id, QString key, QJsonValue value);
    void markConversationUnread(bool group, QString id);
    // Raises the read position to every row the conversation shows now; clears "manualUnread".
    void markConversationRead(bool group, QString id);

    // ---- reactions, favorites and retry (messaging/reactions.cpp)
    // Queues an emoji (at most 32 bytes, not blank) on a visible, not withdrawn message of the
    // conversation; `add` false takes it back. True when queued.
    bool react(bool group, QString conversation, QString targetFrom, QString targetId, QString emoji, bool add);
    // A local bookmark on a visible, not withdrawn message.
    void favoriteMessage(bool group, QString from, QString id, bool on);
    // A failed own message: its attachment's transfer restarts, or its text is queued again as a
    // new message that replaces it. True when either was started.
    bool retryMessage(bool group, QString id);

    // ---- history search and expiry (messaging/search.cpp, messaging/expiry.cpp)
    // Visible, not withdrawn rows whose text holds `query` (any letter case), created within the
    // inclusive bounds (0: open), of `type` ("image" takes "gif" too; empty: any); private rows
    // first. Each result carries "group" and "scope".
    QJsonArray searchHistory(QString query, qint64 from, qint64 to, bool favoritesOnly, QString type) const;
    // The last `limit` (1 to 500) visible rows of one conversation, below `beforeSeq` unless 0,
    // in stored order.
    QJsonArray historyPage(bool group, QString scope, int limit, qint64 beforeSeq) const;
    // Drops disappeared and attachment-expired rows from the histories, queues and deferred
    // envelopes, then the downloads and published uploads no stored message needs, spools included.
    void expireMessages();

    // ---- conversation list (messaging/conversations.cpp)
    // One row per friend, listed group and (when it has messages or is shown) the self-chat, with
    // preview, unread and notification counters; pinned first, then newest. Derived on each call;
    // empty until this session's contacts are in.
    QJsonArray conversations() const;

    // ---- typing and receipts (messaging/receipts.cpp)
    // The conversation on screen (empty scope: none). A change stops the typing sent for the old
    // one and marks the new one read, unless the caller does that itself (`markRead` false).
    void setReading(bool group, QString scope, bool markRead = true);
    // Composer changed: starts at most every 2 s, every stop; only where the "typing" option is on.
    void sendTyping(bool group, QString scope, bool active);
    // Who types in the reading conversation now, blocked accounts left out.
    QStringList typingUsers(bool group, QString scope) const;
    // The end of a complete private sync calls both: receipts and a status batch, then the typing
    // poll of the reading conversation. Failures stay silent; the next sync retries.
    void refreshConversationSignals();
    void refreshTyping();
    // What the signals need of the stored rows, taken again only when the rows changed.
    struct SignalRows;
    const SignalRows& signalRows();

    // ---- voice heard marks (attachments/heardvoice.cpp)
    // Whether the voice message of attachment `blob` was played on this account.
    bool heardVoice(const QString& blob) const;
    // Records the mark with one commit; nothing without an open account or for a repeat.
    void markVoiceHeard(const QString& blob);

    // ---- transfer records and attachment submission (attachments/transfers.cpp)
    // Checks the conversation and the file, then stores the manifest and its upload record for
    // the pump. The new blob id, or empty when nothing was queued.
    QString sendAttachment(bool group, QString scope, QString path, QString kindHint, QByteArray thumbnail,
                           QString name);
    // The profiles of a conversation's accounts: a group's members (and its epoch), the own
    // profile alone for the self-chat, or the own profile and the friend's row.
    QJsonArray relayProfiles(bool group, const QString& scope, int* epoch) const;
    // The record or the map as transfers stand now: the store's, with progress not yet written
    // laid over it. Every reader of transfer progress goes through these.
    QJsonObject transferRecord(const QString& key) const;
    QJsonObject transferMap() const;

    // ---- transfer pump and staging (attachments/pump.cpp)
    // The stored record of a message the user can see, full manifest and key included; {} when
    // it is gone or hidden.
    QJsonObject attachmentRow(bool group, const QString& from, const QString& id) const;
    // Adds the message record of relay media to `store` (a copy the caller commits).
    bool recordMedia(QJsonObject& store, const QJsonObject& receipt, const QString& from) const;



    // ---- download requests (attachments/downloads.cpp)
    // Turns a visible message's attachment into a download record to `target` for the pump:
    // the blob id when a download to that target exists afterwards, else empty. A `temporary`
    // download (a preview, a voice message, a drag) ends with its session: the next sign-in
    // drops it instead of resuming it into a folder that is gone.
    QString downloadAttachment(bool group, QString from, QString id, QString target, bool temporary = false);

    // ---- transfer list and control (attachments/transfercontrol.cpp)
    // The transfer records as rows for the transfer screens, in key order, without keys, spools
    // or targets' boxes; none before the contacts and the withdrawal log are in.
    QJsonArray transfers() const;
    // Stops a record (a transfer key, or a blob id: its unfinished relay download first) and
    // tells the server to let go of what it holds for it. retryTransfer (above) restarts one.
    void cancelTransfer(QString key);
    // Removes the attachment of a visible message: relay media from this device with everything
    // of it, in one commit; a file stored on the server, there.
    void deleteAttachment(bool group, QString from, QString id);

    // ---- group file list (attachments/groupfiles.cpp)
    // Lists the group's stored files again unless a listing of it runs; transfersChanged() ends it.
    void refreshGroupFiles(QString gid);
    void listGroupFiles(QString gid, int after, QJsonArray collected);
    // The cached listing joined with the stored messages: the records with the file key taken out.
    QJsonArray groupFiles(QString gid) const;

Q_SIGNALS:
    void friendFound(QJsonObject card);
    void friendRequestResult(QString status, QString peer);
    void friendLinkPreview(QString uri, QString uid, QString name);
    void changed();
    void transfersChanged();
    void attachmentStaged(QString blob);
    void failed(QString reason);
    void authenticated();
    void passwordChanged();
    void savedCredentialRevoked();
    void credentialRejected();
    void accountRetired();
    void deviceRequested(QString fingerprint);
    void pendingLoginChanged();
    void loginRequestsChanged();
    void pairingTransferReady(QString requestId, QString uri);
    void pairingReady(QString uri);
    void recoveryKeyGenerated(QString code);
    void connectionTested();
    void servicePolicyReceived(QString text);
    void groupLinkReady(QString link);
    void groupLinkInfo(QJsonObject group);
    void groupApplicationSent();
    void profileLoaded(QJsonObject profile);
    void shareReady(QString link);
    void reportSubmitted(QString receipt);
    void caseAttachmentExported(QString receipt, QString blob, bool ok);

private:
    friend class ChatClientTestAccess;

    // ---- transfer records (attachments/transfers.cpp): the transfer engine's one write path,
    // which screens never call. A change of progress alone stays in memory (see transferRecord)
    // and reaches the store with the next other write; anything else commits.
    void setTransfer(const QString& key, QJsonObject record);

    // The object's data and the helpers behind the methods above (core/chatclient_p.h), which
    // only the client's own sources include: a change there recompiles none of the screens.
    struct Private;
    std::unique_ptr<Private> d;
    // What the helpers hand each other across the client's files.
    struct Request;
    struct Trust;
    struct Handshake;
    struct CloudPage;
    struct SyncPage;
    struct SyncTaken;
    struct RelayFlow;
    struct ConversationDigests;
};
