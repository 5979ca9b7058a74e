#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Keeps an account password on this computer behind a local unlock method, one record per server
// and account below "credentials-v1" of the profile folder (ZD_PROFILE_DIR, else the local data
// folder). Each method entry holds the password sealed under a key only that method produces
// again; the record carries no secret in the clear.
//
// store() and unlock() return at once and end in exactly one of stored(), unlocked(), failed()
// or canceled(); a new operation, cancel() and remove() abandon the running one, whose late result
// is wiped and dropped. The key derivation runs on a worker thread; everything else, signals
// included, on the vault's (GUI) thread. The strings a caller hands in stay the caller's to wipe;
// the vault wipes every buffer of its own.
class CredentialVault : public QObject {
    Q_OBJECT

public:
    explicit CredentialVault(QObject* parent = nullptr);
    ~CredentialVault() override;

    // Only "password" on this desktop; "biometric" when a biometric back-end is there.
    bool available(const QString& method) const;
    // The method names saved for the account (uid or sign-in identity), sorted; empty when none.
    QStringList methods(const QString& server, const QString& account) const;

    // Seals `accountPassword` for `account` (the signed-in uid) behind `method`, unlocked by `secret`
    // (the local unlock password). A different account password than the one saved drops every
    // other method of the record.
    void store(QString server, QString identity, QString account, QString accountPassword, QString method,
               QString secret);
    // Ends with unlocked(account as passed, the saved password). Each attempt is counted before the
    // key is derived and later attempts are delayed until one succeeds.
    void unlock(QString server, QString account, QString method, QString secret);
    // Deletes the record and its pepper; true when nothing is left. Abandons the running operation.
    bool remove(const QString& server, const QString& account);
    // Abandons the running operation; canceled() only when one was running.
    void cancel();

    // Key derivations still running in this process, abandoned ones included (for shutdown and tests).
    static int derivationsRunning();

Q_SIGNALS:
    void stored();
    void unlocked(QString identity, QString accountPassword);
    void failed(QString safeReason);
    void canceled();

private:
    struct StoreJob;
    struct UnlockJob;

    void fail(const QString& reason);
    // Calls `done` on this thread with the 32-byte unlock key, empty on failure; never when the
    // generation changed meanwhile.
    void derive(QString recordPath, QString binder, QString method, QString secret, QByteArray salt,
                std::function<void(QByteArray)> done);
    void writeRecord(const std::shared_ptr<StoreJob>& job, QByteArray key, const QString& alias,
                     const QByteArray& wrapped);
    void openRecord(const std::shared_ptr<UnlockJob>& job, QByteArray key);
    void succeed();

    qint64 m_generation = 0;
    bool m_busy = false;
    std::function<void()> m_cancelHook;
};
