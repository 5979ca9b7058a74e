// Frames from a nearby device. Input: a script of steps for a sending and a receiving session:
// a byte below 0x80 is followed by a raw frame of (byte & 0x1f) bytes for the receiver, or for
// the sender when bit 0x20 is set; 0x80 and 0x81 carry the next queued frame from sender to
// receiver or back, 0x82 and 0x83 are the users' confirmations, 0x84 acknowledges the sender's
// head with the next three bytes. No session may crash, queue a frame out of shape or take a link
// the whitelist refuses.
#include "fuzz/support.h"
#include "platform/blewire.h"

namespace {

bool carry(BleWire::Session& from, BleWire::Session& to)
{
    if (from.queueEmpty())
        return true;
    const QByteArray frame = from.head();
    FUZZ_CHECK(frame.size() >= 5 && frame.size() <= 20 && frame.at(0) == 'D');
    from.ack(frame);
    return to.input(frame);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::setUp();
    const QByteArray script = Fuzz::bytes(data, size);
    BleWire::Session sender(QStringLiteral("zendra://chat.example.org:443/add/100000000042.") + QString(32, u'e'));
    BleWire::Session receiver{QString()};
    bool senderAlive = true;
    bool receiverAlive = true;
    for (qsizetype at = 0; at < script.size();) {
        const quint8 step = quint8(script.at(at++));
        if (step < 0x80) {
            const QByteArray frame = script.mid(at, step & 0x1f);
            at += frame.size();
            if (step & 0x20)
                senderAlive = senderAlive && sender.input(frame);
            else
                receiverAlive = receiverAlive && receiver.input(frame);
        } else if (step == 0x80) {
            receiverAlive = receiverAlive && carry(sender, receiver);
        } else if (step == 0x81) {
            senderAlive = senderAlive && carry(receiver, sender);
        } else if (step == 0x82) {
            (void)sender.confirm();
        } else if (step == 0x83) {
            (void)receiver.confirm();
        } else if (step == 0x84) {
            (void)sender.ack(script.mid(at, 3));
            at += 3;
        }
        // A refused frame ends the transfer; the radio would feed it nothing more.
        if (!receiver.receivedLink().isEmpty())
            FUZZ_CHECK(BleWire::validUri(receiver.receivedLink()));
        (void)sender.comparison();
        (void)receiver.label();
    }
    return 0;
}
