#pragma once

#include <QString>

class ChatClient;
class QJsonObject;
class QTextBrowser;

// The lines that show a message's attachment inside its bubble. Every link is "#media<index>",
// so one click opens the file or starts and pauses the voice.
namespace AttachmentRow {

// A file, picture or video: its thumbnail, name, size and relay note, and a play link for a video.
// A voice message: sign, waveform, duration and action as one link, then the unheard mark for
// another person's message that this account has not played. `playingBlob` is the voice attachment
// playing now, or empty; the voice row of `failure.blob` ends with why it did not play. Pictures
// are registered in the view's document once.
struct Failure {
    QString blob;
    QString text; // from the media backend: plain text
};
QString html(QTextBrowser& view, const QJsonObject& attachment, const QString& index, bool own,
             const ChatClient* client, const QString& playingBlob, const Failure& failure = {});

} // namespace AttachmentRow
