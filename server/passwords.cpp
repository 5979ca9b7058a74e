/*
 * Hashes and checks passwords with libsodium's Argon2id, at once or put off to a worker. Offload
 * makes a Work current for its thread; hashed and matches then look for their result in it, or
 * note the call and return nullopt. Work::run computes the noted calls, and when the op runs
 * again, the same questions find their answers under the same callKey.
 */
#include "server/passwords.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <utility>

#include <sodium.h>

namespace Passwords {
namespace {
std::atomic<bool> lightHashing{false};
thread_local Work* openWork = nullptr;

QString callKey(const QString& stored, const QString& password)
{
    // A hash string holds no newline, so the first one ends it even when the password contains
    // more. A key for hashing starts with the newline and cannot equal a check's.
    return stored + u'\n' + password;
}
}

void setLightHashing(bool on)
{
    lightHashing = on;
}

QString hash(const QString& password)
{
    QByteArray bytes = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // Read once, so that both limits below come from the same setting.
    const bool light = lightHashing;
    const int rc = crypto_pwhash_str(out, bytes.constData(), quint64(bytes.size()),
                                     light ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                     light ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE);
    sodium_memzero(bytes.data(), size_t(bytes.size()));
    return rc == 0 ? QString::fromLatin1(out) : QString();
}

bool check(const QString& stored, const QString& password)
{
    if (stored.isEmpty())
        return false;
    const QByteArray hash = stored.toLatin1();
    QByteArray bytes = password.toUtf8();
    const bool ok = crypto_pwhash_str_verify(hash.constData(), bytes.constData(), quint64(bytes.size())) == 0;
    sodium_memzero(bytes.data(), size_t(bytes.size()));
    return ok;
}

const QString& dummyHash()
{
    // Made on first use at the cost new hashes get now; what it hashes matters to no one.
    const auto make = [] {
        QByteArray secret(32, '\0');
        randombytes_buf(secret.data(), size_t(secret.size()));
        return hash(QString::fromLatin1(secret.toHex()));
    };
    if (lightHashing) {
        static const QString light = make();
        return light;
    }
    static const QString interactive = make();
    return interactive;
}

bool acceptable(const QString& password)
{
    // Counts code points, not UTF-16 units: twelve emoji stored as surrogate pairs are 24 units
    // but count as 12.
    const QList<uint> points = password.toUcs4();
    if (points.size() < 12 || points.size() > 128)
        return false;
    bool visible = false;
    for (const uint c : points) {
        if (QChar::category(c) == QChar::Other_Control)
            return false;
        if (!QChar::isSpace(c))
            visible = true;
    }
    return visible;
}

void Work::run()
{
    for (const Call& call : std::as_const(m_pending))
        m_results.insert(callKey(call.stored, call.password),
                         call.stored.isEmpty() ? hash(call.password)
                                               : QString::fromLatin1(check(call.stored, call.password) ? "1" : "0"));
    // The results stay for later passes. An op that needs matches and then hashed can take three:
    // the first notes the check, the second finds it and notes the hash, the third finds both.
    m_pending.clear();
}

Offload::Offload(Work& work)
    : m_previous(std::exchange(openWork, &work))
{
}

Offload::~Offload()
{
    openWork = m_previous;
}

std::optional<QString> hashed(const QString& password)
{
    if (!openWork)
        return hash(password);
    // An empty string found here is a failed hash and is returned as such; nullopt means only that
    // the answer is still to come.
    const auto it = openWork->m_results.constFind(callKey(QString(), password));
    if (it != openWork->m_results.cend())
        return it.value();
    openWork->m_pending.append({QString(), password});
    return std::nullopt;
}

std::optional<bool> matches(const QString& stored, const QString& password)
{
    // Must come before the Work is used, where a call with nothing stored means hashing.
    if (stored.isEmpty())
        return false;
    if (!openWork)
        return check(stored, password);
    const auto it = openWork->m_results.constFind(callKey(stored, password));
    if (it != openWork->m_results.cend())
        return it.value() == QLatin1String("1");
    openWork->m_pending.append({stored, password});
    return std::nullopt;
}

} // namespace Passwords
