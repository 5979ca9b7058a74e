/*
 * Checks how a file is divided into chunks, how each chunk is encrypted for its own place in the
 * file, and how chunks are encoded and hashed for transport. A manifest supplies the blob id, key,
 * size and chunk size, from which Attachments::crypt works out the length a chunk must have and
 * the data that ties it to its index. The helpers slice a repeatable byte pattern by the same
 * arithmetic, so no real file or server is needed. Failure shows as a false ok flag with an empty
 * result; the tests preset the flag to the opposite of what they expect, which catches a call that
 * does not write it.
 */
#include "attachments/attachments.h"
#include "attachments/chunkwire.h"

#include "tests/support/bytes.h"
#include "tests/support/manifests.h"

#include <QCryptographicHash>
#include <QtTest>

#include <sodium.h>

#include <cstring>
#include <limits>

namespace {

// The buffer may start uninitialised because randombytes_buf fills all 32 bytes before anything
// reads them. The manifest carries the key as base64, 44 characters long.
QString randomKey()
{
    QByteArray key(32, Qt::Uninitialized);
    randombytes_buf(key.data(), size_t(key.size()));
    return QString::fromLatin1(key.toBase64());
}

// Every call draws a new key, so a chunk sealed under one manifest does not open under another,
// even at equal sizes. A test that seals and opens has to keep one manifest and derive changed
// ones from it using with().
QJsonObject manifest(qint64 size, qint64 chunkBytes = 32768)
{
    QJsonObject m = Manifests::valid();
    m.insert(QStringLiteral("size"), size);
    m.insert(QStringLiteral("chunkBytes"), chunkBytes);
    m.insert(QStringLiteral("key"), randomKey());
    return m;
}

QByteArray pattern(qint64 length)
{
    return TestBytes::byteRamp(length);
}

// The plaintext of chunk `index` of a file filled with pattern(size).
QByteArray chunkOf(const QJsonObject& m, int index)
{
    const qint64 size = m.value(QStringLiteral("size")).toInteger();
    // The chunk size comes from Attachments and not straight from the field, which may be absent.
    // mid() clips at the end of the data and so yields the short last chunk: for 65,537 bytes,
    // index 2 starts at 65,536 and gives 1 byte.
    const qint64 c = Attachments::chunkBytes(m);
    return pattern(size).mid(c * index, c);
}

// A failure is only logged, because QVERIFY returns without a value and cannot be used in a
// function that has to return one.
QByteArray seal(const QJsonObject& m, int index)
{
    bool ok = false;
    const QByteArray sealed = Attachments::crypt(true, m, index, chunkOf(m, index), ok);
    if (!ok)
        qWarning("encrypting chunk %d failed", index);
    return sealed;
}

// Takes the manifest by value, so the caller's object is unchanged and many variants can be made
// from one base with the same key.
QJsonObject with(QJsonObject m, const char* key, const QJsonValue& value)
{
    m.insert(QLatin1String(key), value);
    return m;
}

} // namespace

class TestChunkCipher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // libsodium has to be set up before its other functions are used, and the "_data" slots
    // already call randomKey and seal.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void chunkCount_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunkBytes");
        QTest::addColumn<qint64>("chunks");
        // The count is the size divided by the chunk size, rounded up, but never below 1: an empty
        // file still has one chunk, with no plain bytes in it.
        QTest::newRow("empty file") << qint64(0) << qint64(32768) << qint64(1);
        QTest::newRow("one byte") << qint64(1) << qint64(32768) << qint64(1);
        QTest::newRow("exactly two") << qint64(65536) << qint64(32768) << qint64(2);
        QTest::newRow("one byte over") << qint64(65537) << qint64(32768) << qint64(3);
        QTest::newRow("large chunks") << qint64(262145) << qint64(262144) << qint64(2);
        // This size does not fit a signed 32-bit integer. 76,293 full chunks cover 2,499,969,024
        // bytes, and the other 30,976 make one more.
        QTest::newRow("largest file") << qint64(2500000000) << qint64(32768) << qint64(76294);
        QTest::newRow("negative size") << qint64(-70000) << qint64(32768) << qint64(1);
        // No overflow for a size near the integer limit that an unchecked manifest may carry.
        QTest::newRow("near the limit") << std::numeric_limits<qint64>::max() << qint64(262144)
                                        << qint64(std::numeric_limits<qint64>::max() / 262144 + 1);
    }

    void chunkCount()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, chunkBytes);
        QFETCH(qint64, chunks);
        QCOMPARE(Attachments::chunks(size, chunkBytes), chunks);
    }

    // Every chunk of each file round-trips, at the length the chunk arithmetic gives it.
    void roundTrip_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunkBytes");
        QTest::addColumn<QList<int>>("plainLengths");
        QTest::newRow("empty file") << qint64(0) << qint64(32768) << QList<int>{0};
        QTest::newRow("two full chunks") << qint64(65536) << qint64(32768) << QList<int>{32768, 32768};
        QTest::newRow("one byte over") << qint64(65537) << qint64(32768) << QList<int>{32768, 32768, 1};
        QTest::newRow("large chunk size") << qint64(300000) << qint64(262144) << QList<int>{262144, 37856};
        // -1 tells roundTrip to remove the field. The lengths then show which size applies without
        // it: 32,768, leaving 7,232 for the second chunk.
        QTest::newRow("chunk size absent") << qint64(40000) << qint64(-1) << QList<int>{32768, 7232};
    }

    void roundTrip()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, chunkBytes);
        QFETCH(QList<int>, plainLengths);
        QJsonObject m = manifest(size, chunkBytes);
        if (chunkBytes < 0)
            m.remove(QStringLiteral("chunkBytes"));

        QByteArray whole;
        for (int i = 0; i < plainLengths.size(); ++i) {
            const QByteArray plain = chunkOf(m, i);
            QCOMPARE(int(plain.size()), plainLengths.at(i));
            bool ok = false;
            const QByteArray sealed = Attachments::crypt(true, m, i, plain, ok);
            QVERIFY(ok);
            // Sealing adds the 16-byte Poly1305 tag and nothing else, so the single chunk of an
            // empty file is 16 bytes long.
            QCOMPARE(sealed.size(), plain.size() + 16);
            ok = false;
            const QByteArray opened = Attachments::crypt(false, m, i, sealed, ok);
            QVERIFY(ok);
            QCOMPARE(opened, plain);
            whole += opened;
        }
        QCOMPARE(whole, pattern(size));

        // One past the last chunk, and before the first, do not exist.
        for (int index : {int(plainLengths.size()), -1}) {
            bool ok = true;
            QVERIFY(Attachments::crypt(true, m, index, QByteArray(), ok).isEmpty());
            QVERIFY(!ok);
        }
    }

    void refusesBadInput_data()
    {
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<QJsonObject>("manifest");
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("data");
        // 65,537 bytes make three chunks, the last with 1 plain byte and 17 sealed ones. The two
        // ciphertext rows use that chunk: 1 byte cannot hold a tag, and 18 is one too many.
        const QJsonObject m = manifest(65537);
        const QByteArray first = chunkOf(m, 0);
        const QByteArray sealedLast = seal(m, 2);

        QTest::newRow("plaintext one byte short") << true << m << 0 << first.left(32767);
        QTest::newRow("plaintext one byte long") << true << m << 0 << QByteArray(first + 'x');
        QTest::newRow("last chunk at full length") << true << m << 2 << first;
        QTest::newRow("ciphertext without its tag") << false << m << 2 << sealedLast.left(1);
        QTest::newRow("ciphertext one byte long") << false << m << 2 << QByteArray(sealedLast + 'x');
        QTest::newRow("chunk size 65536") << true << with(m, "chunkBytes", 65536) << 0 << first;
        QTest::newRow("chunk size 0") << true << with(m, "chunkBytes", 0) << 0 << first;
        QTest::newRow("key of 31 bytes") << true << with(m, "key", Manifests::base64Of(31)) << 0 << first;
        // 44 characters is the right length for a 32-byte key, so the alphabet is the only thing
        // wrong.
        QTest::newRow("key not base64") << true << with(m, "key", QString(44, u'*')) << 0 << first;
        QTest::newRow("blob of 30 digits") << true << with(m, "blob", QString(30, u'a')) << 0 << first;
        // fromHex would skip the stray characters and still give 16 bytes.
        QTest::newRow("blob with stray characters")
            << true << with(m, "blob", QString(Manifests::blobId() + QStringLiteral("zz"))) << 0 << first;
        // A negative size still counts as one chunk, so index 0 is in range here; crypt has to
        // refuse the size itself.
        QTest::newRow("negative size") << true << with(m, "size", -1) << 0 << QByteArray();
    }

    void refusesBadInput()
    {
        QFETCH(bool, encrypt);
        QFETCH(QJsonObject, manifest);
        QFETCH(int, index);
        QFETCH(QByteArray, data);
        bool ok = true;
        QVERIFY(Attachments::crypt(encrypt, manifest, index, data, ok).isEmpty());
        QVERIFY(!ok);
    }

    // A chunk opens only as the chunk of the file it was sealed for, at its own place.
    void tamperedChunkFails_data()
    {
        QTest::addColumn<QJsonObject>("manifest");
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("data");
        // Three full chunks, so a chunk shown at another index has the right length there and can
        // be refused only by its authentication.
        const QJsonObject m = manifest(3 * 32768);
        const QByteArray first = seal(m, 0);

        QByteArray flipped = first;
        flipped[100] = char(flipped.at(100) ^ 0x01);
        QByteArray flippedTag = first;
        flippedTag[flippedTag.size() - 1] = char(flippedTag.at(flippedTag.size() - 1) ^ 0x80);

        QTest::newRow("flipped byte") << m << 0 << flipped;
        QTest::newRow("flipped tag byte") << m << 0 << flippedTag;
        QTest::newRow("presented at another index") << m << 1 << first;
        // One byte less still makes three chunks and leaves chunk 0 at full length, so only the
        // size in the authenticated data gives the change away. One byte more, in the next row,
        // also raises the count to 4.
        QTest::newRow("another size, same chunk count") << with(m, "size", 3 * 32768 - 1) << 0 << first;
        QTest::newRow("another size, more chunks") << with(m, "size", 3 * 32768 + 1) << 0 << first;
        QTest::newRow("another blob") << with(m, "blob", QStringLiteral("fedcba9876543210fedcba9876543210")) << 0
                                      << first;
        QTest::newRow("another key") << with(m, "key", randomKey()) << 0 << first;
        // At 262,144 the whole file would be a single chunk, so both the expected length and the
        // chunk count change.
        QTest::newRow("another chunk size") << with(m, "chunkBytes", 262144) << 0 << first;
    }

    void tamperedChunkFails()
    {
        QFETCH(QJsonObject, manifest);
        QFETCH(int, index);
        QFETCH(QByteArray, data);
        bool ok = true;
        QVERIFY(Attachments::crypt(false, manifest, index, data, ok).isEmpty());
        QVERIFY(!ok);
    }

    // The wire format, worked out by hand with libsodium and pinned, so that neither our side nor
    // a peer's can drift.
    void knownAnswer()
    {
        const QByteArray blob = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        QByteArray key(32, Qt::Uninitialized);
        for (int i = 0; i < 32; ++i)
            key[i] = char(0x40 + i);
        const QJsonObject m{{"blob", QString::fromLatin1(blob.toHex())},
                            {"name", "clip.bin"},
                            {"kind", "file"},
                            {"size", 70000},
                            {"sha256", QString(64, u'0')},
                            {"key", QString::fromLatin1(key.toBase64())},
                            {"chunkBytes", 32768}};
        // The last of three chunks is used because its index is not zero and its length, 70,000 -
        // 65,536 = 4,464, is not that of a full chunk, so a mix-up of either would show.
        const QByteArray plain = pattern(70000).mid(65536);
        QCOMPARE(int(plain.size()), 4464);

        // The nonce is the 16-byte blob id followed by the index in 8 bytes, so it differs between
        // the chunks of a file. The associated data holds the blob id in hex, then size, chunk
        // count and index in decimal; it is authenticated but is not part of the output.
        unsigned char nonce[24] = {};
        memcpy(nonce, blob.constData(), 16);
        nonce[16] = 2; // index 2, little-endian, then four zero bytes
        const QByteArray ad = "Zendra attachment v1/000102030405060708090a0b0c0d0e0f/70000/3/2";
        QByteArray raw(plain.size() + 16, Qt::Uninitialized);
        unsigned long long rawLength = 0;
        QCOMPARE(crypto_aead_xchacha20poly1305_ietf_encrypt(
                     reinterpret_cast<unsigned char*>(raw.data()), &rawLength,
                     reinterpret_cast<const unsigned char*>(plain.constData()), quint64(plain.size()),
                     reinterpret_cast<const unsigned char*>(ad.constData()), quint64(ad.size()), nullptr, nonce,
                     reinterpret_cast<const unsigned char*>(key.constData())),
                 0);
        QCOMPARE(qint64(rawLength), qint64(raw.size()));

        bool ok = false;
        const QByteArray ours = Attachments::crypt(true, m, 2, plain, ok);
        QVERIFY(ok);
        QCOMPARE(ours.toHex(), raw.toHex());

        // The first 16 bytes are the start of the ciphertext, the last 16 are the tag, and the
        // hash covers the whole. Fixed values also catch a change made to crypt and to the
        // calculation above alike.
        QCOMPARE(ours.left(16).toHex(), QByteArray("3b2eb901c801fcdf5b53aed9295308d9"));
        QCOMPARE(ours.right(16).toHex(), QByteArray("0377ef85abc743876eb99a171edb5b7c"));
        QCOMPARE(QCryptographicHash::hash(ours, QCryptographicHash::Sha256).toHex(),
                 QByteArray("28c903d8246ce2c31c99ef03fcd5550ebcd4974e0099dc9b8f1a53c1d8a913cc"));
    }

    // The fast chunk decoder must accept and refuse exactly what Qt's strict decoder does, with
    // the same bytes: a peer's text that one end takes and the other refuses would stall a file.
    void wireDecodeAgreesWithQt_data()
    {
        QTest::addColumn<QByteArray>("text");
        // 262,160 bytes are a full chunk of 262,144 with its tag. The rows state no expected
        // outcome, since Qt's decoder is asked for it when the test runs.
        const QByteArray ramp = pattern(262160);
        QTest::newRow("a sealed chunk") << ramp.toBase64();
        QTest::newRow("one byte of padding") << pattern(5).toBase64();
        QTest::newRow("two bytes of padding") << pattern(4).toBase64();
        QTest::newRow("no padding needed") << pattern(6).toBase64();
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("padding left out") << QByteArray("AAECAw");
        // Three characters carry 18 bits but two bytes need only 16; the B leaves one of the two
        // spare bits set. A decoder could ignore that or refuse it, and ours has to do as Qt does.
        QTest::newRow("unused bits set") << QByteArray("AAB=");
        QTest::newRow("the URL alphabet") << QByteArray("ab-_");
        // The fault sits in the last group of a long text, so a decoder that checks only the bulk
        // of its input would miss it.
        QTest::newRow("a bad character at the end") << ramp.toBase64().chopped(4) + "AA*A";
        QTest::newRow("a bad character in the middle") << pattern(300).toBase64().replace(40, 1, "!");
        QTest::newRow("padding in the middle") << QByteArray("AA==AAAA");
        QTest::newRow("padding only") << QByteArray("====");
        QTest::newRow("three padding characters") << QByteArray("A===");
        QTest::newRow("a line break") << QByteArray("AAEC\nAwQF");
        QTest::newRow("a high byte") << QByteArray("AAE\xc3");
    }
    void wireDecodeAgreesWithQt()
    {
        QFETCH(QByteArray, text);
        const auto expected = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        // For refused text the result must be empty, without the bytes decoded before the fault.
        bool ok = !expected;
        const QByteArray ours = ChunkWire::decode(text, ok);
        QCOMPARE(ok, bool(expected));
        QCOMPARE(ours.toHex(), expected ? expected.decoded.toHex() : QByteArray());
    }

    void wireDigestAgreesWithQt()
    {
        const QByteArray bytes = pattern(262160);
        QCOMPARE(ChunkWire::sha256Hex(bytes), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        QCOMPARE(ChunkWire::sha256Hex({}), QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex());
        ChunkWire::Sha256 parts;
        // The pieces are 100,000, 100,000 and 62,160 bytes. The first ends 32 bytes into a 64-byte
        // SHA-256 block (1,562 x 64 = 99,968), so the unfinished block has to be carried into the
        // next call.
        for (qsizetype at = 0; at < bytes.size(); at += 100000)
            parts.addData(QByteArrayView(bytes).sliced(at, qMin<qsizetype>(100000, bytes.size() - at)));
        QCOMPARE(parts.result(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }
};

QTEST_GUILESS_MAIN(TestChunkCipher)
#include "tst_chunkcipher.moc"
