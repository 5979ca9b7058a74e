// zendra:// links as a scanner or the clipboard hands them over. Input: the link text; what
// reads must survive being written again and read back unchanged.
#include "account/pairing.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::setUp();
    const QString link = QString::fromUtf8(Fuzz::bytes(data, size));
    const QString authority = QStringLiteral("device-pair");
    for (const QString& path : {QString(), QStringLiteral("/offer")}) {
        PairingLink::Items items;
        if (!PairingLink::read(link, authority, items, path))
            continue;
        (void)PairingLink::validFields(PairingLink::item(items, QStringLiteral("server")),
                                       PairingLink::item(items, QStringLiteral("nonce")),
                                       PairingLink::item(items, QStringLiteral("key")),
                                       PairingLink::item(items, QStringLiteral("uid")));
        // A link may hold empty items ("?&a"); the writer never makes them, so they take no part.
        items.removeIf([](const auto& item) { return item.first.isEmpty(); });
        const QString again = PairingLink::write(authority, items, path);
        PairingLink::Items reread;
        if (again.size() <= PairingLink::kMaxLength) {
            FUZZ_CHECK(PairingLink::read(again, authority, reread, path));
            FUZZ_CHECK(reread == items);
        }
    }
    return 0;
}
