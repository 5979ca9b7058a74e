/*
 * Times sealing a message, opening an envelope and sealing for a whole group of devices, each
 * alternating with the matching crypto_box calls through Measure::paired(). body() makes the
 * message, and RawSeal encrypts its compact JSON. Keys, accounts and envelopes are made before the
 * timed loops. Opening and group sealing are also tried once beforehand, so a refusal is reported
 * as an error and not timed as a fast result.
 */
#include "bench/measure.h"
#include "core/base64.h"
#include "core/messagebox.h"
#include "tests/support/openstore.h"

#include <QJsonDocument>
#include <QUuid>

#include <sodium.h>

// What our sealing costs beside libsodium doing the bare box on the same bytes: JSON, Base64,
// the binding checks and the roster walk all show up in "ratio".

namespace {

const QString kSender = QStringLiteral("100000000001");
const QString kPeer = QStringLiteral("100000000002");

// Mostly Chinese, at three UTF-8 bytes a character, with an emoji that takes four. The payload is
// therefore much longer in bytes than the text is in characters.
QString typicalText()
{
    return QStringLiteral("明天下午三点在老地方见？我把资料打印好带过去，顺便把上次借的书还你。OK 👍 see you at 3pm");
}

// The id is new on each call but always 36 characters long, so the payload size does not vary
// between runs.
QJsonObject body(const QString& to)
{
    return {{QStringLiteral("v"), 1},
            {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {QStringLiteral("from"), kSender},
            {QStringLiteral("to"), to},
            {QStringLiteral("text"), typicalText()}};
}

// The buffers get their full size before the constructor body runs, because crypto_box_keypair()
// writes fixed lengths and checks nothing.
struct KeyPair {
    QByteArray publicKey{crypto_box_PUBLICKEYBYTES, Qt::Uninitialized};
    QByteArray secretKey{crypto_box_SECRETKEYBYTES, Qt::Uninitialized};
    KeyPair() { crypto_box_keypair(MessageBox::bytes(publicKey), MessageBox::bytes(secretKey)); }
};

// The bare box: a fresh nonce and crypto_box_easy, as any caller of libsodium has to do.
struct RawSeal {
    // Must stay declared before out: members are initialised in this order, and the size of out
    // comes from plain after payload has been moved from.
    QByteArray plain;
    // Holds the 24-byte nonce, then the 16-byte tag and the ciphertext: a payload of 200 bytes
    // needs 240. It is reused by every call, so the bare side never allocates while timed.
    QByteArray out;
    explicit RawSeal(QByteArray payload)
        : plain(std::move(payload))
        , out(plain.size() + crypto_box_NONCEBYTES + crypto_box_MACBYTES, Qt::Uninitialized)
    {
    }
    void operator()(const KeyPair& to, const KeyPair& from)
    {
        unsigned char* o = MessageBox::bytes(out);
        // Drawn anew on each call and so part of the raw time. It is written at the front of out,
        // where crypto_box_easy() then reads it.
        randombytes_buf(o, crypto_box_NONCEBYTES);
        benchmark::DoNotOptimize(crypto_box_easy(o + crypto_box_NONCEBYTES, MessageBox::bytes(std::as_const(plain)),
                                                 quint64(plain.size()), o, MessageBox::bytes(to.publicKey),
                                                 MessageBox::bytes(from.secretKey)));
        benchmark::ClobberMemory();
    }
};

void BM_MessageBoxSeal(benchmark::State& state)
{
    const KeyPair sender, recipient;
    const QJsonObject message = body(kPeer);
    RawSeal raw(QJsonDocument(message).toJson(QJsonDocument::Compact));
    Measure::paired(
        state, [&] { benchmark::DoNotOptimize(MessageBox::seal(message, recipient.publicKey, sender.secretKey)); },
        [&] { raw(recipient, sender); });
    state.counters["payload_bytes"] = double(raw.plain.size());
}
BENCHMARK(BM_MessageBoxSeal)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MessageBoxOpenBox(benchmark::State& state)
{
    const KeyPair sender, recipient;
    const QJsonObject message = body(kPeer);
    // The from, to and id here equal those inside the sealed body, so envelope and box agree.
    QJsonObject envelope{{QStringLiteral("from"), kSender},
                         {QStringLiteral("to"), kPeer},
                         {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                         {QStringLiteral("seq"), 4711},
                         {QStringLiteral("created"), 1760000000}};
    envelope.insert(QStringLiteral("box"), MessageBox::seal(message, recipient.publicKey, sender.secretKey));
    // Decoded once, ahead of the loop, so Base64 decoding weighs on the openBox() side only.
    const QByteArray sealed = Base64::decodeStrict(envelope.value(QStringLiteral("box")).toString());
    // The plaintext is shorter than the box by the nonce and the tag, 40 bytes in all.
    QByteArray plain(sealed.size() - crypto_box_NONCEBYTES - crypto_box_MACBYTES, Qt::Uninitialized);
    if (MessageBox::openBox(envelope, sender.publicKey, recipient.secretKey).isEmpty()) {
        state.SkipWithError("the sealed envelope does not open");
        return;
    }
    Measure::paired(
        state, [&] { benchmark::DoNotOptimize(MessageBox::openBox(envelope, sender.publicKey, recipient.secretKey)); },
        [&] {
            // The nonce leads the box, so the ciphertext with its tag starts 24 bytes in.
            const unsigned char* in = MessageBox::bytes(sealed);
            benchmark::DoNotOptimize(crypto_box_open_easy(
                MessageBox::bytes(plain), in + crypto_box_NONCEBYTES, quint64(sealed.size() - crypto_box_NONCEBYTES),
                in, MessageBox::bytes(sender.publicKey), MessageBox::bytes(recipient.secretKey)));
            benchmark::ClobberMemory();
        });
    state.counters["payload_bytes"] = double(plain.size());
}
BENCHMARK(BM_MessageBoxOpenBox)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One group message to `devices` devices in all: this device's own account (one device) and
// members of one, two and three devices in turn. Every device gets a box of its own, so the bare
// side seals the same payload as often.
void BM_SealRecipients(benchmark::State& state)
{
    const int devices = int(state.range(0));
    std::vector<std::unique_ptr<TestAccount>> accounts;
    accounts.push_back(std::make_unique<TestAccount>(kSender, 1));
    // Spreads the remaining devices over accounts of 1, 2 and 3 in turn, with min() cutting the
    // last one to fit. For 8 devices the own account takes 1 and the others 1, 2, 3 and 1, which
    // makes five accounts. For 1 device the loop does not run.
    for (int left = devices - 1, i = 0; left > 0; ++i) {
        const int count = std::min(left, 1 + i % 3);
        // These uids start at 100000000100, clear of kSender and of each other.
        accounts.push_back(std::make_unique<TestAccount>(QString::number(100000000100LL + i), count));
        left -= count;
    }
    TestAccount& own = *accounts.front();
    QJsonArray members;
    // The own account is listed among the members too, but knows() is called for the others only.
    for (auto& a : accounts) {
        if (a.get() != &own)
            own.knows(*a);
        members.append(a->profile());
    }
    // A signed-in account has a recovery key, and every box carries it.
    QByteArray recovery(32, Qt::Uninitialized);
    randombytes_buf(recovery.data(), size_t(recovery.size()));
    own.devices.front()->access.setRecoveryKey(QString::fromLatin1(recovery.toBase64()));
    ChatClient& sender = own.device(0);

    const QJsonObject message = body(kSender);
    QJsonObject probe;
    // An untimed run that shows the recipients are accepted; its result also supplies
    // envelope_bytes.
    if (!sender.sealRecipients(probe, message, members, true)) {
        state.SkipWithError("sealRecipients refused the recipients");
        return;
    }
    // These keys belong to none of the accounts, which is fine for timing: the cost of a box does
    // not depend on the key values.
    const KeyPair from, to;
    RawSeal raw(QJsonDocument(message).toJson(QJsonDocument::Compact));
    Measure::paired(
        state,
        [&] {
            // A new object each round, so nothing carries over from the round before.
            QJsonObject out;
            benchmark::DoNotOptimize(sender.sealRecipients(out, message, members, true));
        },
        [&] {
            // One raw box for each device, so raw_us is the time for the whole group and not for a
            // single box.
            for (int i = 0; i < devices; ++i)
                raw(to, from);
        });
    state.counters["devices"] = devices;
    state.counters["accounts"] = double(accounts.size());
    // The size of everything sealRecipients() put into probe, written as compact JSON.
    state.counters["envelope_bytes"] = double(QJsonDocument(probe).toJson(QJsonDocument::Compact).size());
}
BENCHMARK(BM_SealRecipients)->Arg(1)->Arg(2)->Arg(8)->Arg(50)->UseManualTime()->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
