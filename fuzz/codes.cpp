// The recovery code a user types back and the Base64 forms keys and boxes travel in. Input: a
// text; both readers must agree with their writers in both directions.
#include "account/recoverycode.h"
#include "core/base64.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::setUp();
    const QByteArray raw = Fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(raw);

    // A code that reads is exactly the code its seed writes, and every seed's code reads back.
    const QByteArray seed = Recovery::seedFromCode(text);
    if (!seed.isEmpty()) {
        FUZZ_CHECK(seed.size() == Recovery::kSeedBytes);
        FUZZ_CHECK(Recovery::recoveryCode(seed) == text.trimmed());
    }
    if (raw.size() >= Recovery::kSeedBytes) {
        const QByteArray fromInput = raw.left(Recovery::kSeedBytes);
        const QString code = Recovery::recoveryCode(fromInput);
        FUZZ_CHECK(code.size() == Recovery::kCodeLength);
        FUZZ_CHECK(Recovery::seedFromCode(code) == fromInput);
        QByteArray publicKey;
        FUZZ_CHECK(Recovery::signingKey(fromInput, publicKey).size() == 64 && publicKey.size() == 32);
    }

    const QByteArray strict = Base64::decodeStrict(text);
    if (!strict.isEmpty())
        FUZZ_CHECK(Base64::decodeStrict(QString::fromLatin1(strict.toBase64())) == strict);
    const QByteArray canonical = Base64::decodeCanonical(text);
    if (!canonical.isEmpty()) {
        FUZZ_CHECK(canonical == strict);
        FUZZ_CHECK(QString::fromLatin1(canonical.toBase64()) == text);
    }
    if (!raw.isEmpty())
        FUZZ_CHECK(Base64::decodeCanonical(QString::fromLatin1(raw.toBase64())) == raw);
    return 0;
}
