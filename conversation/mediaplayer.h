#pragma once

#include <QString>

#include <functional>

class QDialog;
class QWidget;

// Plays one local audio or video file in a dialog of its own and returns once it is closed.
// `decorate` (may be empty) gets the dialog right after its title is set, before its content.
void playMedia(QWidget* parent, const QString& path, const std::function<void(QDialog&)>& decorate, bool video, bool voice);
void playVoice(QWidget* parent, const QString& path, std::function<void(QDialog&)> decorate);
void playAudioFile(QWidget* parent, const QString& path, std::function<void(QDialog&)> decorate);
void playVideo(QWidget* parent, const QString& path, std::function<void(QDialog&)> decorate);
