#pragma once

#include <QFile>
#include <QJsonObject>

// Duration and waveform of a voice recording: a canonical 44-byte-header WAVE file as the voice
// recorder writes it.
class VoiceInfo {
public:
    VoiceInfo() = delete;

    // {"durationMs", "waveform": 32 peaks 0..255}, or {} for a recording that is not canonical,
    // holds no frame or runs past 301 seconds. Reads at most 32 windows of 1024 frames.
    static QJsonObject fromRecording(QFile& file);
};
