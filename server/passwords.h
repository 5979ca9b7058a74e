#pragma once

#include <QString>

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

} // namespace Passwords
