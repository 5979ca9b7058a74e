/*
 * Runs two BleWire sessions against each other in memory, with no radio: frames taken from the
 * queue of one are fed to the input of the other. A session built with a link acts as the sender,
 * one built with an empty string as the receiver. The good path goes hello both ways, equal
 * comparison codes, a sealed "C" from both sides, the sealed link and a sealed acknowledgement,
 * and later steps depend on the earlier ones. The remaining tests pin the frame layout, the
 * derivation of code and label, and a table of input that must be refused at a given point of that
 * path.
 */
#include "platform/blewire.h"
#include "tests/support/testclock.h"

#include <QtTest>

#include <sodium.h>

#include <functional>

namespace {

const QString nearbyLink = QStringLiteral("zendra://chat.example.org:443/add/100000000042.") + QString(32, u'e');

// Frames one session queued, taken in order as the radio would deliver them.
QList<QByteArray> drain(BleWire::Session& session)
{
    // The head is handed back as its own acknowledgement, which is what moves the queue on to the
    // next frame. If ack() refused it, the head would stay and this loop would not end.
    QList<QByteArray> frames;
    while (!session.queueEmpty()) {
        frames.append(session.head());
        session.ack(session.head());
    }
    return frames;
}

// Delivers everything `from` has queued to `to`; false at the first frame `to` refuses.
bool deliver(BleWire::Session& from, BleWire::Session& to)
{
    // The queue of `from` is emptied before the first frame is delivered, so frames behind a
    // refused one are lost and not retried. Whatever `to` queues in reply waits there until a call
    // in the other direction. With nothing queued the result is true.
    for (const QByteArray& frame : drain(from))
        if (!to.input(frame))
            return false;
    return true;
}

QByteArray frame(quint8 sequence, quint8 index, quint8 count, const QByteArray& payload = QByteArrayLiteral("x"))
{
    // The header is four bytes: the letter D, the message's sequence number, the fragment's index
    // from 0 and the fragment count. Nothing is checked here, so the refusal rows can build
    // impossible headers. The default payload is one byte because a frame of a bare header is
    // refused.
    QByteArray bytes("D");
    bytes.append(char(sequence)).append(char(index)).append(char(count)).append(payload);
    return bytes;
}

// A session's own public key, read back from its hello.
QByteArray keyOf(const QList<QByteArray>& hello)
{
    // Cuts the 4-byte header off each of the three frames, joins the payloads and drops the two
    // letters "HS" or "HR". That is 16 + 16 + 2 = 34 bytes, less 2, which leaves the 32 bytes of
    // the key. The list must hold all three frames.
    return QByteArray(hello.at(0).mid(4) + hello.at(1).mid(4) + hello.at(2).mid(4)).mid(2);
}

// Two sessions that exchanged hellos; confirm() on both when asked.
struct Pair {
    // Both sessions have their hello queued as soon as they are constructed, so a step may drain
    // either one without any call before it.
    BleWire::Session sender{nearbyLink};
    BleWire::Session receiver{QString()};
    bool hello()
    {
        return deliver(sender, receiver) && deliver(receiver, sender);
    }
    bool confirmed()
    {
        // The order matters: the hellos come first, then both confirmations, and the sender's "C"
        // travels before the receiver's. The last delivery releases the link, so on success the
        // link's frames are still waiting in the sender's queue, and the refusal rows build on
        // that.
        return hello() && sender.confirm() && receiver.confirm() && deliver(sender, receiver)
            && deliver(receiver, sender);
    }
};

}

// Lets addColumn and QFETCH carry a step in a QVariant. The macro specialises a Qt template and so
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(std::function<bool(Pair&)>)

class TestBleWire : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // sodium_init() gives 0 the first time, 1 when the library is already initialised and -1 on
    // failure, so 1 has to pass as well.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    // Hello, code, both confirmations, link, acknowledgement: the whole road, back to back.
    void twoSessionsHandTheLinkOver()
    {
        TestClock clock;
        Pair p;
        // There is no code to show until the peer's key has arrived.
        QVERIFY(p.sender.comparison().isEmpty());
        QVERIFY(p.hello());
        const QString code = p.sender.comparison();
        // Four groups of four hex digits and three blanks: 16 + 3 = 19.
        QCOMPARE(code.size(), 19);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{4}( [0-9A-F]{4}){3}$")).match(code).hasMatch());
        QCOMPARE(p.receiver.comparison(), code);

        // One side alone never releases the link, however often the frames go back and forth.
        QVERIFY(p.sender.confirm());
        // A second confirmation is refused, so one session cannot put two "C" messages out this
        // way.
        QVERIFY(!p.sender.confirm());
        QVERIFY(deliver(p.sender, p.receiver));
        QVERIFY(deliver(p.receiver, p.sender));
        QVERIFY(p.receiver.queueEmpty());
        QVERIFY(p.receiver.receivedLink().isEmpty());

        // The receiver already holds the sender's "C" here, so its own confirmation was the last
        // thing missing.
        QVERIFY(p.receiver.confirm());
        QVERIFY(p.receiver.confirmed());
        QVERIFY(deliver(p.receiver, p.sender)); // the receiver's "C" releases the sender's link
        QVERIFY(!p.sender.queueEmpty());
        QVERIFY(deliver(p.sender, p.receiver));
        QCOMPARE(p.receiver.receivedLink(), nearbyLink);
        // Delivered frames do not count as an acknowledgement. The sender learns of the arrival
        // from the sealed message that the receiver queued on reading the link, and that travels
        // in the next step.
        QVERIFY(!p.sender.peerAcknowledged());
        QVERIFY(deliver(p.receiver, p.sender));
        QVERIFY(p.sender.peerAcknowledged());
        QVERIFY(p.receiver.queueEmpty());
        // The acknowledgement ends the exchange: the sender queues no answer to it.
        QVERIFY(p.sender.queueEmpty());
    }

    // The code and the label, derived in the test from the libsodium calls written out.
    void codeAndLabelOfKnownKeys()
    {
        BleWire::Session sender(nearbyLink);
        BleWire::Session receiver{QString()};
        // Only the receiver's hello is passed on below, so the code is checked at the sender
        // alone; twoSessionsHandTheLinkOver() compares the two sides.
        const QByteArray senderKey = keyOf(drain(sender));
        const QList<QByteArray> receiverHello = drain(receiver);
        const QByteArray receiverKey = keyOf(receiverHello);
        for (const QByteArray& f : receiverHello)
            QVERIFY(sender.input(f));

        // Each side knows its own key and the peer's, in opposite roles. Sorting them as unsigned
        // bytes gives both the same hash input, and without it the two codes would differ.
        const QByteArray low =
            std::memcmp(senderKey.constData(), receiverKey.constData(), 32) < 0 ? senderKey : receiverKey;
        const QByteArray high = low == senderKey ? receiverKey : senderKey;
        const QByteArray input = QByteArrayLiteral("Zendra BLE v1") + low + high;
        // The digest is made 16 bytes long although the code shows 8 of them. BLAKE2b mixes the
        // output length into its start state, so asking for 8 bytes directly would give different
        // digits.
        unsigned char digest[16];
        crypto_generichash(digest, 16, reinterpret_cast<const unsigned char*>(input.constData()), quint64(input.size()),
                           nullptr, 0);
        const QByteArray hex = QByteArray(reinterpret_cast<const char*>(digest), 8).toHex().toUpper();
        QCOMPARE(sender.comparison(), QString::fromLatin1(hex.mid(0, 4) + ' ' + hex.mid(4, 4) + ' ' + hex.mid(8, 4)
                                                          + ' ' + hex.mid(12, 4)));
        // The label uses the session's own key, not the peer's: three bytes make six hex digits,
        // and with the seven characters of "Zendra " that is 13.
        QCOMPARE(sender.label(), QStringLiteral("Zendra ") + QString::fromLatin1(senderKey.left(3).toHex().toUpper()));
        QCOMPARE(sender.label().size(), 13);
    }

    void framesOfMessages()
    {
        BleWire::Session sender(nearbyLink);
        const QList<QByteArray> hello = drain(sender);
        QCOMPARE(hello.size(), 3);
        // Only the headers are compared, since the payloads hold a key the test does not know
        // beforehand. The hello is message 1, not 0.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(hello.at(i).left(4), frame(1, quint8(i), 3).left(4));
        QCOMPARE(hello.at(0).size(), 20);
        QCOMPARE(hello.at(1).size(), 20);
        // The hello has 34 bytes. Two frames take 16 each, and the last holds the remaining 2
        // behind its 4-byte header.
        QCOMPARE(hello.at(2).size(), 6);
        QCOMPARE(hello.at(0).mid(4, 2), QByteArrayLiteral("HS"));
        BleWire::Session receiver{QString()};
        QCOMPARE(receiver.head().mid(4, 2), QByteArrayLiteral("HR"));

        // 40 bytes split into 16, 16 and 8, under sequence 2 because the hello took 1.
        const QByteArray message(40, 'm');
        sender.queue(message);
        const QList<QByteArray> frames = drain(sender);
        QCOMPARE(frames.size(), 3);
        QCOMPARE(frames.at(0), frame(2, 0, 3, message.left(16)));
        QCOMPARE(frames.at(1), frame(2, 1, 3, message.mid(16, 16)));
        QCOMPARE(frames.at(2), frame(2, 2, 3, message.mid(32)));
        // An empty message makes no frame and uses up no sequence number. If it used one, the
        // numbers checked below would be off by one.
        sender.queue({});
        QVERIFY(sender.queueEmpty());

        // The sequence wraps: the 256th message is 0 (the hello was the first).
        for (int i = 3; i <= 255; ++i)
            sender.queue(QByteArrayLiteral("m"));
        sender.queue(QByteArrayLiteral("m"));
        const QList<QByteArray> many = drain(sender);
        // A plain char may be signed, so the byte is converted before it is compared with 255.
        QCOMPARE(quint8(many.at(many.size() - 2).at(1)), quint8(255));
        QCOMPARE(quint8(many.last().at(1)), quint8(0));
    }

    void ack()
    {
        BleWire::Session sender(nearbyLink);
        const QByteArray head = sender.head();
        // The head is fragment 0, so an acknowledgement of fragment 1 is refused and leaves the
        // queue as it was.
        QVERIFY(!sender.ack(frame(1, 1, 3)));
        QCOMPARE(sender.head(), head);
        QVERIFY(!sender.ack(QByteArrayLiteral("D")));
        // Three bytes are enough: the letter, the sequence and the index.
        QVERIFY(sender.ack(QByteArrayLiteral("D\x01") + char(0)));
        QCOMPARE(sender.head().at(2), char(1));
        // What follows the index is not compared, so a foreign payload does no harm to the match.
        QVERIFY(sender.ack(frame(1, 1, 3, QByteArrayLiteral("anything"))));
        QVERIFY(sender.ack(sender.head()));
        QVERIFY(sender.queueEmpty());
        // With the queue empty nothing can match, not even a frame that was once the head.
        QVERIFY(!sender.ack(head));
    }

    // A repeated last fragment changes nothing; the message is assembled once.
    void repeatedFragmentIsIgnored()
    {
        Pair p;
        const QList<QByteArray> hello = drain(p.sender);
        QVERIFY(p.receiver.input(hello.at(0)));
        QVERIFY(p.receiver.input(hello.at(0)));
        QVERIFY(p.receiver.input(hello.at(1)));
        QVERIFY(p.receiver.input(hello.at(1)));
        // The second delivery of this fragment comes when the hello is already complete. Were it
        // assembled again, it would count as a second hello, which is refused.
        QVERIFY(p.receiver.input(hello.at(2)));
        QVERIFY(p.receiver.input(hello.at(2)));
        QVERIFY(!p.receiver.comparison().isEmpty());
    }

    // Each row brings the sessions to a point and offers one more frame or message, refused.
    void refusals_data()
    {
        using Step = std::function<bool(Pair&)>;
        // A step returns true when the last input was accepted, and also when its setup failed;
        // refusals() wants false. A row whose sessions never reached the intended point therefore
        // fails and does not pass by accident.
        QTest::addColumn<Step>("refused");
        // The frame is the first thing a new receiver gets, so its sequence must be 1 unless the
        // sequence is what the row tests. The bytes are captured by value because the step runs
        // after this function has returned.
        const auto raw = [](QByteArray bytes) { return Step([bytes](Pair& p) { return p.receiver.input(bytes); }); };
        QTest::newRow("4 bytes") << raw(frame(1, 0, 1, {}));
        QTest::newRow("21 bytes") << raw(frame(1, 0, 1, QByteArray(17, 'x')));
        // The literal has a zero byte in the middle. QByteArrayLiteral takes the size of the array
        // and does not stop there, so all five bytes arrive.
        QTest::newRow("leading A") << raw(QByteArrayLiteral("A\x01\x00\x01x"));
        QTest::newRow("count 0") << raw(frame(1, 0, 0));
        QTest::newRow("count 145") << raw(frame(1, 0, 145));
        QTest::newRow("index equal to count") << raw(frame(1, 2, 2));
        QTest::newRow("sequence skipped") << raw(frame(2, 0, 1));
        // The hello announced 3 fragments, and the next frame of the same message claims 4.
        QTest::newRow("continuation, other count") << Step([](Pair& p) {
            const QList<QByteArray> hello = drain(p.sender);
            return p.receiver.input(hello.at(0)) && p.receiver.input(frame(1, 1, 4));
        });
        QTest::newRow("fragment out of order") << Step([](Pair& p) {
            const QList<QByteArray> hello = drain(p.sender);
            return p.receiver.input(hello.at(0)) && p.receiver.input(hello.at(2));
        });
        QTest::newRow("continuation first") << raw(frame(1, 1, 3));
        // Message 1 has delivered fragment 0 of 3 when message 2 begins.
        QTest::newRow("next message before the last ended") << Step([](Pair& p) {
            return p.receiver.input(drain(p.sender).at(0)) && p.receiver.input(frame(2, 0, 1));
        });
        // The frames are well formed, but an "HR" hello reaches a session that is itself a
        // receiver. The next row does the same with "HS" at a sender.
        QTest::newRow("two receivers") << Step([](Pair& p) {
            BleWire::Session other{QString()};
            return deliver(other, p.receiver);
        });
        QTest::newRow("two senders") << Step([](Pair& p) {
            BleWire::Session other(nearbyLink);
            return deliver(other, p.sender);
        });
        QTest::newRow("second hello") << Step([](Pair& p) {
            const QList<QByteArray> hello = drain(p.sender);
            for (const QByteArray& f : hello)
                (void)p.receiver.input(f);
            // The queue gives this hello sequence 2, so the framing is in order and the refusal
            // comes from the content.
            p.sender.queue(QByteArrayLiteral("HS") + keyOf(hello)); // under the next sequence number
            return deliver(p.sender, p.receiver);
        });
        QTest::newRow("own key echoed") << Step([](Pair& p) {
            QList<QByteArray> hello = drain(p.receiver);
            // The receiver's hello, sent back to it as if from a sender.
            hello[0][5] = 'S';
            // Once a frame is refused, the short circuit keeps the following ones from being
            // delivered.
            bool all = true;
            for (const QByteArray& f : hello)
                all = all && p.receiver.input(f);
            return all;
        });
        QTest::newRow("sealed by a third session") << Step([](Pair& p) {
            // A third session that saw the receiver's hello seals to its key with a key of its own.
            const QList<QByteArray> receiverHello = drain(p.receiver);
            BleWire::Session third(nearbyLink);
            for (const QByteArray& f : receiverHello)
                (void)third.input(f);
            if (!deliver(p.sender, p.receiver))
                return true;
            // The foreign message goes out through the real sender's queue, so it carries the
            // expected sequence number and differs in the sealing key alone.
            p.sender.queue(third.seal(QByteArrayLiteral("C")));
            return deliver(p.sender, p.receiver);
        });
        QTest::newRow("second C") << Step([](Pair& p) {
            if (!p.hello() || !p.sender.confirm() || !deliver(p.sender, p.receiver))
                return true;
            p.sender.queue(p.sender.seal(QByteArrayLiteral("C")));
            return deliver(p.sender, p.receiver);
        });
        QTest::newRow("link before the local confirmation") << Step([](Pair& p) {
            if (!p.hello() || !p.sender.confirm() || !deliver(p.sender, p.receiver))
                return true;
            // The sender does not release its link yet, so the message is built by hand: the
            // letter U, then the link in UTF-8, sealed with the right key.
            p.sender.queue(p.sender.seal('U' + nearbyLink.toUtf8()));
            return deliver(p.sender, p.receiver);
        });
        // Drops the waiting link and sends another plaintext in its place. With the hello as 1,
        // "C" as 2 and the link as 3, the substitute would be queued as 4, which the receiver
        // refuses as a skipped sequence. Writing 3 back into its frames leaves the plaintext as
        // the only difference.
        const auto sendsAfterConfirming = [](QByteArray plaintext) {
            return Step([plaintext](Pair& p) {
                if (!p.confirmed())
                    return true;
                // In place of the real link, under its sequence number.
                const char sequence = p.sender.head().at(1);
                (void)drain(p.sender);
                p.sender.queue(p.sender.seal(plaintext));
                for (QByteArray f : drain(p.sender)) {
                    f[1] = sequence;
                    if (!p.receiver.input(f))
                        return false;
                }
                return true;
            });
        };
        // This row turns the result round and expects the genuine link to be accepted, so that the
        // rows after it stand or fall by their plaintext and not by the renumbering.
        QTest::newRow("stand-in accepted") << Step([sendsAfterConfirming](Pair& p) {
            // The row below this one refuses only what it changes.
            return !sendsAfterConfirming('U' + nearbyLink.toUtf8())(p);
        });
        // The one item whose form the whitelist leaves open, so only the byte check refuses it.
        QTest::newRow("link not UTF-8") << sendsAfterConfirming(
            "Uzendra://verify?v=1&origin=h.example:1&uid=100000000042&key=4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8"
            "&serverId=\xff");
        QTest::newRow("link the whitelist refuses")
            << sendsAfterConfirming("Uzendra://chat.example.org:443/group/" + QByteArray(33, 'g') + '/'
                                    + QByteArray(32, 'h'));
        QTest::newRow("unknown plaintext") << sendsAfterConfirming("X");
        QTest::newRow("second link") << Step([](Pair& p) {
            if (!p.confirmed() || !deliver(p.sender, p.receiver))
                return true;
            p.sender.queue(p.sender.seal('U' + nearbyLink.toUtf8()));
            return deliver(p.sender, p.receiver);
        });
        // The link travels from sender to receiver only; sealed with a valid key the other way, it
        // is still refused.
        QTest::newRow("link at the sender") << Step([](Pair& p) {
            if (!p.confirmed())
                return true;
            p.receiver.queue(p.receiver.seal('U' + nearbyLink.toUtf8()));
            return deliver(p.receiver, p.sender);
        });
        QTest::newRow("A before the link was sent") << Step([](Pair& p) {
            if (!p.hello() || !p.receiver.confirm() || !deliver(p.receiver, p.sender))
                return true;
            // The sender has not confirmed: its link is not out yet.
            p.receiver.queue(p.receiver.seal(QByteArrayLiteral("A")));
            return deliver(p.receiver, p.sender);
        });
        QTest::newRow("A at the receiver") << sendsAfterConfirming("A");
        QTest::newRow("sealed message short") << Step([](Pair& p) {
            if (!p.hello())
                return true;
            // An empty plaintext seals to 41 bytes, so with one byte cut off the message is
            // shorter than a sealed message can be.
            p.sender.queue(p.sender.seal({}).chopped(1)); // 40 bytes
            return deliver(p.sender, p.receiver);
        });
    }
    void refusals()
    {
        using Step = std::function<bool(Pair&)>;
        QFETCH(Step, refused);
        TestClock clock;
        // The function runs once per row, so each step starts with two new sessions whose hellos
        // are still queued.
        Pair p;
        QVERIFY(!refused(p));
    }
};

QTEST_GUILESS_MAIN(TestBleWire)
#include "tst_blewire.moc"
