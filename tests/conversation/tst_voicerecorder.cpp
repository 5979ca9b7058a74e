/*
 * Tests the voice recording dialog and the VoiceTake helpers under it. The helper tests are table
 * driven and need no audio device: they cover the WAV header, the accepted formats and the time
 * limit. The dialog tests click through Recorder, which holds a shown dialog and its child
 * widgets. Scripted permission answers stand in for the system's, and cases that depend on a
 * microphone being there or not skip themselves or adapt to the machine.
 */
#include "attachments/voiceinfo.h"
#include "conversation/voicerecorder.h"
#include "tests/support/audio.h"
#include "tests/support/files.h"
#include "tests/support/permissions.h"

#include <QtTest>
#include <QtWidgets>

namespace {

QAudioFormat format(QAudioFormat::SampleFormat sample, int channels, int rate)
{
    QAudioFormat f;
    f.setSampleFormat(sample);
    f.setChannelCount(channels);
    f.setSampleRate(rate);
    return f;
}

// Reads size bytes, at most 4, as an unsigned little-endian number, the byte order of WAV fields.
// Going from the last byte down, 80 3E 00 00 gives 0x3E80, or 16000. The cast to quint8 keeps
// bytes from 0x80 up from being sign-extended.
quint32 number(const QByteArray& bytes, int offset, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

// The dialog is declared first because members are initialised in order and the lookups below
// search its children. A renamed widget leaves a null pointer, which shape() checks for.
struct Recorder {
    VoiceRecorder dialog{nullptr};
    QLabel* status = dialog.findChild<QLabel*>(QStringLiteral("recordingStatus"));
    QPushButton* record = dialog.findChild<QPushButton*>(QStringLiteral("recordVoice"));
    QPushButton* send = dialog.findChild<QPushButton*>(QStringLiteral("sendRecording"));

    Recorder() { dialog.show(); }
};

} // namespace

class VoiceRecorderTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this after each test function and data row, failed ones included, so scripted
    // permissions don't carry over to the next case.
    void cleanup() { Permissions::install(nullptr); }

    // The header the recorder writes must be what the manifest's reader accepts.
    void headerIsReadBack_data()
    {
        QTest::addColumn<int>("sample");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("tag");
        QTest::addColumn<int>("byteRate");
        QTest::addColumn<int>("blockAlign");
        QTest::addColumn<int>("bits");
        // Byte rate is rate × channels × bytes per sample, here 16000 × 1 × 2 = 32000, and block
        // align is the last two factors, 2. Tag 1 marks integer PCM, tag 3 in the next row IEEE
        // float.
        QTest::newRow("int16 mono 16 kHz") << int(QAudioFormat::Int16) << 1 << 16000 << 1 << 32000 << 2 << 16;
        QTest::newRow("float stereo 48 kHz") << int(QAudioFormat::Float) << 2 << 48000 << 3 << 384000 << 8 << 32;
        QTest::newRow("uint8 mono 8 kHz") << int(QAudioFormat::UInt8) << 1 << 8000 << 1 << 8000 << 1 << 8;
        QTest::newRow("int32 stereo 44.1 kHz") << int(QAudioFormat::Int32) << 2 << 44100 << 1 << 352800 << 8 << 32;
    }
    void headerIsReadBack()
    {
        QFETCH(int, sample);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, tag);
        QFETCH(int, byteRate);
        QFETCH(int, blockAlign);
        QFETCH(int, bits);
        const QAudioFormat f = format(QAudioFormat::SampleFormat(sample), channels, rate);
        // Half a second of full-scale samples: silence would not show the sample encoding.
        const qint64 dataBytes = qint64(byteRate) / 2;
        QByteArray samples(dataBytes, '\0');
        if (f.sampleFormat() == QAudioFormat::Float) {
            const float one = 1.0f;
            for (qint64 i = 0; i + 4 <= dataBytes; i += 4)
                memcpy(samples.data() + i, &one, 4);
        } else if (f.sampleFormat() == QAudioFormat::UInt8) {
            samples.fill('\0'); // 0 is full scale below the 128 of silence
        } else {
            // Samples are little-endian, so 0x80 in the highest byte and zeros below give the most
            // negative value: for 16 bits the odd offsets are set and each sample is 0x8000, or
            // -32768.
            for (qint64 i = 0; i < dataBytes; ++i)
                samples[i] = (i % (bits / 8) == bits / 8 - 1) ? char(0x80) : '\0';
        }
        // The second argument is the size of the whole file, header included, not of the samples
        // alone.
        const QByteArray head = VoiceTake::header(f, 44 + dataBytes);
        QCOMPARE(head.size(), 44);
        QCOMPARE(head.left(4), QByteArray("RIFF"));
        // RIFF counts what follows its first 8 bytes: for the first row 44 + 16000 - 8 = 16036.
        QCOMPARE(number(head, 4, 4), quint32(36 + dataBytes));
        QCOMPARE(head.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(number(head, 16, 4), 16u);
        QCOMPARE(number(head, 20, 2), quint32(tag));
        QCOMPARE(number(head, 22, 2), quint32(channels));
        QCOMPARE(number(head, 24, 4), quint32(rate));
        QCOMPARE(number(head, 28, 4), quint32(byteRate));
        QCOMPARE(number(head, 32, 2), quint32(blockAlign));
        QCOMPARE(number(head, 34, 2), quint32(bits));
        QCOMPARE(head.mid(36, 4), QByteArray("data"));
        QCOMPARE(number(head, 40, 4), quint32(dataBytes));

        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(head + samples);
        const QJsonObject voice = VoiceInfo::fromRecording(file);
        // Half of the byte rate is half a second in each format, hence 500 for all rows.
        QCOMPARE(voice.value(QStringLiteral("durationMs")).toInt(), 500);
        const QJsonArray waveform = voice.value(QStringLiteral("waveform")).toArray();
        QCOMPARE(waveform.size(), 32);
        QCOMPARE(waveform.first().toInt(), 255);
    }

    // Channels from 1 to 8 and rates from 1 to 192000 Hz pass, and the sample type must be known.
    // The rows sit on both sides of each limit.
    void formatLimits_data()
    {
        QTest::addColumn<int>("sample");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("usable");
        QTest::newRow("8 channels") << int(QAudioFormat::Int16) << 8 << 48000 << true;
        QTest::newRow("9 channels") << int(QAudioFormat::Int16) << 9 << 48000 << false;
        QTest::newRow("no channel") << int(QAudioFormat::Int16) << 0 << 48000 << false;
        QTest::newRow("192000 Hz") << int(QAudioFormat::Float) << 2 << 192000 << true;
        QTest::newRow("192001 Hz") << int(QAudioFormat::Float) << 2 << 192001 << false;
        QTest::newRow("1 Hz") << int(QAudioFormat::UInt8) << 1 << 1 << true;
        QTest::newRow("0 Hz") << int(QAudioFormat::UInt8) << 1 << 0 << false;
        QTest::newRow("unknown samples") << int(QAudioFormat::Unknown) << 1 << 16000 << false;
    }
    void formatLimits()
    {
        QFETCH(int, sample);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(bool, usable);
        QCOMPARE(VoiceTake::usable(format(QAudioFormat::SampleFormat(sample), channels, rate)), usable);
    }

    // Microseconds are cut down to whole seconds, not rounded: 299'999'999 is still 299 and goes
    // on, while 300'000'000 is 300 and stops. The last row overshoots, since a tick need not land
    // exactly on the limit.
    void tick_data()
    {
        QTest::addColumn<qint64>("processedUs");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("stop");
        QTest::newRow("start") << qint64(0) << qint64(0) << false;
        QTest::newRow("just under a second") << qint64(999'999) << qint64(0) << false;
        QTest::newRow("near the end") << qint64(299'999'999) << qint64(299) << false;
        QTest::newRow("the limit") << qint64(300'000'000) << qint64(300) << true;
        QTest::newRow("past it") << qint64(300'149'000) << qint64(300) << true;
    }
    void tick()
    {
        QFETCH(qint64, processedUs);
        QFETCH(qint64, seconds);
        QFETCH(bool, stop);
        const VoiceTake::Tick tick = VoiceTake::tick(processedUs);
        QCOMPARE(tick.seconds, seconds);
        QCOMPARE(tick.stop, stop);
    }

    void shape()
    {
        Recorder r;
        QCOMPARE(r.dialog.windowTitle(), QStringLiteral("语音消息"));
        QVERIFY(r.status && r.record && r.send);
        QCOMPARE(r.status->text(), QStringLiteral("麦克风未启用"));
        QCOMPARE(r.status->textFormat(), Qt::PlainText);
        QCOMPARE(r.record->text(), QStringLiteral("开始录音"));
        QCOMPARE(r.send->text(), QStringLiteral("发送录音"));
        QVERIFY(!r.send->isEnabled());
        QVERIFY(r.dialog.directory && r.dialog.directory->isValid());
    }

    // A refusal known in advance ends the click at once: no file is opened, and the record button
    // stays enabled for another try.
    void deniedPermission()
    {
        ScriptedPermissions::install(Permissions::Status::Denied);
        Recorder r;
        r.record->click();
        QCOMPARE(r.status->text(), QStringLiteral("麦克风权限未授予。请在系统设置中允许后重试。"));
        QVERIFY(r.record->isEnabled());
        QVERIFY(!r.send->isEnabled());
        QVERIFY(r.dialog.file.fileName().isEmpty());
    }

    // The answer may come after the dialog was closed; a grant must then not start a recording.
    void undeterminedPermission_data()
    {
        QTest::addColumn<bool>("closeFirst");
        QTest::addColumn<int>("answer");
        QTest::newRow("refused") << false << int(Permissions::Status::Denied);
        QTest::newRow("granted after closing") << true << int(Permissions::Status::Granted);
    }
    void undeterminedPermission()
    {
        QFETCH(bool, closeFirst);
        QFETCH(int, answer);
        ScriptedPermissions& permissions = ScriptedPermissions::install(Permissions::Status::Undetermined);
        Recorder r;
        r.record->click();
        // Disabled while the question is open, so a second click cannot send another request.
        QVERIFY(!r.record->isEnabled());
        QCOMPARE(permissions.pending.size(), 1);
        QCOMPARE(r.status->text(), QStringLiteral("麦克风未启用"));
        if (closeFirst)
            r.dialog.reject();
        permissions.answer(Permissions::Status(answer));
        QVERIFY(r.record->isEnabled());
        if (closeFirst) {
            QCOMPARE(r.status->text(), QStringLiteral("麦克风未启用"));
            QVERIFY(r.dialog.file.fileName().isEmpty());
            QCOMPARE(r.record->text(), QStringLiteral("开始录音"));
        } else {
            // Worded differently from the text for a standing refusal in deniedPermission(): 可在
            // here, 请在 there.
            QCOMPARE(r.status->text(), QStringLiteral("麦克风权限未授予。可在系统设置中允许后重试。"));
        }
        QVERIFY(!r.send->isEnabled());
    }

    // A late answer must not reach a recorder that is gone.
    void answerAfterDestruction()
    {
        ScriptedPermissions& permissions = ScriptedPermissions::install(Permissions::Status::Undetermined);
        {
            Recorder r;
            r.record->click();
            QCOMPARE(permissions.requested, QList<Permissions::Device>{Permissions::Device::Microphone});
        }
        // Delivered to nobody: a recorder reached by it would be used after its end.
        permissions.answer(Permissions::Status::Granted);
        QVERIFY(permissions.pending.isEmpty());
        QVERIFY(!qApp->findChild<VoiceRecorder*>());
    }

    // A grant carries on with the click that asked for it, without a second one. The rest depends
    // on the machine: with an input the take runs, without one the user reads that no microphone
    // was found.
    void grantedAnswerStarts()
    {
        ScriptedPermissions& permissions = ScriptedPermissions::install(Permissions::Status::Undetermined);
        Recorder r;
        r.record->click();
        permissions.answer(Permissions::Status::Granted);
        if (TestAudio::haveInput()) {
            QCOMPARE(r.status->text(), QStringLiteral("● 麦克风正在录音 · 0 秒"));
            QCOMPARE(r.record->text(), QStringLiteral("停止录音"));
        } else {
            QCOMPARE(r.status->text(), QStringLiteral("未找到麦克风。请连接输入设备后重试。"));
        }
    }

    void noMicrophone()
    {
        if (TestAudio::haveInput())
            QSKIP(TestAudio::devicesPresent());
        Recorder r;
        r.record->click();
        QCOMPARE(r.status->text(), QStringLiteral("未找到麦克风。请连接输入设备后重试。"));
        QCOMPARE(r.record->text(), QStringLiteral("开始录音"));
        QVERIFY(!r.send->isEnabled());
    }

    void takeIsSavedAndReplaced()
    {
        if (!TestAudio::haveInput())
            QSKIP(TestAudio::noDevices());
        // Kept alive until the test ends, so the recorder creates its file under this umask and
        // the 0600 check covers that case.
        const TestFiles::Umask wide;
        Recorder r;
        const auto recordFor = [&](int ms) {
            r.record->click();
            QCOMPARE(r.record->text(), QStringLiteral("停止录音"));
            QVERIFY(!r.send->isEnabled());
            const QString path = r.dialog.file.fileName();
            // Waits on file growth rather than on a clock. 32 bytes per millisecond is the rate of
            // 16 kHz mono Int16, so 200 ms means more than 44 + 6400 = 6444 bytes; after 10
            // seconds the check fails.
            QVERIFY(QTest::qWaitFor([&] { return QFileInfo(path).size() > 44 + 32 * ms; }, 10000));
            r.record->click();
        };
        recordFor(200);
        QCOMPARE(r.record->text(), QStringLiteral("重新录音"));
        QVERIFY(r.send->isEnabled());
        QVERIFY2(QRegularExpression(QStringLiteral("^麦克风已关闭 · \\d+\\.\\d 秒$")).match(r.status->text()).hasMatch(),
                 qPrintable(r.status->text()));
        const QString path = r.dialog.file.fileName();
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("voice.wav"));
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(r.dialog.directory->path()).absolutePath());
        QCOMPARE(TestFiles::modeOf(path), 0600);
        QFile take(path);
        QVERIFY(take.open(QIODevice::ReadOnly));
        const QJsonObject voice = VoiceInfo::fromRecording(take);
        QVERIFY(voice.value(QStringLiteral("durationMs")).toInt() >= 200);
        const qint64 firstSize = take.size();
        take.close();

        // A second take starts from an empty file in the same place and disables sending meanwhile.
        r.record->click();
        QVERIFY(!r.send->isEnabled());
        QCOMPARE(r.dialog.file.fileName(), path);
        // Checked right after the click, with no event loop run by the test in between, so the old
        // samples must be dropped when the take starts and not overwritten bit by bit.
        QVERIFY(QFileInfo(path).size() < firstSize);
        r.record->click();
        QCOMPARE(r.record->text(), QStringLiteral("重新录音"));

        r.dialog.reject();
        // Rejecting deletes the take itself, while the directory stays because the dialog still
        // holds it.
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(r.dialog.directory->path()));
    }

    // A take without a single sample has nothing to send.
    void emptyTakeIsNotSaved()
    {
        if (!TestAudio::haveInput())
            QSKIP(TestAudio::noDevices());
        Recorder r;
        // Start and stop are called directly, back to back, so that the take ends with the
        // header's 44 bytes and no samples.
        r.dialog.start();
        r.dialog.stop(true);
        QCOMPARE(QFileInfo(r.dialog.file.fileName()).size(), 44);
        QCOMPARE(r.status->text(), QStringLiteral("未保存有效录音。"));
        QVERIFY(!r.send->isEnabled());
        QCOMPARE(r.record->text(), QStringLiteral("重新录音"));
    }

    void directoryOutlivesTheDialogWhileShared()
    {
        std::shared_ptr<QTemporaryDir> kept;
        QString path;
        {
            Recorder r;
            // Copying the shared pointer makes a second owner; QTemporaryDir deletes the directory
            // when the last owner lets go.
            kept = r.dialog.directory;
            path = kept->path();
        }
        QVERIFY(QFileInfo(path).isDir());
        // The dialog is gone by now, so this drops the last reference.
        kept.reset();
        QVERIFY(!QFileInfo::exists(path));
    }
};

QTEST_MAIN(VoiceRecorderTest)
#include "tst_voicerecorder.moc"
