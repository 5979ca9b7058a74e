#pragma once

#include "tests/support/wav.h"

#include <QAudioDevice>
#include <QByteArray>
#include <QMediaDevices>
#include <QtEndian>

#include <cmath>

// The audio devices a test meets: the null sink and source of the PulseAudio daemon that
// `./zendra test` starts, or none at all (the "-noaudio" entries, or a run outside the script).
namespace TestAudio {

inline bool haveInput()
{
    return !QMediaDevices::defaultAudioInput().isNull();
}

inline bool haveOutput()
{
    return !QMediaDevices::defaultAudioOutput().isNull();
}

inline const char* noDevices()
{
    return "no audio device: PulseAudio is not reachable (./zendra test starts one)";
}

inline const char* devicesPresent()
{
    return "audio devices present: this case runs in the -noaudio entry";
}

// A 16-bit mono 16 kHz WAVE file of a 440 Hz tone.
inline QByteArray toneWav(int milliseconds)
{
    QList<qint16> frames(16 * milliseconds);
    for (qsizetype i = 0; i < frames.size(); ++i)
        frames[i] = qint16(8000 * std::sin(2 * M_PI * 440 * double(i) / 16000.0));
    return TestWav::pcm16(frames, 16000);
}

} // namespace TestAudio
