// Sealed boxes: a message body bound to its envelope, and the unchecked relay form. Input: a
// JSON object with "envelope", and "body" (sealed here into the envelope's "box" from the
// sender's key to the recipient's) or "relay" (a box text as it came).
#include "core/messagebox.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::setUp();
    static const Fuzz::KeyPair sender = Fuzz::keyPair('s');
    static const Fuzz::KeyPair recipient = Fuzz::keyPair('d');
    const QJsonObject input = Fuzz::object(Fuzz::bytes(data, size));
    QJsonObject envelope = input.value(QStringLiteral("envelope")).toObject();
    const QJsonValue body = input.value(QStringLiteral("body"));
    if (body.isObject()) {
        const QString box = MessageBox::seal(body.toObject(), recipient.publicKey, sender.secretKey);
        FUZZ_CHECK(!box.isEmpty());
        // What the sender sealed comes out as it went in.
        FUZZ_CHECK(MessageBox::openRelay(box, sender.publicKey, recipient.secretKey) == body.toObject());
        if (!envelope.contains(QStringLiteral("box")))
            envelope.insert(QStringLiteral("box"), box);
    }

    const QJsonObject opened = MessageBox::openBox(envelope, sender.publicKey, recipient.secretKey);
    if (!opened.isEmpty()) {
        for (const char* key : {"from", "to", "id"})
            FUZZ_CHECK(opened.value(QLatin1String(key)) == envelope.value(QLatin1String(key)));
        FUZZ_CHECK(opened.value(QStringLiteral("text")).isString());
    }
    // Another sender's key never opens it.
    if (!opened.isEmpty())
        FUZZ_CHECK(MessageBox::openBox(envelope, Fuzz::keyPair('x').publicKey, recipient.secretKey).isEmpty());

    (void)MessageBox::openRelay(input.value(QStringLiteral("relay")).toString(), sender.publicKey, recipient.secretKey);
    (void)MessageBox::keyFor(input.value(QStringLiteral("store")).toObject(), QStringLiteral("100000000002"));
    return 0;
}
