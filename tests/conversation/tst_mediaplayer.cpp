/*
 * Opens the playback dialogs through playMedia, playVoice and playAudioFile and checks their
 * widgets, status texts, seek bar and ways of closing. The calls return once the dialog has ended,
 * so a test acts from inside: decorateWith notes the bare dialog in a Seen, then runs the test's
 * action from a zero timer when the event loop turns. Actions copy what they find into locals of
 * the test and end the dialog, and the checks on those locals follow the call. Expectations about
 * sound depend on TestAudio::haveOutput().
 */
#include "conversation/mediaplayer.h"
#include "tests/support/audio.h"
#include "tests/support/files.h"

#include <QMediaPlayer>
#include <QtTest>
#include <QtWidgets>

namespace {

// Filled by reference from the lambdas of decorateWith, so a Seen has to be declared before the
// play call and outlive the dialog.
struct Seen {
    // Turns null when the dialog is destroyed, so a null after the call shows it was deleted and
    // not merely hidden.
    QPointer<QDialog> dialog;
    int decorated = 0;
    bool emptyWhenDecorated = false;
    QString titleWhenDecorated;
    // Holds the changes seen after the zero timer has connected to the player; an earlier change
    // is not in the list.
    QList<QMediaPlayer::PlaybackState> states;
};

// Searches the dialog's children at any depth and gives null if there is no player yet, as is the
// case while decorate runs.
QMediaPlayer* playerOf(QDialog& dialog)
{
    return dialog.findChild<QMediaPlayer*>();
}

// Gives null when either the object name or the type does not match. shape() uses that null as its
// answer for widgets that belong to video alone; other callers dereference the result directly.
template<class T>
T* part(QDialog& dialog, const char* name)
{
    return dialog.findChild<T*>(QLatin1String(name));
}

// A decorate callback that records what it saw and then runs `act` once the dialog shows.
std::function<void(QDialog&)> decorateWith(Seen& seen, std::function<void(QDialog&)> act)
{
    // `act` is captured by value because the timer runs it after this function has returned;
    // `seen` stays a reference into the test.
    return [&seen, act](QDialog& dialog) {
        ++seen.decorated;
        seen.dialog = &dialog;
        // The child search is recursive, so true means that nothing had been built into the dialog
        // when decorate was called.
        seen.emptyWhenDecorated = dialog.findChildren<QWidget*>().isEmpty() && !dialog.layout();
        seen.titleWhenDecorated = dialog.windowTitle();
        // The player does not exist during decorate, so the connection waits for the first turn of
        // the event loop. With the dialog as context the timer is dropped if the dialog dies
        // first.
        QTimer::singleShot(0, &dialog, [&dialog, &seen, act] {
            if (QMediaPlayer* player = playerOf(dialog))
                QObject::connect(player, &QMediaPlayer::playbackStateChanged, &dialog,
                                 [&seen](QMediaPlayer::PlaybackState state) { seen.states.append(state); });
            // Runs after the connection above, so state changes that the action causes are
            // recorded too.
            act(dialog);
        });
    };
}

QString statusOf(QDialog& dialog)
{
    // Reads the label anew on each call, which lets the polling timers below notice a later text.
    return part<QLabel>(dialog, "voicePlayStatus")->text();
}

} // namespace

class MediaPlayerTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again for each data row, so the tone file
    // is written afresh each time.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_wav = m_dir.filePath(QStringLiteral("tone.wav"));
        QVERIFY(TestFiles::writeFile(m_wav, TestAudio::toneWav(300)));
    }

    void shape_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("voice");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("reading");
        QTest::newRow("voice") << false << true << QStringLiteral("播放语音") << QStringLiteral("正在读取语音…");
        QTest::newRow("audio") << false << false << QStringLiteral("播放音频") << QStringLiteral("正在读取语音…");
        // `voice` is true here as well, yet the video title is expected: `video` takes precedence.
        // With video false, `voice` picks the title and leaves the reading text the same.
        QTest::newRow("video") << true << true << QStringLiteral("播放视频") << QStringLiteral("正在读取视频…");
    }
    void shape()
    {
        QFETCH(bool, video);
        QFETCH(bool, voice);
        QFETCH(QString, title);
        QFETCH(QString, reading);
        Seen seen;
        QString status;
        QWidget parent;
        parent.show();
        playMedia(&parent, m_wav, decorateWith(seen, [&](QDialog& dialog) {
                      // Taken first in the action, while the text shown on opening is still there;
                      // it is compared after the call.
                      status = statusOf(dialog);
                      QCOMPARE(dialog.windowTitle(), title);
                      QCOMPARE(dialog.windowModality(), Qt::WindowModal);
                      // The pointer becomes a bool, so this asks whether the widget exists and
                      // expects it for the video row alone.
                      QCOMPARE(bool(part<QLabel>(dialog, "mediaVideoFrame")), video);
                      QCOMPARE(bool(part<QPushButton>(dialog, "videoFullscreen")), video);
                      QCOMPARE(part<QSlider>(dialog, "mediaPosition")->maximum(), 10000);
                      QCOMPARE(part<QSlider>(dialog, "mediaVolume")->value(), 100);
                      QCOMPARE(part<QPushButton>(dialog, "voicePlayPause")->text(), QStringLiteral("暂停"));
                      if (video)
                          QCOMPARE(dialog.size(), QSize(800, 560));
                      dialog.reject();
                  }),
                  video, voice);
        QCOMPARE(seen.decorated, 1);
        QVERIFY(seen.emptyWhenDecorated);
        QCOMPARE(seen.titleWhenDecorated, title);
        // Without an output device the voice and audio dialogs say so at once, while video still
        // goes on to read the file.
        if (!TestAudio::haveOutput() && !video)
            QCOMPARE(status, QStringLiteral("没有可用的音频输出设备。"));
        else
            QCOMPARE(status, reading);
        QVERIFY(!seen.dialog);
    }

    void noOutputDevice_data()
    {
        QTest::addColumn<bool>("video");
        QTest::newRow("voice") << false;
        QTest::newRow("video") << true;
    }
    void noOutputDevice()
    {
        // The reverse of the skips further down: these rows need a machine without audio output.
        if (TestAudio::haveOutput())
            QSKIP(TestAudio::devicesPresent());
        QFETCH(bool, video);
        Seen seen;
        QString status;
        bool buttonEnabled = false;
        QUrl source;
        playMedia(nullptr, m_wav, decorateWith(seen, [&](QDialog& dialog) {
                      // Waits 50 ms more after the zero timer, so that work queued while opening
                      // can run before the state is sampled.
                      QTimer::singleShot(50, &dialog, [&] {
                          status = statusOf(dialog);
                          buttonEnabled = part<QPushButton>(dialog, "voicePlayPause")->isEnabled();
                          source = playerOf(dialog)->source();
                          dialog.reject();
                      });
                  }),
                  video, true);
        // Video is loaded even without sound. Voice is not: its source stays empty and its play
        // button is disabled.
        if (video) {
            QCOMPARE(source, QUrl::fromLocalFile(m_wav));
            QVERIFY(status != QStringLiteral("没有可用的音频输出设备。"));
        } else {
            QCOMPARE(status, QStringLiteral("没有可用的音频输出设备。"));
            QVERIFY(!buttonEnabled);
            QVERIFY(source.isEmpty());
        }
    }

    void playsToTheEnd()
    {
        if (!TestAudio::haveOutput())
            QSKIP(TestAudio::noDevices());
        Seen seen;
        bool ended = false;
        playVoice(nullptr, m_wav, decorateWith(seen, [&](QDialog& dialog) {
                      // Polls the status text every 10 ms. As a child of the dialog the timer ends
                      // with it.
                      auto* timer = new QTimer(&dialog);
                      QObject::connect(timer, &QTimer::timeout, &dialog, [&] {
                          if (statusOf(dialog) == QStringLiteral("播放完毕")) {
                              ended = true;
                              dialog.reject();
                          }
                      });
                      timer->start(10);
                      // Closes the dialog after ten seconds in case the end text never comes;
                      // `ended` is then still false and the test fails instead of hanging.
                      QTimer::singleShot(10000, &dialog, &QDialog::reject);
                  }));
        QVERIFY(ended);
        QVERIFY(seen.states.contains(QMediaPlayer::PlayingState));
    }

    void undecodableFile()
    {
        if (!TestAudio::haveOutput())
            QSKIP(TestAudio::noDevices());
        const QString noise = m_dir.filePath(QStringLiteral("noise.wav"));
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same noise on each run. 65536 bytes / 4 = 16384 words, which
        // overwrites the whole uninitialized array.
        QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        QVERIFY(TestFiles::writeFile(noise, bytes));
        Seen seen;
        QString status;
        bool buttonEnabled = true;
        const QString sentence = QStringLiteral("此设备无法播放该文件。可返回聊天另存原件，再使用其他播放器打开。");
        playAudioFile(nullptr, noise, decorateWith(seen, [&](QDialog& dialog) {
                          auto* timer = new QTimer(&dialog);
                          QObject::connect(timer, &QTimer::timeout, &dialog, [&] {
                              if (statusOf(dialog).startsWith(sentence)) {
                                  status = statusOf(dialog);
                                  buttonEnabled = part<QPushButton>(dialog, "voicePlayPause")->isEnabled();
                                  dialog.reject();
                              }
                          });
                          timer->start(10);
                          QTimer::singleShot(10000, &dialog, &QDialog::reject);
                      }));
        // The status must go on after the fixed sentence. If the ten second limit closed the
        // dialog instead, `status` is empty and fails here too.
        QVERIFY2(status.size() > sentence.size(), qPrintable(status));
        QVERIFY(!buttonEnabled);
    }

    // While the user holds the seek bar it stays where the user put it.
    void heldSeekBarIsLeftAlone()
    {
        if (!TestAudio::haveOutput())
            QSKIP(TestAudio::noDevices());
        const QString longer = m_dir.filePath(QStringLiteral("long.wav"));
        // Uses 4000 where init() uses 300, because playback has to move on by more than 300 ms
        // while the bar is held.
        QVERIFY(TestFiles::writeFile(longer, TestAudio::toneWav(4000)));
        Seen seen;
        bool moved = false, stayed = false, movedAgain = false;
        playVoice(nullptr, longer, decorateWith(seen, [&](QDialog& dialog) {
                      auto* seek = part<QSlider>(dialog, "mediaPosition");
                      QMediaPlayer* player = playerOf(dialog);
                      // Waits until playback itself has moved the bar; before that, a bar standing
                      // still would prove nothing.
                      moved = QTest::qWaitFor([&] { return seek->isEnabled() && seek->value() > 0; }, 5000);
                      seek->setSliderDown(true);
                      {
                          // Blocks valueChanged, so setting the bar changes its position without
                          // telling listeners to seek.
                          const QSignalBlocker quiet(seek);
                          seek->setValue(1);
                      }
                      const qint64 at = player->position();
                      (void)QTest::qWaitFor([&] { return player->position() > at + 300; }, 3000);
                      // Both halves matter: the bar is still at 1 although the player has moved
                      // on. If `at` is 500, the position has to pass 800.
                      stayed = seek->value() == 1 && player->position() > at + 300;
                      seek->setSliderDown(false);
                      movedAgain = QTest::qWaitFor([&] { return seek->value() > 1; }, 3000);
                      dialog.reject();
                  }));
        QVERIFY(moved);
        QVERIFY(stayed);
        QVERIFY(movedAgain);
    }

    void endings_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close button") << QStringLiteral("close");
        QTest::newRow("escape") << QStringLiteral("escape");
        QTest::newRow("window button") << QStringLiteral("window");
    }
    void endings()
    {
        QFETCH(QString, how);
        Seen seen;
        QWidget parent;
        parent.show();
        playVoice(&parent, m_wav, decorateWith(seen, [&](QDialog& dialog) {
                      // Playback must have begun before the dialog is ended, or there would be no
                      // change to StoppedState to record.
                      if (TestAudio::haveOutput())
                          (void)QTest::qWaitFor([&] { return playerOf(dialog)->playbackState() == QMediaPlayer::PlayingState; }, 5000);
                      if (how == QLatin1String("close"))
                          dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
                      else if (how == QLatin1String("escape"))
                          QTest::keyClick(&dialog, Qt::Key_Escape);
                      else
                          dialog.close();
                  }));
        QVERIFY(!seen.dialog);
        if (TestAudio::haveOutput()) {
            QVERIFY(seen.states.contains(QMediaPlayer::PlayingState));
            // The state list outlives the dialog, so its last entry shows that closing stopped
            // playback.
            QCOMPARE(seen.states.last(), QMediaPlayer::StoppedState);
        }
    }

    // A caller whose message vanished at once ends the dialog inside decorate; that must return.
    void decorateThatEndsTheDialog()
    {
        int calls = 0;
        // A plain callback instead of decorateWith, whose action would run only after decorate had
        // returned.
        playVoice(nullptr, m_wav, [&calls](QDialog& dialog) {
            ++calls;
            dialog.reject();
        });
        QCOMPARE(calls, 1);
    }

    // Without a decorate the dialog still opens as a voice player, and closing it ends the call.
    void emptyDecorate()
    {
        QString title;
        bool seek = false;
        // There is no callback to act from here, so a timer looks through the top-level windows
        // every 5 ms until a visible dialog turns up.
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
                    // Stopped before the reject, so that no further tick handles the dialog again
                    // while it closes.
                    watch.stop();
                    title = dialog->windowTitle();
                    seek = dialog->findChild<QSlider*>(QStringLiteral("mediaPosition")) != nullptr;
                    dialog->reject();
                    return;
                }
        });
        watch.start();
        playVoice(nullptr, m_wav, {});
        QCOMPARE(title, QStringLiteral("播放语音"));
        QVERIFY(seek);
    }

private:
    // Shared by the test functions and removed together with the test object.
    QTemporaryDir m_dir;
    QString m_wav;
};

QTEST_MAIN(MediaPlayerTest)
#include "tst_mediaplayer.moc"
