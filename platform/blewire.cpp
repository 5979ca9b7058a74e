/*
 * Checks the app's links and carries one from one device to another in small frames. Each Session
 * starts by queuing its public key; once the peer's has come in, comparison() gives a text that is
 * the same on both sides, and confirm() tells the peer that this side agrees. Only after both
 * sides have confirmed does the sending side seal its link and queue it. The receiving side checks
 * the link with validUri(), keeps it and queues an acknowledgement. Frames come in through
 * input(), and outgoing ones leave the queue through ack().
 */
#include "platform/blewire.h"

#include "core/base64.h"
#include "core/clock.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <sodium.h>

#include <cstring>

namespace {

constexpr qsizetype kMaxLinkBytes = 2048;
constexpr qsizetype kMaxOriginChars = 255;

enum class Form { Offer, Pairing, Verify };

// Each item a form allows; `required` ones exactly once, the optional ones at most once.
struct Items {
    QStringList required;
    QStringList optional;
};

Items itemsOf(Form form)
{
    switch (form) {
    case Form::Offer:
        return {{QStringLiteral("v"), QStringLiteral("serverId"), QStringLiteral("origin"), QStringLiteral("uid"),
                 QStringLiteral("key"), QStringLiteral("requestId"), QStringLiteral("offer"), QStringLiteral("expires")},
                {}};
    case Form::Pairing:
        return {{QStringLiteral("v"), QStringLiteral("serverId"), QStringLiteral("origin"), QStringLiteral("uid"),
                 QStringLiteral("key"), QStringLiteral("nonce"), QStringLiteral("expires")},
                {}};
    case Form::Verify:
        // The verify links every device builds carry no server id; a producer that adds one may.
        return {{QStringLiteral("v"), QStringLiteral("origin"), QStringLiteral("uid"), QStringLiteral("key")},
                {QStringLiteral("serverId")}};
    }
    return {};
}

// "host:port" and nothing else, as the server endpoint label reads.
bool validOrigin(const QString& origin)
{
    if (origin.size() > kMaxOriginChars)
        return false;
    // The scheme only lets QUrl split the text. "host:443" passes; "host" fails because port() is
    // then -1, and "host:443/x" because of its path.
    const QUrl url(QStringLiteral("zendra://") + origin, QUrl::StrictMode);
    return url.isValid() && !url.host(QUrl::FullyDecoded).isEmpty() && url.port() >= 1 && url.userName().isEmpty()
        && url.password().isEmpty() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

}

bool BleWire::validUri(const QString& text)
{
    // Anchored at both true ends: "$" alone would let a decoded trailing line break through.
    static const QRegularExpression format(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{12}\\.[0-9a-f]{32}")));
    static const QRegularExpression uid(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{12}")));
    static const QRegularExpression server(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{32}")));
    static const QRegularExpression nonce(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));

    // Every UTF-16 unit is at least one UTF-8 byte: the long ones are refused before encoding.
    if (text.isEmpty() || text.size() > kMaxLinkBytes || text.toUtf8().size() > kMaxLinkBytes)
        return false;
    if (text != text.trimmed())
        return false;
    const QUrl url(text, QUrl::StrictMode);
    // QUrl lowers the scheme's case; the link itself must spell it so.
    if (!url.isValid() || url.scheme() != QLatin1String("zendra") || !text.startsWith(QLatin1String("zendra:")))
        return false;
    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment())
        return false;

    const QString path = url.path(QUrl::FullyDecoded);
    // An add link is known by its path, whatever the host, and is settled here; the other forms
    // are told apart by host and path and take no port.
    const QString addPath = QStringLiteral("/add/");
    if (path.startsWith(addPath))
        return !url.hasQuery() && url.port() >= 1 && format.match(QStringView(path).mid(addPath.size())).hasMatch();

    Form form;
    if (host == QLatin1String("device-pair") && path == QLatin1String("/offer"))
        form = Form::Offer;
    else if (!path.isEmpty())
        return false;
    else if (host == QLatin1String("device-pair"))
        form = Form::Pairing;
    else if (host == QLatin1String("verify"))
        form = Form::Verify;
    else
        return false;
    if (url.port() != -1 || !url.hasQuery())
        return false;

    const Items allowed = itemsOf(form);
    QHash<QString, QString> values;
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if ((!allowed.required.contains(name) && !allowed.optional.contains(name)) || values.contains(name)
            || value.isEmpty())
            return false;
        values.insert(name, value);
    }
    for (const QString& name : allowed.required)
        if (!values.contains(name))
            return false;

    if (values.value(QStringLiteral("v")) != (form == Form::Offer ? QLatin1String("2") : QLatin1String("1")))
        return false;
    if (!validOrigin(values.value(QStringLiteral("origin"))))
        return false;
    // One accepted spelling per key, so a key is never compared under two texts.
    const QString key = values.value(QStringLiteral("key"));
    const QByteArray keyBytes = form == Form::Verify ? Base64::decodeUrlCanonical(key) : Base64::decodeCanonical(key);
    if (keyBytes.size() != 32)
        return false;
    if (!uid.match(values.value(QStringLiteral("uid"))).hasMatch())
        return false;
    if (form == Form::Verify)
        return true;

    if (!server.match(values.value(QStringLiteral("serverId"))).hasMatch())
        return false;
    const QStringList nonces = form == Form::Offer ? QStringList{QStringLiteral("requestId"), QStringLiteral("offer")}
                                                   : QStringList{QStringLiteral("nonce")};
    for (const QString& name : nonces)
        if (!nonce.match(values.value(name)).hasMatch())
            return false;
    bool parsed = false;
    // Text that is no number counts as 0, which is long past; a link whose time is exactly now is
    // refused too.
    const qint64 expires = values.value(QStringLiteral("expires")).toLongLong(&parsed, 10);
    return (parsed ? expires : 0) > Clock::nowSeconds();
}

namespace {

constexpr char kFrame = 'D';
constexpr char kHello = 'H';
constexpr char kSealed = 'E';
constexpr qsizetype kKeyBytes = crypto_box_PUBLICKEYBYTES;
constexpr qsizetype kPayloadBytes = 16;
constexpr qsizetype kFrameHead = 4;
constexpr int kMaxFragments = 144;
constexpr qsizetype kHelloBytes = 2 + kKeyBytes;
// 1 + 24 + 16 is 41 bytes, longer than the 34 of a hello, so input() can tell the two apart by
// size alone.
constexpr qsizetype kSealedMin = 1 + crypto_box_NONCEBYTES + crypto_box_MACBYTES;

const unsigned char* bytesOf(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

}

unsigned char* BleWire::raw(QByteArray& bytes)
{
    return reinterpret_cast<unsigned char*>(bytes.data());
}

// An empty link makes this the receiving side, 'R'; any other makes it the sending side, 'S'. If
// the library or the key pair fails, no hello is queued and the peer gets no key.
BleWire::Session::Session(QString link)
    : m_link(std::move(link))
    , m_publicKey(kKeyBytes, '\0')
    , m_secretKey(crypto_box_SECRETKEYBYTES, '\0')
{
    if (sodium_init() < 0 || crypto_box_keypair(raw(m_publicKey), raw(m_secretKey)) != 0)
        return;
    QByteArray hello;
    hello.append(kHello).append(m_link.isEmpty() ? 'R' : 'S').append(m_publicKey);
    queue(hello);
}

BleWire::Session::~Session()
{
    // Cleared through the library, because the compiler may drop a plain memset on memory about to
    // be freed.
    sodium_memzero(raw(m_secretKey), size_t(m_secretKey.size()));
}

// Cuts a message into frames of a 4-byte head (marker, sequence, index, count) and up to 16 bytes.
// A hello of 34 bytes gives (34 + 15) / 16 = 3 frames with 16, 16 and 2; a link of 2048 bytes is
// 2090 bytes once sealed and gives 131. An empty message, as seal() returns on failure, takes no
// sequence number.
void BleWire::Session::queue(const QByteArray& message)
{
    if (message.isEmpty())
        return;
    ++m_sequence;
    const qsizetype count = (message.size() + kPayloadBytes - 1) / kPayloadBytes;
    for (qsizetype index = 0; index < count; ++index) {
        QByteArray frame;
        frame.reserve(kFrameHead + kPayloadBytes);
        frame.append(kFrame).append(char(m_sequence)).append(char(quint8(index))).append(char(quint8(count)));
        frame.append(message.mid(index * kPayloadBytes, kPayloadBytes));
        m_outgoing.enqueue(frame);
    }
}

QByteArray BleWire::Session::seal(const QByteArray& plaintext) const
{
    // Without the peer's whole key there is nothing to seal to (and nothing safe to read).
    if (m_peerKey.size() != kKeyBytes)
        return {};
    QByteArray sealed(kSealedMin + plaintext.size(), '\0');
    sealed[0] = kSealed;
    unsigned char* nonce = raw(sealed) + 1;
    // Both directions share one key, and a nonce used twice under it would expose the texts, so
    // each message draws a new one. It travels unsealed, since open() needs it first.
    randombytes_buf(nonce, crypto_box_NONCEBYTES);
    if (crypto_box_easy(nonce + crypto_box_NONCEBYTES, bytesOf(plaintext), quint64(plaintext.size()), nonce,
                        bytesOf(m_peerKey), bytesOf(m_secretKey))
        != 0)
        return {};
    return sealed;
}

// Works once, and only after the peer's key has come. The "C" is queued ahead of the link, since
// the peer's open() refuses a link before it has seen this confirmation.
bool BleWire::Session::confirm()
{
    if (m_peerKey.size() != kKeyBytes || m_confirmed)
        return false;
    m_confirmed = true;
    queue(seal(QByteArrayLiteral("C")));
    sendIfReady();
    return true;
}

// Called from confirm() and from open(), so whichever confirmation comes second sends the link,
// and m_linkSent keeps it to one time. The receiving side has no link and stops here.
void BleWire::Session::sendIfReady()
{
    if (!m_confirmed || !m_peerConfirmed || m_link.isEmpty() || m_linkSent)
        return;
    m_linkSent = true;
    queue(seal('U' + m_link.toUtf8()));
}

bool BleWire::Session::ack(const QByteArray& value)
{
    // Marker, sequence and index name a frame. Only the oldest one can be acknowledged, and it
    // stays in the queue until then.
    if (m_outgoing.isEmpty() || m_outgoing.head().left(3) != value.left(3))
        return false;
    m_outgoing.dequeue();
    return true;
}

bool BleWire::Session::input(const QByteArray& frame)
{
    if (frame.size() < kFrameHead + 1 || frame.size() > kFrameHead + kPayloadBytes || frame.at(0) != kFrame)
        return false;
    const quint8 sequence = quint8(frame.at(1));
    const quint8 index = quint8(frame.at(2));
    const int count = quint8(frame.at(3));
    // The radio may read the same value twice; a repetition of the last fragment changes nothing.
    if (sequence == m_lastSequence && index == m_lastIndex)
        return true;
    if (count < 1 || count > kMaxFragments || index >= count)
        return false;
    // Later fragments must repeat the sequence and count of the first. A first one needs the next
    // sequence, taken as one byte so that 0 follows 255, and a finished message before it.
    if (index > 0) {
        if (sequence != m_lastSequence || count != m_count)
            return false;
    } else {
        if (sequence != quint8(m_lastSequence + 1) || !m_assembly.isEmpty())
            return false;
        m_accepted = 0;
        m_count = count;
    }
    if (index != m_accepted++)
        return false;
    m_assembly.append(frame.mid(kFrameHead));
    m_lastSequence = sequence;
    m_lastIndex = index;
    if (index + 1 < count)
        return true;
    // Emptied even if the message is refused below, as the next first fragment needs an empty
    // buffer.
    const QByteArray message = std::exchange(m_assembly, {});

    if (message.size() == kHelloBytes) {
        const char role = m_link.isEmpty() ? 'S' : 'R';
        const QByteArray key = message.mid(2);
        // Only one hello counts, and it must come from the opposite role; an own key echoed back
        // is refused as well.
        if (message.at(0) != kHello || !m_peerKey.isEmpty() || message.at(1) != role || key == m_publicKey)
            return false;
        m_peerKey = key;
        return true;
    }
    return open(message);
}

bool BleWire::Session::open(const QByteArray& message)
{
    if (message.at(0) != kSealed || message.size() < kSealedMin || m_peerKey.size() != kKeyBytes)
        return false;
    const unsigned char* nonce = bytesOf(message) + 1;
    const unsigned char* box = nonce + crypto_box_NONCEBYTES;
    const qsizetype boxBytes = message.size() - 1 - crypto_box_NONCEBYTES;
    QByteArray plain(boxBytes - crypto_box_MACBYTES, '\0');
    if (crypto_box_open_easy(raw(plain), box, quint64(boxBytes), nonce, bytesOf(m_peerKey), bytesOf(m_secretKey)) != 0)
        return false;

    // The peer may confirm before this side does, so "C" is taken at once; everything below waits
    // for both confirmations.
    if (plain == "C" && !m_peerConfirmed) {
        m_peerConfirmed = true;
        sendIfReady();
        return true;
    }
    if (!m_confirmed || !m_peerConfirmed)
        return false;
    if (plain.startsWith('U') && m_link.isEmpty() && m_received.isEmpty()) {
        const QByteArray utf8 = plain.mid(1);
        const QString link = QString::fromUtf8(utf8);
        // Bytes that are not valid UTF-8 become replacement characters and no longer match when
        // encoded again, so the link is refused.
        if (link.toUtf8() != utf8 || !validUri(link))
            return false;
        m_received = link;
        queue(seal(QByteArrayLiteral("A")));
        return true;
    }
    if (plain == "A" && m_linkSent) {
        m_peerAcknowledged = true;
        return true;
    }
    return false;
}

QString BleWire::Session::comparison() const
{
    if (m_peerKey.size() != kKeyBytes)
        return {};
    // Each side sees the two keys swapped, so they are put in byte order; both then hash the same
    // input and show the same text.
    const bool ownFirst = std::memcmp(m_publicKey.constData(), m_peerKey.constData(), size_t(kKeyBytes)) < 0;
    const QByteArray input = QByteArrayLiteral("Zendra BLE v1") + (ownFirst ? m_publicKey : m_peerKey)
        + (ownFirst ? m_peerKey : m_publicKey);
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest, bytesOf(input), quint64(input.size()), nullptr, 0);
    // 8 of the 16 bytes give 16 digits, shown in four groups of four. Asking the hash for 8 bytes
    // instead would give a different text, because its length enters the result.
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 8).toHex().toUpper());
    return hex.mid(0, 4) + u' ' + hex.mid(4, 4) + u' ' + hex.mid(8, 4) + u' ' + hex.mid(12, 4);
}

QString BleWire::Session::label() const
{
    // Three bytes of the key make six digits, so the name changes with each session's key pair.
    return QStringLiteral("Zendra ") + QString::fromLatin1(m_publicKey.left(3).toHex().toUpper());
}
