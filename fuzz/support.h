#pragma once

#include "core/clock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <sodium.h>

// What every target shares: one application object, a profile folder of its own, a clock that
// stands still (so a run is repeatable) and the memory secret store.
namespace Fuzz {

inline constexpr qint64 kNowMs = 1760000000000;

inline void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ZENDRA_SECRET_STORE", "memory");
    // Findings go to stderr; the library's own warnings about refused input are noise there.
    qputenv("QT_LOGGING_RULES", "*.warning=false;*.debug=false;*.info=false");
    static int argc = 1;
    static char name[] = "zendra-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir profile;
    qputenv("ZD_PROFILE_DIR", QFile::encodeName(profile.path()));
    Clock::setSource([] { return kNowMs; });
    if (sodium_init() < 0)
        std::abort();
}

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The object a JSON text holds, or empty.
inline QJsonObject object(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// A key pair grown from one byte, so corpus files can name the keys they need.
struct KeyPair {
    QByteArray publicKey;
    QByteArray secretKey;
    QString publicText() const { return QString::fromLatin1(publicKey.toBase64()); }
};
inline KeyPair keyPair(char label)
{
    QByteArray seed(crypto_box_SEEDBYTES, label);
    KeyPair pair{QByteArray(crypto_box_PUBLICKEYBYTES, '\0'), QByteArray(crypto_box_SECRETKEYBYTES, '\0')};
    crypto_box_seed_keypair(reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                            reinterpret_cast<unsigned char*>(pair.secretKey.data()),
                            reinterpret_cast<const unsigned char*>(seed.constData()));
    return pair;
}

// A finding the sanitizers would not see: a broken round trip or invariant.
#define FUZZ_CHECK(condition)                                                                          \
    do {                                                                                               \
        if (!(condition)) {                                                                            \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);               \
            std::abort();                                                                              \
        }                                                                                              \
    } while (false)

} // namespace Fuzz
