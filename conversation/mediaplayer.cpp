/*
 * Plays a local file in a dialog and blocks the caller until that dialog ends. playMedia does the
 * work for all three entry points: it builds the controls, wires them to a player living on the
 * stack, and runs its own event loop. The player's signals drive the labels, the button and the
 * position slider, while the controls call back into the player. Playback starts only from inside
 * the loop, and is stopped before the function returns, so the caller may then remove the file.
 */
#include "conversation/mediaplayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#include <cmath>

namespace {
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}
}

// The video flag adds the frame, the full-screen button and a larger window, and takes precedence
// over voice, which only chooses between two audio titles.
void playMedia(QWidget* parent, const QString& path, const std::function<void(QDialog&)>& decorate, bool video, bool voice)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(video ? QObject::tr("播放视频") : voice ? QObject::tr("播放语音") : QObject::tr("播放音频"));
    // A decorate callback may end the dialog before it was ever shown.
    bool finished = false;
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&finished] { finished = true; });
    if (decorate)
        decorate(dialog);

    auto* layout = new QVBoxLayout(&dialog);
    QLabel* frame = nullptr;
    if (video) {
        frame = new QLabel(&dialog);
        frame->setObjectName(QStringLiteral("mediaVideoFrame"));
        frame->setAlignment(Qt::AlignCenter);
        frame->setStyleSheet(QStringLiteral("background: black;"));
        frame->setMinimumSize(160, 90);
        // The label's size hint follows its pixmap. Ignoring the width keeps each new frame from
        // asking the dialog for that frame's width.
        frame->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        layout->addWidget(frame);
    }
    auto* status = new QLabel(video ? QObject::tr("正在读取视频…") : QObject::tr("正在读取语音…"), &dialog);
    status->setObjectName(QStringLiteral("voicePlayStatus"));
    status->setTextFormat(Qt::PlainText);
    layout->addWidget(status);

    auto* seek = new QSlider(Qt::Horizontal, &dialog);
    seek->setObjectName(QStringLiteral("mediaPosition"));
    // The slider counts ten-thousandths of the duration, so its range need not change with the
    // file's length.
    seek->setRange(0, 10000);
    seek->setAccessibleName(QObject::tr("播放进度"));
    // Stays off until the player reports that the source can be sought.
    seek->setEnabled(false);
    layout->addWidget(seek);

    auto* controls = new QHBoxLayout;
    auto* playPause = new QPushButton(dialog.style()->standardIcon(QStyle::SP_MediaPause), QObject::tr("暂停"), &dialog);
    playPause->setObjectName(QStringLiteral("voicePlayPause"));
    playPause->setFlat(true);
    playPause->setMinimumHeight(40);
    controls->addWidget(playPause);
    controls->addStretch();
    auto* volumeLabel = new QLabel(QObject::tr("音量"), &dialog);
    controls->addWidget(volumeLabel);
    auto* volume = new QSlider(Qt::Horizontal, &dialog);
    volume->setObjectName(QStringLiteral("mediaVolume"));
    volume->setRange(0, 100);
    volume->setAccessibleName(volumeLabel->text());
    volume->setMaximumWidth(120);
    controls->addWidget(volume);
    QPushButton* fullScreen = nullptr;
    if (video) {
        fullScreen = new QPushButton(QObject::tr("全屏"), &dialog);
        fullScreen->setObjectName(QStringLiteral("videoFullscreen"));
        controls->addWidget(fullScreen);
    }
    layout->addLayout(controls);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    layout->addWidget(buttons);
    if (video)
        dialog.resize(800, 560);

    // Children of the dialog so they can be found in it; declared after it, so gone before it.
    QAudioOutput audio(&dialog);
    QVideoSink sink(&dialog);
    QMediaPlayer player(&dialog);
    player.setAudioOutput(&audio);
    if (video)
        player.setVideoSink(&sink);
    // Set before the volume slider is connected further down, so showing the current volume does
    // not write a rounded value back.
    volume->setValue(int(std::lround(audio.volume() * 100)));

    QObject::connect(&player, &QMediaPlayer::seekableChanged, seek, &QSlider::setEnabled);
    QObject::connect(seek, &QSlider::valueChanged, &player, [&player](int value) {
        if (player.isSeekable())
            player.setPosition(qint64(value) * player.duration() / 10000);
    });
    QObject::connect(&player, &QMediaPlayer::positionChanged, seek, [&player, seek](qint64 position) {
        const qint64 duration = player.duration();
        // Leaves the handle alone while the user drags it, and avoids dividing by a duration that
        // is still unknown.
        if (seek->isSliderDown() || duration <= 0)
            return;
        // Without the blocker, setValue would emit valueChanged, and the handler above would seek
        // the player to the rounded position on each update.
        const QSignalBlocker quiet(seek);
        seek->setValue(int(position * 10000 / duration));
    });
    QObject::connect(&player, &QMediaPlayer::positionChanged, status, [&player, status](qint64 position) {
        status->setText(QObject::tr("已播放 %1 / %2 秒").arg(seconds(position), seconds(player.duration())));
    });
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, status, [status](QMediaPlayer::MediaStatus media) {
        if (media == QMediaPlayer::EndOfMedia)
            status->setText(QObject::tr("播放完毕"));
    });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, status, [status, playPause](QMediaPlayer::Error, const QString& text) {
        status->setText(QObject::tr("此设备无法播放该文件。可返回聊天另存原件，再使用其他播放器打开。%1").arg(text));
        // Nothing turns the button on again: after an error the dialog can only be closed.
        playPause->setEnabled(false);
    });
    // The button follows the state the player reports, not the click, so it is also right when
    // playback ends by itself.
    QObject::connect(&player, &QMediaPlayer::playbackStateChanged, playPause, [playPause](QMediaPlayer::PlaybackState state) {
        const bool playing = state == QMediaPlayer::PlayingState;
        playPause->setIcon(playPause->style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
        playPause->setText(playing ? QObject::tr("暂停") : QObject::tr("播放"));
    });
    QObject::connect(playPause, &QPushButton::clicked, &player, [&player] {
        if (player.playbackState() == QMediaPlayer::PlayingState)
            player.pause();
        else
            player.play();
    });
    QObject::connect(volume, &QSlider::valueChanged, &audio, [&audio](int value) { audio.setVolume(float(value) / 100.0f); });
    if (fullScreen)
        QObject::connect(fullScreen, &QPushButton::clicked, &dialog, [&dialog, fullScreen] {
            if (dialog.isFullScreen()) {
                dialog.showNormal();
                fullScreen->setText(QObject::tr("全屏"));
            } else {
                dialog.showFullScreen();
                fullScreen->setText(QObject::tr("退出全屏"));
            }
        });
    if (frame)
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, frame, [frame](const QVideoFrame& videoFrame) {
            // Frames that are invalid or cannot be converted are skipped, which leaves the last
            // good picture standing.
            if (!videoFrame.isValid())
                return;
            const QImage image = videoFrame.toImage();
            if (image.isNull())
                return;
            frame->setPixmap(QPixmap::fromImage(image.scaled(frame->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A loop of its own instead of exec, so the dialog can be left unshown when decorate has
    // already ended it. finished then guards the loop, because a quit sent before the loop starts
    // would have no effect.
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);

    // Without an output GStreamer plays into nothing, so an audio file would seem to play.
    if (!video && (QMediaDevices::audioOutputs().isEmpty() || QMediaDevices::defaultAudioOutput().isNull())) {
        status->setText(QObject::tr("没有可用的音频输出设备。"));
        playPause->setEnabled(false);
    } else {
        // Deferred until the loop below runs, so the dialog is shown before loading starts. With
        // the dialog as context, the call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, &dialog, [&player, path] {
            player.setSource(QUrl::fromLocalFile(path));
            player.play();
        });
    }

    if (!finished) {
        // Set before show, since changing the modality of a visible window has no effect until it
        // is shown again. With a parent only that window is blocked.
        dialog.setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
        dialog.show();
        loop.exec();
    }
    player.stop();
}

void playVoice(QWidget* parent, const QString& path, std::function<void(QDialog&)> decorate)
{
    // The two flags are video and voice, in that order.
    playMedia(parent, path, decorate, false, true);
}

void playAudioFile(QWidget* parent, const QString& path, std::function<void(QDialog&)> decorate)
{
    playMedia(parent, path, decorate, false, false);
}

void playVideo(QWidget* parent, const QString& path, std::function<void(QDialog&)> decorate)
{
    playMedia(parent, path, decorate, true, true);
}
