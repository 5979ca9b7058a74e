/*
 * Seals account passwords into JSON records and opens them again. Storing obtains a key, by
 * derivation on a worker or at random for a biometric entry, and writeRecord() merges the sealed
 * box into the record; unlocking reads the entry, counts a password attempt, obtains the key again
 * and lets openRecord() check the contents. Each operation notes m_generation when it starts its
 * asynchronous step, and a callback that finds another value drops its result. A lock file beside
 * each record guards its changes, and it is released before the step that may take long and before
 * signals go out.
 */
#include "account/credentialvault.h"

#include "account/credentialkdf.h"
#include "account/localbiometric.h"
#include "core/base64.h"
#include "core/clock.h"
#include "core/devicevault.h"
#include "core/hash.h"
#include "core/jsonnumber.h"
#include "core/privatefolder.h"
#include "core/secrets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <sodium.h>

namespace {

// These names are both the method arguments of the public calls and the keys below "methods" in a
// record, so changing one orphans the saved entries.
const QString passwordMethod = QStringLiteral("password");
const QString biometricMethod = QStringLiteral("biometric");
const QString gestureMethod = QStringLiteral("gesture");
const QString aliasPrefix = QStringLiteral("org.zendra.credential.");

// Both waits can block the GUI thread, as writeRecord() takes the record lock and then, while
// holding it, the pepper's creation lock.
constexpr int recordLockMs = 300;
constexpr int pepperLockMs = 1500;
constexpr qint64 maxRecordBytes = 131072;
constexpr int maxCountedAttempts = 16;

// Raised before a worker starts and lowered when its finished signal is handled in the event loop
// of the thread that started it, so waiting for zero there needs events to be processed.
std::atomic<int> runningDerivations{0};

// One text for every failure, so a wrong secret and a damaged record look the same.
QString genericMessage()
{
    return QCoreApplication::translate("QObject", "本机验证失败。可重试、选择其他方式，或手动输入账号口令。");
}

QString inputMessage()
{
    return QCoreApplication::translate("CredentialVault",
                                       "请检查本机解锁方式及输入。密码至少 10 个字符，手势至少连接 6 个不同的点。");
}

QString throttledMessage()
{
    return QCoreApplication::translate("CredentialVault", "本机验证尝试过于频繁，请稍后再试或手动登录。");
}

QString credentialBase()
{
    // An empty value counts as unset, as for the profile folder.
    const QString profile = qEnvironmentVariable("ZD_PROFILE_DIR");
    return profile.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) : profile;
}

QString folder(const QString& server)
{
    return credentialBase() + QLatin1String("/credentials-v1/") + hash(server);
}

// Where store() puts a record, named after the account it is given. Lookups go through locate()
// instead, because they may come with the sign-in identity.
QString record(const QString& server, const QString& account)
{
    return folder(server) + u'/' + hash(account) + QLatin1String(".json");
}

// The record's file name without ".json": "ab12.json" gives "ab12", from which follow the folder
// "keys-ab12", the pepper's name and the binder. Renaming a record file therefore cuts it off from
// its keys.
QString recordBase(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    if (name.endsWith(QLatin1String(".json")))
        name.chop(5);
    return name;
}

// Ends in ".json.lock", so the "*.json" filter in locate() does not take a lock file for a record.
QString lockPath(const QString& path)
{
    return path + QLatin1String(".lock");
}

QString keysFolder(const QString& path)
{
    return QFileInfo(path).absolutePath() + QLatin1String("/keys-") + recordBase(path);
}

QString pepperAccount(const QString& path)
{
    return QLatin1String("local-credentials/") + QFileInfo(path).absoluteDir().dirName() + u'/' + recordBase(path);
}

// Ties a key to one server, record and method. It goes into the derivation and also into the
// sealed text, where openRecord() compares it, so a box copied to another record or method is
// refused.
QString binder(const QString& server, const QString& path, const QString& method)
{
    return QLatin1String("Zendra credential v1/") + hash(server) + u'/' + recordBase(path) + u'/' + method;
}

// A missing, unreadable, oversized or malformed file all give an empty object. Readers take that
// as no entry, and writeRecord() builds a new record on it.
QJsonObject read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // One byte over the limit is asked for, so that a file of exactly 131072 bytes passes and a
    // longer one is noticed without being read whole.
    const QByteArray text = file.read(maxRecordBytes + 1);
    if (text.size() > maxRecordBytes)
        return {};
    return QJsonDocument::fromJson(text).object();
}

bool write(const QString& path, const QJsonObject& object)
{
    return DeviceVault::save(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Finds a record by its aliases, not its file name: store() saves the hashes of both the uid and
// the sign-in identity, so either leads to the same file. Opens the server's records one after
// another until one matches; empty when none does.
QString locate(const QString& server, const QString& account)
{
    if (server.isEmpty() || account.isEmpty())
        return {};
    const QJsonValue wanted(hash(account));
    const QDir dir(folder(server));
    const QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Unsorted);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        if (read(path).value(QLatin1String("aliases")).toArray().contains(wanted))
            return path;
    }
    return {};
}

// sodium_init() must have succeeded before this; store() sees to it among its first checks.
QByteArray randBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    randombytes_buf(out.data(), size_t(count));
    return out;
}

// Lengths count UTF-16 units. A biometric entry takes no secret, so a non-empty one is refused. A
// gesture is 6 to 9 different digits from 0 to 8: "012345" passes, "0123455" fails on the second
// 5.
bool acceptable(const QString& method, const QString& secret)
{
    if (method == passwordMethod)
        return secret.size() >= 10 && secret.size() <= 512;
    if (method == biometricMethod)
        return secret.isEmpty();
    if (method == gestureMethod) {
        if (secret.size() < 6 || secret.size() > 9)
            return false;
        QString seen;
        for (const QChar c : secret) {
            if (c < u'0' || c > u'8' || seen.contains(c))
                return false;
            seen += c;
        }
        return true;
    }
    return false;
}

// Runs on the GUI thread and on derivation workers; the creation lock keeps two of them, or two
// processes, from each making a pepper of their own.
QByteArray devicePepper(const QString& recordPath)
{
    const QString keys = keysFolder(recordPath);
    if (!PrivateFolder::make(keys))
        return {};
    // The lock file lives inside the keys folder, which is why the folder has to be made first.
    QLockFile lock(keys + QLatin1String("/create.lock"));
    if (!PrivateFolder::tryLock(lock, pepperLockMs))
        return {};
    QByteArray pepper;
    QString error;
    if (!DeviceVault::get(pepperAccount(recordPath), keys, true, pepper, error)) {
        // An empty pepper is how failure reaches the callers: derive() then leaves its key empty
        // and passwordTag() returns no tag.
        wipe(pepper);
        return {};
    }
    return pepper;
}

// Only our own aliases: the alias of an old entry comes from a file.
void eraseAlias(const QString& alias)
{
    // Entries without a biometric key hold an empty alias, which fails this test too, so callers
    // need not check first.
    if (alias.startsWith(aliasPrefix))
        LocalBiometric::erase(alias);
}

// Seconds until the next attempt, given the attempts already counted before this one.
qint64 backoffSeconds(qint64 counted)
{
    if (counted < 2)
        return 0;
    // Doubles from the third attempt on: 2 counted gives 2 seconds, 3 gives 4, 12 gives 2048, and
    // 13 would give 4096 but is cut to 3600. The inner limit keeps the shift in range.
    return qMin(qint64(1) << qMin(counted - 1, qint64(12)), qint64(3600));
}

QByteArray decoded(const QJsonValue& value)
{
    return Base64::decodeStrict(value.toString());
}

QString encoded(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Owns the result of a derivation; whoever lets go of it last, the worker or the completion,
// wipes it.
struct ResultSlot {
    QByteArray key;
    ~ResultSlot() { wipe(key); }
};

}

// What store() hands to writeRecord() across the asynchronous step. The callbacks share it, and
// the password is wiped when the last of them goes.
struct CredentialVault::StoreJob {
    QString path;
    QString binder;
    QString method;
    QJsonArray aliases;
    QByteArray salt;
    QByteArray password; // UTF-8
    ~StoreJob() { wipe(password); }
};

// What unlock() hands to openRecord(). It holds no secret in the clear, so it needs no wiping.
struct CredentialVault::UnlockJob {
    QString path;
    QString account;
    QString method;
    QString binder;
    // The sealed box as it was when the attempt was counted; openRecord() compares it with the
    // file again before it reports success.
    QByteArray box;
};

CredentialVault::CredentialVault(QObject* parent)
    : QObject(parent)
{
}

// The body runs before QObject clears the QPointers to this vault, so a callback that fires from
// the hook still sees a live pointer; the new generation is what makes it drop its result.
CredentialVault::~CredentialVault()
{
    ++m_generation;
    if (auto hook = std::exchange(m_cancelHook, {}))
        hook();
}

int CredentialVault::derivationsRunning()
{
    return runningDerivations.load();
}

bool CredentialVault::available(const QString& method) const
{
    if (method == passwordMethod)
        return true;
    if (method == biometricMethod)
        return LocalBiometric::available();
    return false;
}

QStringList CredentialVault::methods(const QString& server, const QString& account) const
{
    const QString path = locate(server, account);
    if (path.isEmpty())
        return {};
    QStringList names = read(path).value(QLatin1String("methods")).toObject().keys();
    names.sort();
    return names;
}

// The state is reset before the hook and the signal run, so a callback from the hook counts as
// stale and a slot on canceled() may start the next operation. Taking the hook out of the member
// first keeps a nested call from running it twice.
void CredentialVault::cancel()
{
    const bool wasBusy = m_busy;
    ++m_generation;
    m_busy = false;
    if (auto hook = std::exchange(m_cancelHook, {}))
        hook();
    if (wasBusy)
        emit canceled();
}

// The operation is closed before the signal, because a slot may start a new one at once and its
// busy flag and hook must not be cleared afterwards.
void CredentialVault::fail(const QString& reason)
{
    m_busy = false;
    m_cancelHook = {};
    emit failed(reason);
}

// Closes the operation without a signal; the caller emits stored() or unlocked() after it.
void CredentialVault::succeed()
{
    m_busy = false;
    m_cancelHook = {};
}

bool CredentialVault::remove(const QString& server, const QString& account)
{
    cancel();
    const QString path = locate(server, account);
    if (path.isEmpty())
        return true;
    QLockFile lock(lockPath(path));
    if (!PrivateFolder::tryLock(lock, recordLockMs))
        return false;
    // Read now because the record is the one place that names the biometric key, and it is deleted
    // below.
    const QString alias = read(path)
                              .value(QLatin1String("methods"))
                              .toObject()
                              .value(biometricMethod)
                              .toObject()
                              .value(QLatin1String("alias"))
                              .toString();
    // The pepper goes before the record: if this fails, the record is still there for locate(), so
    // a repeated call can try again.
    if (!DeviceVault::forgetCredentialPepper(pepperAccount(path), keysFolder(path)))
        return false;
    if (!QFile::remove(path))
        return false;
    lock.unlock();
    // Last, so that a record which could not be deleted does not name an erased key.
    eraseAlias(alias);
    return true;
}

// Runs CredentialKdf on a thread of its own and reports back on the calling one. The worker
// captures values and the shared slot but not the vault, so it may outlast the vault.
void CredentialVault::derive(QString recordPath, QString binder, QString method, QString secret, QByteArray salt,
                             std::function<void(QByteArray)> done)
{
    const qint64 generation = m_generation;
    auto slot = std::make_shared<ResultSlot>();
    // Built before the thread starts, so the worker owns one buffer with the secret in it and
    // wipes that itself.
    QByteArray input = CredentialKdf::input(binder, method, secret);

    QThread* worker = QThread::create([slot, recordPath, salt, input = std::move(input)]() mutable {
        QByteArray pepper = devicePepper(recordPath);
        // Without a pepper the slot's key stays empty, and `done` gets an empty key, which
        // writeRecord() and openRecord() turn into a failure.
        if (!pepper.isEmpty())
            CredentialKdf::unlockKey(pepper, input, salt, slot->key);
        wipe(pepper);
        wipe(input);
    });
    ++runningDerivations;
    // Bound to the thread object, not the vault: the slot is wiped and the thread deleted also
    // when the vault is gone by then.
    QPointer<CredentialVault> self(this);
    connect(worker, &QThread::finished, worker, [self, generation, slot, done = std::move(done), worker] {
        --runningDerivations;
        // Both tests are needed: the pointer covers a deleted vault, the generation a vault that
        // has moved on. `done` may hold a bare `this`, which relies on this check.
        if (self && self->m_generation == generation)
            done(QByteArray(slot->key.constData(), slot->key.size()));
        wipe(slot->key);
        worker->deleteLater();
    });
    worker->start();
}

// Checks the input, then gets a key in one of two ways: derived from the secret, or random and
// handed to the biometric back-end. Both ways end in writeRecord().
void CredentialVault::store(QString server, QString identity, QString account, QString accountPassword,
                            QString method, QString secret)
{
    cancel();
    m_busy = true;
    if (sodium_init() < 0 || server.isEmpty() || identity.isEmpty() || account.isEmpty() || accountPassword.isEmpty()
        || accountPassword.size() > 4096 || !available(method) || !acceptable(method, secret))
        return fail(inputMessage());

    auto job = std::make_shared<StoreJob>();
    job->path = record(server, account);
    job->binder = binder(server, job->path, method);
    job->method = method;
    if (!PrivateFolder::make(folder(server)))
        return fail(genericMessage());
    // A new salt for every store. Biometric entries do not use it for their key but still need
    // one, since unlock() refuses an entry whose salt is not 16 bytes.
    job->salt = randBytes(CredentialKdf::saltBytes);
    job->aliases = QJsonArray{hash(account), hash(identity)};
    job->password = accountPassword.toUtf8();

    if (method != biometricMethod) {
        derive(job->path, job->binder, method, secret, job->salt,
               [this, job](QByteArray key) { writeRecord(job, std::move(key), {}, {}); });
        return;
    }

    // A new alias each time, so the key of an existing entry stays usable until writeRecord() has
    // replaced that entry on disk.
    const QString alias = aliasPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QByteArray key = randBytes(CredentialKdf::keyBytes);
    const qint64 generation = m_generation;
    QPointer<CredentialVault> self(this);
    // The back-end may answer before authenticate() returns; its hook is then already spent.
    auto hook = LocalBiometric::authenticate(
        this, alias, true, key,
        [self, generation, job, alias, key](LocalBiometric::Outcome outcome, QByteArray wrapped) mutable {
            // No record will ever name this alias once the operation is abandoned, so its key
            // would be left behind if it were not erased here.
            if (!self || self->m_generation != generation) {
                eraseAlias(alias);
            } else if (outcome == LocalBiometric::Success) {
                // A separate copy, because writeRecord() wipes the one it gets and the captured
                // key is wiped below.
                self->writeRecord(job, QByteArray(key.constData(), key.size()), alias, wrapped);
            } else {
                eraseAlias(alias);
                // Dismissing the prompt ends in canceled(), not in failed(), so the user sees no
                // error for it.
                if (outcome == LocalBiometric::Cancelled)
                    self->cancel();
                else
                    self->fail(genericMessage());
            }
            wipe(key);
        });
    // If the callback has already ended the operation, or a slot has started another, storing this
    // hook would leave a stale one or replace the newer operation's.
    if (m_busy && m_generation == generation)
        m_cancelHook = std::move(hook);
}

// Seals the password first, then merges the entry into the record under the lock. Each failure
// erases the new alias, as the record on disk does not name it.
void CredentialVault::writeRecord(const std::shared_ptr<StoreJob>& job, QByteArray key, const QString& alias,
                                  const QByteArray& wrapped)
{
    // An empty key is how a failed derivation arrives here.
    if (key.size() != CredentialKdf::keyBytes) {
        wipe(key);
        eraseAlias(alias);
        return fail(genericMessage());
    }
    QByteArray plain = QJsonDocument(QJsonObject{{QStringLiteral("aliases"), job->aliases},
                                                 {QStringLiteral("bind"), job->binder},
                                                 {QStringLiteral("password"), QString::fromUtf8(job->password)}})
                           .toJson(QJsonDocument::Compact);
    const QByteArray box = DeviceVault::sealCache(plain, key);
    wipe(plain);
    wipe(key);

    QLockFile lock(lockPath(job->path));
    // Releases the lock before reporting, so a slot that retries at once does not wait for a lock
    // held further up its own call stack. Unlocking a QLockFile that was not taken does nothing.
    auto refuse = [&] {
        lock.unlock();
        eraseAlias(alias);
        fail(genericMessage());
    };
    if (box.isEmpty() || !PrivateFolder::tryLock(lock, recordLockMs))
        return refuse();

    // Read under the lock, so entries that another process has added in the meantime are kept.
    QJsonObject rec = read(job->path);
    QJsonObject methods = rec.value(QLatin1String("methods")).toObject();
    QByteArray pepper = devicePepper(job->path);
    const QString tag = CredentialKdf::passwordTag(pepper, job->password);
    wipe(pepper);
    if (tag.isEmpty())
        return refuse();

    // A new account password makes every other entry stale: they would unlock the old one.
    const bool changed = rec.contains(QLatin1String("tag")) && rec.value(QLatin1String("tag")).toString() != tag;
    // Picks the biometric key that is about to lose its entry: with a changed password that is the
    // biometric entry whichever method is being stored, otherwise the entry being replaced, whose
    // alias is empty for a password method.
    const QString oldAlias =
        methods.value(changed ? biometricMethod : job->method).toObject().value(QLatin1String("alias")).toString();
    if (changed)
        methods = QJsonObject();
    // The entry is written anew without "attempts" and "next", so storing a method again also ends
    // its delay.
    methods.insert(job->method, QJsonObject{{QStringLiteral("box"), encoded(box)},
                                            {QStringLiteral("salt"), encoded(job->salt)},
                                            {QStringLiteral("alias"), alias},
                                            {QStringLiteral("wrapped"), encoded(wrapped)}});
    rec.insert(QStringLiteral("tag"), tag);
    rec.insert(QStringLiteral("v"), 1);
    rec.insert(QStringLiteral("methods"), methods);
    rec.insert(QStringLiteral("aliases"), job->aliases);
    if (!write(job->path, rec))
        return refuse();

    // Only after the write: if that had failed, the old record would still depend on this key.
    eraseAlias(oldAlias);
    lock.unlock();
    succeed();
    emit stored();
}

// Takes the attempt through the record under the lock, then gets the key by derivation or from the
// biometric back-end; both lead to openRecord().
void CredentialVault::unlock(QString server, QString account, QString method, QString secret)
{
    cancel();
    m_busy = true;
    auto job = std::make_shared<UnlockJob>();
    job->path = locate(server, account);
    job->account = account;
    job->method = method;
    const bool biometric = method == biometricMethod;
    if (job->path.isEmpty() || (biometric && !LocalBiometric::available()) || (!biometric && method != passwordMethod)
        || sodium_init() < 0)
        return fail(genericMessage());

    QJsonObject entry;
    {
        // Held from reading the count to writing it back, so two processes cannot both start from
        // the same number.
        QLockFile lock(lockPath(job->path));
        auto refuse = [&](const QString& reason) {
            lock.unlock();
            fail(reason);
        };
        if (!PrivateFolder::tryLock(lock, recordLockMs))
            return refuse(genericMessage());
        QJsonObject rec = read(job->path);
        QJsonObject methods = rec.value(QLatin1String("methods")).toObject();
        entry = methods.value(method).toObject();
        const qint64 now = Clock::nowSeconds();
        if (entry.isEmpty())
            return refuse(genericMessage());
        // A refused call returns before the count is touched, so asking too early does not
        // lengthen the delay. An entry without "next" counts as 0 and passes.
        if (JsonNumber::whole(entry.value(QLatin1String("next")), 0) > now)
            return refuse(throttledMessage());
        // Computed from the request and the file's place, not read from the record, so that the
        // sealed copy has something independent to match.
        job->binder = binder(server, job->path, method);
        job->box = decoded(entry.value(QLatin1String("box")));
        const QByteArray salt = decoded(entry.value(QLatin1String("salt")));
        if (job->box.isEmpty() || salt.size() != CredentialKdf::saltBytes)
            return refuse(genericMessage());

        if (!biometric) {
            // Counted before anything is derived: killing the process mid-derivation buys no free try.
            const qint64 counted = qBound(qint64(0), JsonNumber::whole(entry.value(QLatin1String("attempts")), 0),
                                          qint64(maxCountedAttempts));
            // With 2 attempts counted, this writes 3 and puts the next one 2 seconds ahead; with
            // none, "next" is the current second, which the test above lets through. Values from
            // the file are first held to 0 to 16.
            entry.insert(QStringLiteral("attempts"), counted + 1);
            entry.insert(QStringLiteral("next"), now + backoffSeconds(counted));
            methods.insert(method, entry);
            rec.insert(QStringLiteral("methods"), methods);
            // If the count cannot be saved, no key is derived.
            if (!write(job->path, rec))
                return refuse(genericMessage());
        }
        // Released before the derivation, which is slow, and because openRecord() takes the same
        // lock again.
        lock.unlock();

        if (!biometric) {
            // Comes after the count, so a secret of the wrong length costs an attempt as well.
            if (!acceptable(method, secret))
                return fail(genericMessage());
            derive(job->path, job->binder, method, secret, salt,
                   [this, job](QByteArray key) { openRecord(job, std::move(key)); });
            return;
        }
    }

    const QString alias = entry.value(QLatin1String("alias")).toString();
    // The alias comes from a file; one without our prefix is refused before the back-end is asked
    // for it.
    if (!alias.startsWith(aliasPrefix))
        return fail(genericMessage());
    const qint64 generation = m_generation;
    QPointer<CredentialVault> self(this);
    auto hook = LocalBiometric::authenticate(
        this, alias, false, decoded(entry.value(QLatin1String("wrapped"))),
        [self, generation, job](LocalBiometric::Outcome outcome, QByteArray key) {
            if (!self || self->m_generation != generation)
                wipe(key);
            else if (outcome == LocalBiometric::Success)
                self->openRecord(job, std::move(key));
            else if (outcome == LocalBiometric::Cancelled)
                self->cancel();
            else
                self->fail(genericMessage());
            // Clears the key on the outcomes that did not hand it on; after the move into
            // openRecord() nothing is left here.
            wipe(key);
        });
    if (m_busy && m_generation == generation)
        m_cancelHook = std::move(hook);
}

// Opens the box and checks what is inside, then clears the attempt count, and only then releases
// the password.
void CredentialVault::openRecord(const std::shared_ptr<UnlockJob>& job, QByteArray key)
{
    QByteArray opened;
    const bool open = key.size() == CredentialKdf::keyBytes && DeviceVault::openCache(job->box, key, opened);
    wipe(key);
    const QJsonObject plain = open ? QJsonDocument::fromJson(opened).object() : QJsonObject();
    wipe(opened);
    const QJsonValue password = plain.value(QLatin1String("password"));
    // Opening the box is not enough: the text inside must name this server, record and method, and
    // the account asked for must be among its sealed aliases, since the aliases outside lie in the
    // clear.
    if (!open || plain.value(QLatin1String("bind")).toString() != job->binder
        || !plain.value(QLatin1String("aliases")).toArray().contains(QJsonValue(hash(job->account)))
        || !password.isString() || password.toString().isEmpty())
        return fail(genericMessage());

    {
        QLockFile lock(lockPath(job->path));
        auto refuse = [&] {
            lock.unlock();
            fail(genericMessage());
        };
        if (!PrivateFolder::tryLock(lock, recordLockMs))
            return refuse();
        // A store that replaced the entry while the key was derived wins: its box is not ours.
        QJsonObject rec = read(job->path);
        QJsonObject methods = rec.value(QLatin1String("methods")).toObject();
        QJsonObject entry = methods.value(job->method).toObject();
        if (decoded(entry.value(QLatin1String("box"))) != job->box)
            return refuse();
        // A success resets the delay: the next attempt starts again from 0 counted. If this cannot
        // be saved, the unlock fails and the password is not handed out.
        entry.remove(QLatin1String("attempts"));
        entry.remove(QLatin1String("next"));
        methods.insert(job->method, entry);
        rec.insert(QStringLiteral("methods"), methods);
        if (!write(job->path, rec))
            return refuse();
    }

    // The block above has ended and with it the lock, so a slot on unlocked() can call the vault
    // again straight away.
    succeed();
    emit unlocked(job->account, password.toString());
}
