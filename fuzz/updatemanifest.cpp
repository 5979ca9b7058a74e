// A manifest envelope as a download or a picked file brings it. Nothing but an envelope signed
// by the embedded key may pass; the same manifest bytes signed by this build tree's development
// key reach the format and platform checks, and what passes those must keep every rule.
#include "fuzz/support.h"
#include "release/signing.h"
#include "updates/manifest.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <cmath>

namespace {
// Reads at most 100 bytes of hex text, enough for the 64 digits of a 32-byte key. A resource that
// cannot be opened gives an empty key, which the size test in signedByEmbeddedKey turns away.
QByteArray embeddedKey()
{
    QFile file(QStringLiteral(":/updates/release.pub"));
    return file.open(QIODevice::ReadOnly) ? QByteArray::fromHex(file.read(100).trimmed()) : QByteArray();
}

// Empty stands for a value that is no string, for broken Base64 and for an empty text alike. A
// character outside Latin-1 becomes '?', which is not in the alphabet and so fails the decoding.
QByteArray strict(const QJsonValue& value)
{
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                  QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

// Works out the signature verdict apart from Updates::verify, so that the two can be compared. The
// size tests must come before the libsodium call, which reads a fixed 64 bytes of signature and 32
// of key whatever the arrays hold.
bool signedByEmbeddedKey(const QByteArray& envelope)
{
    const QJsonObject outer = Fuzz::object(envelope);
    const QByteArray body = strict(outer.value(u"manifest"));
    const QByteArray signature = strict(outer.value(u"signature"));
    const QByteArray key = embeddedKey();
    return envelope.size() <= 65536 && signature.size() == crypto_sign_BYTES && key.size() == crypto_sign_PUBLICKEYBYTES
        && crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(body.constData()), size_t(body.size()),
                                       reinterpret_cast<const unsigned char*>(key.constData()))
        == 0;
}

// Both bounds are included, and 1.5 fails against its floor. They are doubles because 4294967296
// does not fit in 32 bits.
bool whole(const QJsonValue& value, double low, double high)
{
    const double number = value.toDouble(NAN);
    return value.isDouble() && number == std::floor(number) && number >= low && number <= high;
}

// A match may begin anywhere in the text, so each pattern brings its own anchors.
bool matches(const char* pattern, const QJsonValue& value)
{
    return value.isString() && QRegularExpression(QLatin1String(pattern)).match(value.toString()).hasMatch();
}

// The manifest handed out must equal the parsed signed bytes, so a member added or lost on the way
// is caught before the single rules are tried.
void checkAccepted(const QJsonObject& m, const QByteArray& body)
{
    FUZZ_CHECK(m == Fuzz::object(body));
    FUZZ_CHECK(matches("^[0-9a-f]{64}$", m.value(u"tree")) && matches("^[0-9a-f]{64}$", m.value(u"sha256")));
    FUZZ_CHECK(whole(m.value(u"format"), 1, 1) && whole(m.value(u"minBootstrap"), 1, 1));
    FUZZ_CHECK(whole(m.value(u"version"), 1, 2147483647) && whole(m.value(u"bytes"), 21, 4294967296.0));
    FUZZ_CHECK(m.value(u"product").toString() == QStringLiteral("Zendra"));
    FUZZ_CHECK(matches("^[A-Za-z0-9_-]{1,120}\\.zdu$", m.value(u"file")));
    FUZZ_CHECK(matches("^[0-9]+(\\.[0-9]+){0,3}$", m.value(u"minOS")));
    FUZZ_CHECK(m.value(u"platform").toString() == Updates::platform());
    FUZZ_CHECK(m.value(u"arch").toString() == QSysInfo::buildCpuArchitecture());
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::setUp();
    // Worked out once. The key is kept only if its public half is the embedded one, since
    // otherwise its envelopes would fail at the signature and never reach the later checks.
    static const QByteArray developmentKey = [] {
        const QByteArray key = ReleaseTool::readSecretKey(QStringLiteral(ZENDRA_DEV_RELEASE_SECRET_KEY));
        return ReleaseTool::publicKeyOf(key) == embeddedKey() ? key : QByteArray();
    }();
    const QByteArray input = Fuzz::bytes(data, size);
    // A marker no caller would mistake for a manifest: if it is still there after a refusal,
    // verify did not write to its output.
    const QJsonObject untouched{{QStringLiteral("untouched"), true}};

    QJsonObject manifest = untouched;
    // An empty text from verify means accepted; anything else is the refusal.
    if (Updates::verify(input, manifest).isEmpty()) {
        FUZZ_CHECK(signedByEmbeddedKey(input));
        checkAccepted(manifest, strict(Fuzz::object(input).value(u"manifest")));
    } else {
        FUZZ_CHECK(manifest == untouched);
    }

    if (developmentKey.isEmpty())
        return 0;
    // An input that carries a manifest gives its bytes; any other input is taken as the bytes.
    QByteArray body = strict(Fuzz::object(input).value(u"manifest"));
    // The input {"format":1} has no "manifest" member, so strict gives nothing and the text itself
    // gets signed.
    if (body.isEmpty())
        body = input;
    // The first verify may have filled the object, so the marker is put back before the second.
    manifest = untouched;
    if (Updates::verify(ReleaseTool::signEnvelope(body, developmentKey), manifest).isEmpty())
        checkAccepted(manifest, body);
    else
        FUZZ_CHECK(manifest == untouched);
    return 0;
}
