#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <initializer_list>

// Secret keys in the platform secret store, sealed caches and atomic owner-only file writes.
// Stateless: every function may be called from any thread and without a session.
class DeviceVault {
public:
    DeviceVault() = delete;

    // The secret store service under which device keys and credential peppers are kept.
    static const QString service;

    // Replaces `path` whole through a save-file that is owner read/write before any byte is
    // written, also when the old file had wider permissions. False leaves the old file as it was.
    static bool save(const QString& path, const QByteArray& bytes);
    // The same for a file written in parts (a header before a large body), without joining them
    // into one more buffer first.
    static bool save(const QString& path, std::initializer_list<QByteArrayView> parts);

    // The X25519 public key of a 32-byte secret key; empty for any other length.
    static QByteArray publicKey(const QByteArray& secret);

    // Reads the 32-byte secret stored under `account`; with `create`, a missing item is made with
    // 32 random bytes. `error` always receives the user-facing message to show on false. An item
    // of another length is handed back in `key` but reported as false. `directory` is not used.
    static bool get(const QString& account, const QString& directory, bool create, QByteArray& key, QString& error);

    // nonce (24 random bytes) + secret box of `plain` under a key derived from `key`.
    // Empty when `key` is not 32 bytes or libsodium is unusable.
    static QByteArray sealCache(const QByteArray& plain, const QByteArray& key);
    // The same into `sealed`, reusing its allocation where it is large enough; false (and
    // `sealed` empty) where the other returns empty.
    static bool sealCache(const QByteArray& plain, const QByteArray& key, QByteArray& sealed);
    // True with the plaintext in `out` only when the cache authenticates under `key`. Input below
    // 40 bytes leaves `out` untouched; after any other false, `out` holds no plaintext.
    static bool openCache(const QByteArray& sealed, const QByteArray& key, QByteArray& out);
    // The same with the plaintext written over the sealed bytes in `box`, which saves a second
    // buffer as large as a long history. False leaves no plaintext in `box` (input below 40 bytes
    // stays as it is).
    static bool openCacheInPlace(QByteArray& box, const QByteArray& key);

    // Deletes a credential pepper: only accounts under "local-credentials/" whose keys folder
    // `path` is named "keys-..."; an item already gone counts as deleted.
    static bool forgetCredentialPepper(const QString& account, const QString& path);
};
