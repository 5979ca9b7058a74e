#pragma once

#include <QAudioFormat>
#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

class QAudioSource;
class QLabel;
class QPushButton;

// The pieces of a take that need no microphone.
namespace VoiceTake {
// The canonical 44-byte WAVE header for a file of `fileSize` bytes whose samples follow it.
QByteArray header(const QAudioFormat& format, qint64 fileSize);
// 1 to 192000 Hz, 1 to 8 channels and a sample format the header can name.
bool usable(const QAudioFormat& format);

constexpr qint64 LongestTakeUs = 300'000'000;
struct Tick {
    qint64 seconds = 0;
    bool stop = false;
};
Tick tick(qint64 processedUs);
}

// Records one voice message from the default input into voice.wav of a private folder, which
// the caller may keep alive beyond the dialog by sharing `directory`. Accepting is possible only
// once a take was saved; rejecting deletes the take.
class VoiceRecorder : public QDialog {
    Q_OBJECT
public:
    explicit VoiceRecorder(QWidget* parent);
    ~VoiceRecorder() override;

    void start();
    // `keep`: write the header and offer the take for sending.
    void stop(bool keep);
    void fail(const QString& message);

    std::shared_ptr<QTemporaryDir> directory = std::make_shared<QTemporaryDir>();
    QFile file;

private:
    void toggle();
    void tick();
    void discard();

    QTimer m_timer;
    std::unique_ptr<QAudioSource> m_source;
    QLabel* m_status = nullptr;
    QPushButton* m_record = nullptr;
    QPushButton* m_send = nullptr;
};
