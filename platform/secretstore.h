#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Small secrets (device keys, peppers) kept outside the profile folder, one item per service
// and account. Every backend tells "there is no such item" apart from "the store could not
// answer", so a caller never creates a new key because the store was merely unreachable.
//
// Backends: the desktop's Secret Service (default), a folder of owner-only files, and process
// memory. ZENDRA_SECRET_STORE picks one: unset or empty for Secret Service, "memory", or
// "file:" followed by an absolute folder. Anything else fails every call rather than guess.
//
// Error texts name the failure, never a secret. All functions are safe on any thread.
class SecretStore {
public:
    enum class Status { Ok, NotFound, Failed };

    virtual ~SecretStore() = default;

    // Ok: `secret` holds the item's bytes. NotFound: no item, `secret` cleared. Failed: `error` says why.
    virtual Status find(const QString& service, const QString& account, QByteArray& secret, QString& error) = 0;
    // Creates the item. An existing item is never replaced: that is Failed and the old bytes stay.
    virtual Status add(const QString& service, const QString& account, const QByteArray& secret, QString& error) = 0;
    // Ok: the item was deleted. NotFound: there was none. Failed: it may still be there.
    virtual Status remove(const QString& service, const QString& account, QString& error) = 0;

    // The store this process uses: the installed one, else the one ZENDRA_SECRET_STORE selects
    // (re-read on each call, so a changed setting takes effect; the backend is kept while it stays).
    static std::shared_ptr<SecretStore> current();
    // Test seam: every later current() returns `store`; nullptr goes back to the environment's choice.
    static void install(std::shared_ptr<SecretStore> store);

    // A fresh, empty store in memory; the "memory" setting shares one of these per process.
    static std::shared_ptr<SecretStore> memory();
    // Items as files named by a hash of service and account in `folder` (made 0700; files 0600).
    static std::shared_ptr<SecretStore> files(const QString& folder);
    // The freedesktop Secret Service over the session bus (gnome-keyring, KWallet).
    static std::shared_ptr<SecretStore> secretService();
};
