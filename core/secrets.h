#pragma once

#include <QByteArray>
#include <QString>

#include <sodium.h>

// Wipes in place without detaching: a detach would zero a fresh copy and leave the secret behind,
// while every implicitly shared copy of a secret is the same secret and goes with it. Static and
// raw data (no allocated block) is read-only and cannot hold a secret read at run time.
inline void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty() && bytes.data_ptr().isMutable())
        sodium_memzero(const_cast<char*>(bytes.constData()), size_t(bytes.size()));
    bytes.clear();
}

inline void wipe(QString& text)
{
    if (!text.isEmpty() && text.data_ptr().isMutable())
        sodium_memzero(const_cast<QChar*>(text.constData()), size_t(text.size()) * sizeof(QChar));
    text.clear();
}
