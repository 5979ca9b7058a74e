/*
 * Checks two things about voice messages: the duration and 32-step waveform read from a WAV
 * recording, and the per-account record of which messages have been heard. The recording tests
 * build WAV bytes in memory, pass them through infoOf and compare the JSON that comes back; a
 * refused recording shows up as an empty object. The heard-mark tests drive a ChatClient through
 * OpenStore and compare its signals, its in-memory answer and the stored JSON. The tests share
 * only constants and helpers, so each one can run alone.
 */
#include "attachments/voiceinfo.h"

#include "core/chatclient.h"
#include "tests/support/openstore.h"
#include "tests/support/wav.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Packs values back to back as little-endian, the byte order of WAV sample data. For stereo the
// caller interleaves the channels, left then right within each frame.
template <class T>
QByteArray samplesOf(const QList<T>& values)
{
    // The bytes can start uninitialized because the loop overwrites every one of them.
    QByteArray bytes(values.size() * qsizetype(sizeof(T)), Qt::Uninitialized);
    for (qsizetype i = 0; i < values.size(); ++i)
        qToLittleEndian(values.at(i), bytes.data() + i * qsizetype(sizeof(T)));
    return bytes;
}

using TestWav::pcm16;
using TestWav::wav;

QJsonObject infoOf(const QByteArray& recording)
{
    // The temporary file is removed when this function returns, so the result must not depend on
    // it. The error object differs from an empty one, which keeps a failed fixture from passing as
    // a refused recording.
    QTemporaryFile file;
    if (!file.open() || file.write(recording) != recording.size() || !file.flush())
        return {{"error", "fixture not written"}};
    // Left at the end on purpose: the reader rewinds for itself.
    return VoiceInfo::fromRecording(file);
}

QList<int> waveformOf(const QJsonObject& info)
{
    QList<int> values;
    // An entry that is not an integer becomes -1, which matches no expected level. A missing
    // waveform gives an empty list, which differs from flat().
    for (const QJsonValue& v : info.value(QStringLiteral("waveform")).toArray())
        values.append(v.toInt(-1));
    return values;
}

QList<int> flat(int value)
{
    return QList<int>(32, value);
}

const QString kBlob = QStringLiteral("0123456789abcdef0123456789abcdef");

} // namespace

// Qt Test runs a slot once for each row of its _data partner, and QFETCH finds columns by name, so
// names and types must agree between the two.
class TestVoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // 16000 frames give windows 500 frames apart that look 1024 frames ahead, shorter at the end.
    void windowLayout()
    {
        QList<qint16> frames(16000, 0);
        frames[1023] = 32767;   // the last frame window 0 sees; windows 1 and 2 see it too
        // Levels are the peak magnitude scaled to 255 and rounded: 8192 / 32768 * 255 = 63.75
        // gives 64, and a half gives 127.5, hence 128. Window 4 spans frames 2000 to 3023 and so
        // still reaches frame 3000, while window 3 ends at 2523.
        frames[3000] = -8192;   // a quarter: the start of window 6, the end of windows 4 and 5
        frames[15999] = 16384;  // a half: only the shortened windows 30 and 31 reach it
        const QJsonObject info = infoOf(pcm16(frames));
        QCOMPARE(info.value("durationMs").toInteger(), qint64(1000));
        QList<int> expected = flat(0);
        expected[0] = expected[1] = expected[2] = 255;
        expected[4] = expected[5] = expected[6] = 64;
        expected[30] = expected[31] = 128;
        QCOMPARE(waveformOf(info), expected);
        // The exact key list also proves that no error entry is present.
        QCOMPARE(info.keys(), (QStringList{"durationMs", "waveform"}));
    }

    // Every window of a recording holding one value throughout gives that value's level.
    void levels_data()
    {
        QTest::addColumn<QByteArray>("recording");
        QTest::addColumn<int>("level");
        const int n = 64;
        QTest::newRow("16-bit full scale") << pcm16(QList<qint16>(n, -32768), 8000) << 255;
        QTest::newRow("16-bit silence") << pcm16(QList<qint16>(n, 0), 8000) << 0;
        QTest::newRow("16-bit half") << pcm16(QList<qint16>(n, 16384), 8000) << 128;
        // 8-bit WAV samples are unsigned with their midpoint at 0x80, so byte 0 is the full
        // negative swing. The top byte 0xff is only 127 steps above the midpoint: 127 / 128 * 255
        // rounds to 253.
        QTest::newRow("8-bit full scale") << wav(1, 1, 8000, 8, QByteArray(n, '\0')) << 255;
        QTest::newRow("8-bit silence") << wav(1, 1, 8000, 8, QByteArray(n, '\x80')) << 0;
        QTest::newRow("8-bit top") << wav(1, 1, 8000, 8, QByteArray(n, '\xff')) << 253;
        QTest::newRow("32-bit integer full scale")
            << wav(1, 1, 8000, 32, samplesOf(QList<qint32>(n, std::numeric_limits<qint32>::min()))) << 255;
        QTest::newRow("32-bit integer half") << wav(1, 1, 8000, 32, samplesOf(QList<qint32>(n, 1 << 30))) << 128;
        QTest::newRow("float half") << wav(3, 1, 8000, 32, samplesOf(QList<float>(n, -0.5f))) << 128;
        // Float samples may exceed 1.0, and the level is then held at 255.
        QTest::newRow("float beyond full scale") << wav(3, 1, 8000, 32, samplesOf(QList<float>(n, 1.5f))) << 255;

        // Quiet stereo with a NaN and an infinity among it: only the finite samples count.
        QList<float> stereo(2 * n, 0.1f);
        // This spoils one channel of frame 10, then both channels of the last frame. With 64
        // frames the windows start 2 apart, so window 31 holds frames 62 and 63 and must take its
        // level from frame 62: 0.1 * 255 rounds to 26.
        stereo[2 * 10 + 1] = std::numeric_limits<float>::quiet_NaN();
        stereo[2 * (n - 1)] = std::numeric_limits<float>::infinity();
        stereo[2 * (n - 1) + 1] = std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("float stereo with NaN and infinity") << wav(3, 2, 8000, 32, samplesOf(stereo)) << 26;
        // Samples of the second channel are read as well.
        QList<qint16> right(2 * n, 0);
        // Odd indexes are the right channel of the interleaved pairs.
        for (int i = 1; i < 2 * n; i += 2)
            right[i] = -32768;
        QTest::newRow("16-bit stereo, right channel loud") << wav(1, 2, 8000, 16, samplesOf(right)) << 255;
    }

    void levels()
    {
        QFETCH(QByteArray, recording);
        QFETCH(int, level);
        const QJsonObject info = infoOf(recording);
        QCOMPARE(info.value("durationMs").toInteger(), qint64(8)); // 64 frames at 8000 Hz
        QCOMPARE(waveformOf(info), flat(level));
    }

    // The frames are the samples present, and no more than the header claims.
    void dataLength_data()
    {
        QTest::addColumn<QByteArray>("recording");
        QTest::addColumn<qint64>("durationMs");
        // The last window tells which frames were read: over all 16000 it starts at 15500, in the
        // loud half, but over the first 8000 it sees only silence.
        QTest::addColumn<int>("lastLevel");
        QList<qint16> quietThenLoud(16000, 0);
        for (int i = 8000; i < 16000; ++i)
            quietThenLoud[i] = -32768;
        QTest::newRow("truthful") << pcm16(quietThenLoud) << qint64(1000) << 255;
        // The third argument is the data length in bytes written to the header, at 2 bytes a
        // frame: 16000 bytes are 8000 frames, or 500 ms.
        QTest::newRow("claims more than present") << pcm16(quietThenLoud, 16000, 1 << 30) << qint64(1000) << 255;
        QTest::newRow("claims the quiet half") << pcm16(quietThenLoud, 16000, 16000) << qint64(500) << 0;
        // A trailing half sample is no frame.
        QTest::newRow("odd byte count") << pcm16(quietThenLoud, 16000, 16001) << qint64(500) << 0;
    }

    void dataLength()
    {
        QFETCH(QByteArray, recording);
        QFETCH(qint64, durationMs);
        QFETCH(int, lastLevel);
        const QJsonObject info = infoOf(recording);
        QCOMPARE(info.value("durationMs").toInteger(), durationMs);
        QCOMPARE(waveformOf(info).value(31), lastLevel);
    }

    void longestRecording()
    {
        // At 1000 Hz one frame lasts 1 ms, so 301 seconds is accepted and a single frame more is
        // refused.
        const QJsonObject longest = infoOf(wav(1, 1, 1000, 8, QByteArray(301000, '\x80')));
        QCOMPARE(longest.value("durationMs").toInteger(), qint64(301000));
        QCOMPARE(waveformOf(longest), flat(0));
        QCOMPARE(infoOf(wav(1, 1, 1000, 8, QByteArray(301001, '\x80'))), QJsonObject());
    }

    void refusesNonCanonical_data()
    {
        QTest::addColumn<QByteArray>("recording");
        const QByteArray good = pcm16(QList<qint16>(100, 1000));
        // Overwrites bytes of a valid recording without changing its length, so each patched row
        // breaks just the named header field.
        auto patched = [&good](int offset, const QByteArray& bytes) {
            QByteArray copy = good;
            copy.replace(offset, bytes.size(), bytes);
            return copy;
        };
        auto le16 = [](quint16 v) {
            QByteArray b(2, '\0');
            qToLittleEndian(v, b.data());
            return b;
        };
        auto le32 = [](quint32 v) {
            QByteArray b(4, '\0');
            qToLittleEndian(v, b.data());
            return b;
        };

        QTest::newRow("24 bits per sample") << wav(1, 1, 16000, 24, QByteArray(300, '\x10'));
        QTest::newRow("format tag 2") << patched(20, le16(2));
        QTest::newRow("block align 0") << patched(32, le16(0));
        QTest::newRow("sample rate 0") << patched(24, le32(0));
        QTest::newRow("list chunk where data belongs") << patched(36, "LIST");
        QTest::newRow("not riff") << patched(0, "RIFX");
        // The replacement covers the chunk id after the form type too, and repeats "fmt " so that
        // only the form type is wrong.
        QTest::newRow("not wave") << patched(8, "AVI fmt ");
        QTest::newRow("data length 0") << patched(40, le32(0));
        QTest::newRow("header only") << pcm16({});
        // The canonical header is 44 bytes, so this is one byte short.
        QTest::newRow("header cut short") << good.left(43);
        QTest::newRow("empty file") << QByteArray();
    }

    void refusesNonCanonical()
    {
        QFETCH(QByteArray, recording);
        QCOMPARE(infoOf(recording), QJsonObject());
    }

    void heardMarks()
    {
        OpenStore open;
        QSignalSpy changed(&open.client, &ChatClient::changed);
        QVERIFY(!open.client.heardVoice(kBlob));

        open.client.markVoiceHeard(kBlob);
        QCOMPARE(changed.count(), 1);
        QVERIFY(open.client.heardVoice(kBlob));
        QCOMPARE(open.onDisk().value("heardVoice").toObject(), (QJsonObject{{kBlob, true}}));

        // A second voice message is added beside the first.
        const QString other = QString(32, u'f');
        open.client.markVoiceHeard(other);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(open.onDisk().value("heardVoice").toObject(), (QJsonObject{{kBlob, true}, {other, true}}));

        // Neither a repeated mark nor an id written with dashes changes anything, so no signal
        // follows and the store keeps two entries.
        open.client.markVoiceHeard(kBlob);
        open.client.markVoiceHeard(QStringLiteral("01234567-89ab-cdef-0123-456789abcdef"));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(open.client.accountStore().value("heardVoice").toObject().size(), qsizetype(2));
    }

    void heardMarkNeedsAnOpenAccount()
    {
        OpenStore open{QString()};
        QSignalSpy changed(&open.client, &ChatClient::changed);
        open.client.markVoiceHeard(kBlob);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!open.client.heardVoice(kBlob));
        // The refused mark must not create a store file either.
        QVERIFY(!QFile::exists(open.path));
    }

    void failedWriteLeavesTheMessageUnheard()
    {
        OpenStore open;
        // The path is redirected after the account is open, into a directory that does not exist,
        // so only the write made by marking fails. The mark must then be absent from memory as
        // well, keeping it in step with the disk.
        open.access.setStorePath(QDir(open.profile.path()).filePath(QStringLiteral("missing/account.box")));
        QSignalSpy failed(&open.client, &ChatClient::failed);
        open.client.markVoiceHeard(kBlob);
        QCOMPARE(failed.count(), 1);
        QVERIFY(!open.client.heardVoice(kBlob));
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc output is included below
// the class because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestVoice)
#include "tst_voice.moc"
