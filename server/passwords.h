#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Password hashes: only Argon2id strings are ever stored.
namespace Passwords {

// Tests only: new hashes with libsodium's minimum Argon2id cost instead of its interactive cost
// (about half a second here), process-wide. The server binary never calls it; checking a stored
// hash reads its cost from the hash itself.
void setLightHashing(bool on);
QString hash(const QString& password); // empty when hashing failed
bool check(const QString& stored, const QString& password);
// A fixed hash at the cost new hashes get, for checking a password against when the account is
// unknown: the answer then takes as long as for a known account.
const QString& dummyHash();
// 12 to 128 characters, not only white space, no control characters.
bool acceptable(const QString& password);

// Argon2id takes a good part of a second; on the event loop it would hold every other client.
// Ops ask through hashed() and matches(): with no Offload open they compute at once; under an open
// Offload they answer what its Work already computed, or note the call and give nullopt, and the
// op returns Reply::later(). The server then runs the noted calls on a worker and answers the
// request again with their results.
class Work {
public:
    // On a worker thread: computes every noted call. Nothing else touches the Work meanwhile.
    void run();
    bool hasPending() const { return !m_pending.isEmpty(); }

private:
    friend class Offload;
    friend std::optional<QString> hashed(const QString& password);
    friend std::optional<bool> matches(const QString& stored, const QString& password);
    struct Call {
        QString stored; // empty: hash `password`; else check it against this hash
        QString password;
    };
    QList<Call> m_pending;
    QHash<QString, QString> m_results; // call key -> the hash, or "1"/"0" for a check
};

// Opens `work` for the ops called on this thread while it lives.
class Offload {
public:
    explicit Offload(Work& work);
    ~Offload();
    Offload(const Offload&) = delete;
    Offload& operator=(const Offload&) = delete;

private:
    Work* m_previous;
};

std::optional<QString> hashed(const QString& password); // as hash()
std::optional<bool> matches(const QString& stored, const QString& password); // as check()

} // namespace Passwords
