/*
 * Records the default microphone into a WAV file and lets the user send or repeat the take. A take
 * begins with 44 placeholder bytes, the audio source writes its samples after them, and stop()
 * goes back to fill in the real header once the size is known. A non-null m_source means that
 * recording is running, and toggle, tick and stop all branch on it. Errors go through fail(),
 * which ends the take before showing its message, and sending is enabled only after a header was
 * written successfully.
 */
#include "conversation/voicerecorder.h"

#include "core/privatefolder.h"
#include "platform/permissions.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMediaDevices>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtEndian>

namespace VoiceTake {
namespace {
// Zero marks a sample format that the header cannot describe; usable() rejects such formats before
// recording begins.
int bytesPerSample(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return 1;
    case QAudioFormat::Int16:
        return 2;
    case QAudioFormat::Int32:
    case QAudioFormat::Float:
        return 4;
    default:
        return 0;
    }
}

// WAV numbers are little-endian whatever the byte order of the host.
void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void put16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}
}

// Expects a usable format and a fileSize that includes these 44 bytes. One second of 16000 Hz mono
// Int16 makes a 32044-byte file: the RIFF size is 32036, the data size 32000, the byte rate 32000
// and the block size 2.
QByteArray header(const QAudioFormat& format, qint64 fileSize)
{
    const quint32 bytes = quint32(bytesPerSample(format.sampleFormat()));
    const quint32 channels = quint32(format.channelCount());
    const quint32 rate = quint32(format.sampleRate());
    QByteArray out;
    out.reserve(44);
    out += "RIFF";
    put32(out, quint32(fileSize - 8));
    out += "WAVEfmt ";
    put32(out, 16);
    // The WAV format tag is 3 for floating-point samples and 1 for integer PCM.
    put16(out, format.sampleFormat() == QAudioFormat::Float ? 3 : 1);
    put16(out, quint16(channels));
    put32(out, rate);
    put32(out, rate * bytes * channels);
    put16(out, quint16(channels * bytes));
    put16(out, quint16(8 * bytes));
    out += "data";
    put32(out, quint32(fileSize - 44));
    return out;
}

// The limits also keep the header's fields in range: at most 192000 * 4 * 8 = 6144000 bytes per
// second.
bool usable(const QAudioFormat& format)
{
    return format.sampleRate() >= 1 && format.sampleRate() <= 192000 && format.channelCount() >= 1
        && format.channelCount() <= 8 && bytesPerSample(format.sampleFormat()) > 0;
}

// Seconds are rounded down, so 1999999 microseconds show as 1, while the stop test uses the exact
// value.
Tick tick(qint64 processedUs)
{
    return {processedUs / 1000000, processedUs >= LongestTakeUs};
}
}

namespace {
constexpr qint64 HeaderBytes = 44;
// One below the largest qint32, so stop() can pass the size to durationForBytes without overflow.
constexpr qint64 LargestData = 2147483646;
}

VoiceRecorder::VoiceRecorder(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("语音消息"));
    auto* layout = new QVBoxLayout(this);
    m_status = new QLabel(tr("麦克风未启用"), this);
    m_status->setObjectName(QStringLiteral("recordingStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_record = buttons->addButton(tr("开始录音"), QDialogButtonBox::ActionRole);
    m_record->setObjectName(QStringLiteral("recordVoice"));
    m_send = buttons->addButton(tr("发送录音"), QDialogButtonBox::ActionRole);
    m_send->setObjectName(QStringLiteral("sendRecording"));
    m_send->setEnabled(false);
    layout->addWidget(buttons);

    m_timer.setInterval(150);
    connect(&m_timer, &QTimer::timeout, this, &VoiceRecorder::tick);
    connect(m_record, &QPushButton::clicked, this, &VoiceRecorder::toggle);
    // Every rejection removes the recording, while accepting leaves the file in place.
    connect(this, &QDialog::rejected, this, &VoiceRecorder::discard);
    connect(m_send, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

VoiceRecorder::~VoiceRecorder()
{
    // The source writes into the file member, so it is shut down before the members are destroyed.
    stop(false);
}

void VoiceRecorder::toggle()
{
    if (m_source) {
        stop(true);
        return;
    }
    switch (Permissions::status(Permissions::Device::Microphone)) {
    case Permissions::Status::Granted:
        start();
        return;
    case Permissions::Status::Denied:
        fail(tr("麦克风权限未授予。请在系统设置中允许后重试。"));
        return;
    case Permissions::Status::Undetermined:
        break;
    }
    // Keeps a second click from sending another request while this one awaits its answer.
    m_record->setEnabled(false);
    Permissions::request(Permissions::Device::Microphone, this, [this](Permissions::Status answer) {
        m_record->setEnabled(true);
        // The dialog may have been closed meanwhile, and the microphone must not start behind a
        // hidden window.
        if (!isVisible())
            return;
        if (answer == Permissions::Status::Granted)
            start();
        else
            fail(tr("麦克风权限未授予。可在系统设置中允许后重试。"));
    });
}

void VoiceRecorder::start()
{
    // The previous take is about to be overwritten and can no longer be sent.
    m_send->setEnabled(false);
    // GStreamer records silence from a missing device without an error, so ask the device list.
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        fail(tr("未找到麦克风。请连接输入设备后重试。"));
        return;
    }
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setChannelCount(1);
    format.setSampleRate(16000);
    if (!device.isFormatSupported(format))
        format = device.preferredFormat();
    if (!VoiceTake::usable(format)) {
        fail(tr("此麦克风的采样格式暂不支持。"));
        return;
    }
    if (!directory || !directory->isValid()) {
        fail(tr("无法创建临时录音目录。"));
        return;
    }
    file.close();
    file.setFileName(directory->filePath(QStringLiteral("voice.wav")));
    // Reserves the header's space, so the samples start at byte 44 and nothing has to be moved
    // later.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, PrivateFolder::kOwnerFile) || file.write(QByteArray(HeaderBytes, '\0')) != HeaderBytes) {
        fail(tr("无法写入录音文件。"));
        return;
    }

    m_source = std::make_unique<QAudioSource>(device, format);
    connect(m_source.get(), &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        if (state != QAudio::StoppedState || !m_source || m_source->error() == QAudio::NoError)
            return;
        // Deferred because fail() destroys the source that is still emitting this signal. It also
        // lets start() finish first, so its recording text cannot replace the error. The source is
        // checked again since a stop may have come in between.
        QTimer::singleShot(0, this, [this] {
            if (m_source)
                fail(tr("录音中断。请检查麦克风与磁盘空间后重试。"));
        });
    });
    m_source->start(&file);
    m_status->setText(tr("● 麦克风正在录音 · %1 秒").arg(0));
    m_record->setText(tr("停止录音"));
    m_timer.start();
}

void VoiceRecorder::tick()
{
    if (!m_source)
        return;
    const VoiceTake::Tick now = VoiceTake::tick(m_source->processedUSecs());
    m_status->setText(tr("● 麦克风正在录音 · %1 秒").arg(now.seconds));
    if (now.stop)
        stop(true);
}

void VoiceRecorder::stop(bool keep)
{
    m_timer.stop();
    if (!m_source) {
        file.close();
        return;
    }
    // Copied now, as the header and the duration need it after the source is gone.
    const QAudioFormat format = m_source->format();
    // Disconnected first, so this deliberate stop cannot reach the handler for interrupted
    // recordings.
    disconnect(m_source.get(), nullptr, this, nullptr);
    m_source->stop();
    m_source.reset();

    const qint64 size = file.size();
    const qint64 data = size - HeaderBytes;
    bool saved = false;
    // A take without a single sample byte is not kept. Seeking to 0 makes the header overwrite the
    // placeholder.
    if (keep && data >= 1 && data <= LargestData && file.seek(0)) {
        const QByteArray head = VoiceTake::header(format, size);
        // The flush brings out write errors that buffering would otherwise hide until after the
        // check.
        saved = file.write(head) == head.size() && file.flush() && file.error() == QFileDevice::NoError;
    }
    file.close();

    m_record->setText(tr("重新录音"));
    m_send->setEnabled(saved);
    if (saved) {
        const double seconds = double(format.durationForBytes(qint32(data))) / 1e6;
        m_status->setText(tr("麦克风已关闭 · %1 秒").arg(seconds, 0, 'f', 1));
    } else {
        m_status->setText(tr("未保存有效录音。"));
    }
}

void VoiceRecorder::fail(const QString& message)
{
    // Comes first because stop() may set its own status text, which the message then replaces.
    // Without a running source stop() leaves the send button alone, hence the explicit disabling.
    stop(false);
    m_send->setEnabled(false);
    m_status->setText(message);
}

void VoiceRecorder::discard()
{
    stop(false);
    // The name is empty until a take has got as far as opening its file.
    if (!file.fileName().isEmpty())
        file.remove();
}
