#pragma once

#include <QByteArray>
#include <QQueue>
#include <QString>

// What two nearby devices say to each other over Bluetooth LE.
namespace BleWire {

// Whether `text` may travel between nearby devices: a friend link, an offer link, a pairing link
// or a verify link, each in the one form its producer writes, of 1 to 2048 UTF-8 bytes. Group
// invite links and everything else are refused. Pure; reads only the clock for "expires".
bool validUri(const QString& text);

// Makes the array's storage its own and hands it to libsodium.
unsigned char* raw(QByteArray& bytes);

// One Bluetooth LE link transfer's protocol, independent of any radio. The side with a link sends
// it, the other receives. Both send a hello with a fresh X25519 key, show the same comparison code,
// and only once both users confirmed does the link travel, sealed to the peer's key.
//
//   hello ─▶ peer's hello (code shown) ─▶ own "C" ─┬▶ both confirmed ─▶ sender: "U"+link
//                                     peer's "C" ──┘                   receiver: checks it, "A"
//
// Messages travel as frames of 5 to 20 bytes: "D", sequence, index, count, up to 16 bytes.
class Session {
public:
    explicit Session(QString link);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Frames of one message, appended to the outgoing queue; nothing for an empty message.
    void queue(const QByteArray& message);
    // "E", nonce and the box of `plaintext` to the peer's key; empty when it cannot be made.
    QByteArray seal(const QByteArray& plaintext) const;
    // The local user's confirmation of the code; true when recorded now.
    bool confirm();
    // Queues the sealed link once both confirmations are in (sender only, once).
    void sendIfReady();
    // Drops the head frame when its first three bytes are those of `value`.
    bool ack(const QByteArray& value);
    // One received frame; false is a protocol error, after which the transfer must end.
    bool input(const QByteArray& frame);

    // 16 upper-case hex digits in four groups, the same on both sides; empty before the peer's hello.
    QString comparison() const;
    // "Zendra " and the first 3 bytes of the own key in upper-case hex.
    QString label() const;

    bool queueEmpty() const { return m_outgoing.isEmpty(); }
    QByteArray head() const { return m_outgoing.isEmpty() ? QByteArray() : m_outgoing.head(); }
    const QString& receivedLink() const { return m_received; }
    bool confirmed() const { return m_confirmed; }
    bool peerAcknowledged() const { return m_peerAcknowledged; }

private:
    bool open(const QByteArray& message);

    QString m_link;
    QString m_received;
    QByteArray m_publicKey;
    QByteArray m_secretKey;
    QByteArray m_peerKey;
    QByteArray m_assembly;
    QQueue<QByteArray> m_outgoing;
    quint8 m_sequence = 0;
    quint8 m_lastSequence = 0;
    quint8 m_lastIndex = 255;
    int m_accepted = 0;
    int m_count = 0;
    bool m_confirmed = false;
    bool m_peerConfirmed = false;
    bool m_peerAcknowledged = false;
    bool m_linkSent = false;
};

}
