#pragma once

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

// A 16-bit mono 16 kHz WAVE file of a 440 Hz tone, written field by field.
inline QByteArray toneWav(int milliseconds)
{
    const quint32 frames = quint32(16 * milliseconds);
    QByteArray out;
    const auto put = [&out](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xff));
    };
    out += "RIFF";
    put(36 + 2 * frames, 4);
    out += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(16000, 4);
    put(32000, 4);
    put(2, 2);
    put(16, 2);
    out += "data";
    put(2 * frames, 4);
    for (quint32 i = 0; i < frames; ++i)
        put(quint16(qint16(8000 * std::sin(2 * M_PI * 440 * i / 16000.0))), 2);
    return out;
}

} // namespace TestAudio
