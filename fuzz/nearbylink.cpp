// Text that a nearby device, a scanner or the clipboard hands over. Input: a candidate link for the
// nearby whitelist; when it has lines, they are also taken as the input, origin, uid and key of a
// verify-link match. Accepted links stay within their size limit; a key that names a link matches
// its own link and safety code, one that does not matches nothing.
#include "account/verifylink.h"
#include "fuzz/support.h"
#include "platform/blewire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::setUp();
    const QString text = QString::fromUtf8(Fuzz::bytes(data, size));
    if (BleWire::validUri(text))
        FUZZ_CHECK(text.toUtf8().size() <= 2048);

    const QString origin = QStringLiteral("127.0.0.1:8443");
    const QString uid = QStringLiteral("100000000042");
    const QString key = QStringLiteral("4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8=");
    if (Identity::matches(text, origin, uid, key))
        FUZZ_CHECK(text.trimmed() == key || text.trimmed() == Identity::link(origin, uid, key)
                   || text.size() >= 64);

    const QStringList lines = text.split(u'\n');
    if (lines.size() < 4)
        return 0;
    const QString& input = lines.at(0);
    const QString& otherOrigin = lines.at(1);
    const QString& otherUid = lines.at(2);
    const QString& otherKey = lines.at(3);
    const bool matched = Identity::matches(input, otherOrigin, otherUid, otherKey);
    const QString link = Identity::link(otherOrigin, otherUid, otherKey);
    const QString code = Identity::fingerprint(otherOrigin, otherUid, otherKey);
    if (link.isEmpty()) {
        FUZZ_CHECK(!matched && code.isEmpty());
        return 0;
    }
    FUZZ_CHECK(code.size() == 79);
    FUZZ_CHECK(Identity::matches(link, otherOrigin, otherUid, otherKey));
    FUZZ_CHECK(Identity::matches(code.toLower(), otherOrigin, otherUid, otherKey));
    FUZZ_CHECK(Identity::matches(otherKey, otherOrigin, otherUid, otherKey));
    return 0;
}
