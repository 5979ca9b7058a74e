/*
 * Times Attachments::crypt() against direct libsodium calls on one chunk, alternating the two
 * through Measure::paired(), and times SHA-256 on its own. Each Chunk prepares its key, manifest,
 * nonce, associated data and sealed bytes once, before the timed loop, so both sides work on the
 * same input. main() has to initialise libsodium first, because building a Chunk already draws
 * random bytes and seals.
 */
#include "attachments/attachments.h"
#include "bench/measure.h"
#include "core/messagebox.h"

#include <QCryptographicHash>

#include <sodium.h>

#include <cstring>

// The chunk cipher beside the bare AEAD on the same buffers: what the manifest checks, the nonce
// and associated data, and the output allocation cost per chunk shows up in "ratio".

namespace {

struct Chunk {
    QByteArray key{32, Qt::Uninitialized};
    QByteArray blob{16, Qt::Uninitialized};
    QJsonObject manifest;
    QByteArray plain;
    QByteArray sealed;
    QByteArray ad;
    // The constructor fills only the first 16 of these 24 bytes, from blob. The other 8 must keep
    // the zeros set here to give the nonce of chunk 0.
    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES] = {};
    QByteArray out;

    explicit Chunk(qint64 chunkBytes)
        : plain(chunkBytes, Qt::Uninitialized)
    {
        randombytes_buf(key.data(), size_t(key.size()));
        randombytes_buf(blob.data(), size_t(blob.size()));
        randombytes_buf(plain.data(), size_t(plain.size()));
        // The factor 4 has to agree with the "/4/0" in ad, which stands for four chunks and index
        // 0. With 32768-byte chunks the size is 131072 and ad ends in "/131072/4/0".
        const qint64 size = 4 * chunkBytes;
        manifest = {{QStringLiteral("blob"), QString::fromLatin1(blob.toHex())},
                    {QStringLiteral("key"), QString::fromLatin1(key.toBase64())},
                    {QStringLiteral("size"), size},
                    {QStringLiteral("chunkBytes"), chunkBytes}};
        // Chunk 0 of a four-chunk file, exactly as the cipher binds it.
        memcpy(nonce, blob.constData(), 16);
        ad = "Zendra attachment v1/" + blob.toHex() + '/' + QByteArray::number(size) + "/4/0";
        bool ok = false;
        sealed = Attachments::crypt(true, manifest, 0, plain, ok);
        if (!ok)
            qFatal("the chunk cipher refused its own chunk");
        // Room for the ciphertext and its tag, which also covers the shorter plaintext. Both raw
        // calls reuse this buffer, so they allocate nothing while timed.
        out.resize(sealed.size());
    }

    void rawEncrypt()
    {
        unsigned long long length = 0;
        benchmark::DoNotOptimize(crypto_aead_xchacha20poly1305_ietf_encrypt(
            MessageBox::bytes(out), &length, MessageBox::bytes(std::as_const(plain)), quint64(plain.size()),
            MessageBox::bytes(std::as_const(ad)), quint64(ad.size()), nullptr, nonce,
            MessageBox::bytes(std::as_const(key))));
        // Makes the compiler treat the bytes written to out as used.
        benchmark::ClobberMemory();
    }

    void rawDecrypt()
    {
        unsigned long long length = 0;
        benchmark::DoNotOptimize(crypto_aead_xchacha20poly1305_ietf_decrypt(
            MessageBox::bytes(out), &length, nullptr, MessageBox::bytes(std::as_const(sealed)),
            quint64(sealed.size()), MessageBox::bytes(std::as_const(ad)), quint64(ad.size()), nonce,
            MessageBox::bytes(std::as_const(key))));
        benchmark::ClobberMemory();
    }
};

void BM_ChunkEncrypt(benchmark::State& state)
{
    // Built outside the timed loop, so the random fill and the first sealing are not measured.
    Chunk chunk(state.range(0));
    bool ok = false;
    Measure::paired(
        state, [&] { benchmark::DoNotOptimize(Attachments::crypt(true, chunk.manifest, 0, chunk.plain, ok)); },
        [&] { chunk.rawEncrypt(); });
    // Counts plaintext bytes, without the tag. As the benchmark uses manual time, the throughput
    // is that of crypt() alone and leaves the raw call out.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChunkEncrypt)->Arg(32768)->Arg(262144)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ChunkDecrypt(benchmark::State& state)
{
    Chunk chunk(state.range(0));
    bool ok = false;
    Measure::paired(
        state, [&] { benchmark::DoNotOptimize(Attachments::crypt(false, chunk.manifest, 0, chunk.sealed, ok)); },
        [&] { chunk.rawDecrypt(); });
    // Every round opens the same bytes, so looking at the last result once, after the loop, keeps
    // the check out of the measured time.
    if (!ok)
        state.SkipWithError("the chunk did not open");
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChunkDecrypt)->Arg(32768)->Arg(262144)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Staging hashes each chunk twice: its plaintext into the file digest, its ciphertext for the
// record's digest.
void BM_ChunkSha256(benchmark::State& state)
{
    // The content does not matter here, since the work of SHA-256 depends on the length only.
    const QByteArray plain(state.range(0), '\x5a');
    for (auto _ : state)
        benchmark::DoNotOptimize(QCryptographicHash::hash(plain, QCryptographicHash::Sha256));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChunkSha256)->Arg(32768)->Arg(262144)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // A result of 1 means libsodium was already initialised, so only a negative one is a failure.
    if (sodium_init() < 0)
        return 1;
    return Measure::runBenchmarks(argc, argv);
}
