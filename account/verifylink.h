#pragma once

#include <QString>

// The names two people compare to make sure a device key belongs to the account it claims: the
// verify link (scanned or pasted) and its safety code (read out). Every device must derive the
// same bytes from the same key, so the link's form is fixed: changing it changes every code.
namespace Identity {

// "zendra://verify?v=1&origin=…&uid=…&key=…", the key in URL-safe Base64 without padding.
// `key` is standard Base64 (padding optional) of 32 bytes; empty when it is not, or when origin or
// uid is empty.
QString link(const QString& origin, const QString& uid, const QString& key);

// SHA-256 of the link's UTF-8 as upper-case hex in 16 groups of 4 (79 characters); empty
// without a link.
QString fingerprint(const QString& origin, const QString& uid, const QString& key);

// Whether typed or scanned input names this key: the exact link, the key exactly as passed, or
// the safety code in any case, grouped by blanks or hyphens or not at all.
bool matches(const QString& input, const QString& origin, const QString& uid, const QString& key);

}
