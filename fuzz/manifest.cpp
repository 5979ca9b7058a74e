// An attachment manifest as a peer's message carries it. Input: the manifest object; one that
// passes the check must give sane sizes and a display copy without the key.
#include "attachments/attachmentpolicy.h"
#include "attachments/attachments.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::setUp();
    const QJsonObject manifest = Fuzz::object(Fuzz::bytes(data, size));
    const bool valid = Attachments::valid(manifest);
    const qint64 chunk = Attachments::chunkBytes(manifest);
    const QJsonObject display = Attachments::display(manifest);
    (void)AttachmentPolicy::isVisual(manifest);
    (void)AttachmentPolicy::mustRelay(manifest);
    (void)AttachmentPolicy::kindForName(manifest.value(QStringLiteral("name")).toString());
    (void)AttachmentPolicy::kindForMime(manifest.value(QStringLiteral("mime")).toString());
    if (valid) {
        FUZZ_CHECK(chunk >= 1);
        FUZZ_CHECK(!display.contains(QStringLiteral("key")));
    }
    return 0;
}
