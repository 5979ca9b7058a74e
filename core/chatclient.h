#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLockFile>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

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
    QString notificationAccount() const;
    QString publicKey() const;
    qint64 latestArrival() const;
    QString publicUid() const;

    // Read-only views the screens and tests use.
    const QString& uid() const { return m_uid; }
    const QString& profileDirectory() const { return m_profileDir; }
    const QString& serverHost() const { return m_serverHost; }
    quint16 serverPort() const { return m_serverPort; }
    const QString& caFilePath() const { return m_caFile; }
    const QString& serverKey() const { return m_serverKey; }
    qint64 sessionGeneration() const { return m_sessionGeneration; }
    bool hasSession() const { return !m_token.isEmpty(); }
    const QJsonObject& accountStore() const { return m_store; }

    // ---- transport (core/transport.cpp, core/dispatch.cpp)
    void rpc(QJsonObject request, OkCallback onOk, ErrorCallback onError);
    // The sign-in chain's "login" passes RequestFlag::SignIn: only its refusal may reject a saved
    // credential, never the re-authentication of an account deletion.
    void rpc(QJsonObject request, OkCallback onOk, ErrorCallback onError, RequestFlags flags);
    // Per-request time-outs; tests shorten them, the defaults are the protocol's.
    int plainTimeoutMs = 10000;
    int framedTimeoutMs = 35000;

    // ---- account store (core/store.cpp)
    // Makes `store` the account store and writes it sealed to the store file; true also when it
    // equals the current one (nothing written, no changed()). False: reported, edit lost.
    bool commit(const QJsonObject& store);

    // ---- server check and service policy (core/servercheck.cpp)
    void testConnection();
    void requestServicePolicy();

    // ---- neighbouring services the core calls (social/, attachments/)
    QJsonArray groups() const;
    void refreshGroups();
    bool queueGroup(QString gid, QString text, QString quoteFrom, QString quoteId, QStringList mentions,
                    QJsonObject extra);
    void updatePushSettings();
    void loadFriendActivity(qint64 revision, int after, QJsonArray rows);
    QJsonArray friendRequestsWithNotes(const QJsonArray& requests) const;
    void pollAvatars();
    void pollMedia();
    void pumpTransfers();
    void retryTransfer(QString key);

    // ---- contact lists (core/contactlists.cpp)
    // Store "blocked", readable also before this session's contacts reply.
    QJsonArray blocked() const;
    // Empty until this session's contacts reply is stored.
    QJsonArray friends() const;
    QJsonArray requests() const;

    // ---- device list (core/devicelist.cpp)
    // The signed-in account as a recipient: uid, account key, recovery key, active device keys.
    QJsonObject ownProfile() const;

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

    // ---- device identity (account/identity.cpp)
    // The account folder of `username` on the configured server. Creates nothing.
    QString deviceDirectory(QString username) const;

    // ---- withdrawal log (messaging/recalls.cpp)
    void refreshRecalls();

    // ---- later subsystems the poll tick and the session reset call; each returns at once
    // until its own feature lands.
    void expireMessages();
    void expireStrangers();
    void syncCloudText(bool group);
    void grantCloudText();
    void refresh();
    void refreshLoginRequests();
    QJsonArray loginRequests() const;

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
    struct Request;
    void pollTick();
    void dispatch(const std::shared_ptr<Request>& request, const QJsonObject& reply, const QString& message);
    void failLocally(const ErrorCallback& onError, const QString& message);
    void onReplyData(const std::shared_ptr<Request>& request);

    // Device identity (account/identity.cpp): the device key of `username` under the account
    // folder's device scope. False: one message reported, `key` empty.
    bool openIdentity(const QString& username, bool create, QByteArray& key, bool newDevice);

    // Device trust (core/trust.cpp): records a confirmed key; false when the commit failed.
    bool trustKey(const QString& uid, const QString& deviceKey);

    friend class ChatClientTestAccess;

    // Members in the order of the object's data model; the session reset says what each keeps.
    qint64 m_friendRevision = -1;
    bool m_friendActivityInFlight = false;
    QJsonObject m_wantedPush;
    QJsonObject m_registeredPush;
    QJsonObject m_sentPushSettings;
    bool m_pushInFlight = false;
    bool m_pushUnregister = false;
    bool m_pushDisabled = false;
    qint64 m_pushRetryAt = 0;
    QJsonObject m_pendingLogin;
    QString m_keptTicket;
    QString m_keptPassword;
    bool m_pairStatusInFlight = false;
    QTimer m_pendingLoginTimer;
    QString m_serverInstance;
    QString m_shownPairingLink;
    QString m_recoveryKey;
    QString m_pendingRecoveryFile;
    QByteArray m_archiveKey;
    bool m_cloudSyncInFlight[2] = {false, false};
    bool m_cloudRestoreDone[2] = {false, false};
    bool m_cloudGrantInFlight = false;
    QHash<QString, qint64> m_rateLimits;
    bool m_mediaPollInFlight = false;
    QSet<QString> m_relayReceiving;
    QHash<QString, QDeadlineTimer> m_relaySendDeadlines;
    QHash<QString, int> m_relaySendRetries;
    QHash<QString, int> m_relayReceiveRetries;
    std::function<void()> m_stageWorkerStop;
    QString m_transferCursor;
    QHash<QString, QDeadlineTimer> m_transferBackoffs;
    bool m_transferPumpBusy = false;
    QHash<QString, QJsonArray> m_groupFileCache;
    QSet<QString> m_groupFileRuns;
    QString m_profileDir;
    QString m_serverHost;
    QString m_caFile;
    QString m_serverKey;
    QString m_uid;
    QString m_token;
    QString m_storePath;
    QString m_lastBackgroundError;
    quint16 m_serverPort = 0;
    qint64 m_sessionGeneration = 0;
    qint64 m_contactsGeneration = 0;
    qint64 m_groupsGeneration = 0;
    qint64 m_strangersGeneration = 0;
    bool m_recallsLoaded = false;
    bool m_recallsInFlight = false;
    bool m_strangerInboxInFlight = false;
    bool m_strangerSendInFlight = false;
    bool m_strangerInboxLoaded = false;
    bool m_contactsLoaded = false;
    bool m_groupsInFlight = false;
    bool m_groupSendInFlight = false;
    bool m_groupsLoaded = false;
    bool m_contactsRefreshInFlight = false;
    bool m_sendInFlight = false;
    bool m_deviceListInFlight = false;
    bool m_receiptsInFlight = false;
    bool m_statusBatchInFlight = false;
    bool m_typingPollInFlight = false;
    bool m_readingGroup = false;
    QString m_readingId;
    QJsonObject m_typingUsers;
    qint64 m_lastTypingStart = 0;
    qint64 m_statusCursor = 0;
    QString m_accountKey;
    QJsonArray m_devices;
    QJsonArray m_awaitingVerification;
    bool m_avatarPollInFlight = false;
    QHash<QString, qint64> m_avatarRequestTimes;
    QByteArray m_deviceKey;
    QJsonObject m_store;
    QTimer m_pollTick;
    std::unique_ptr<QLockFile> m_clientLock;
};
