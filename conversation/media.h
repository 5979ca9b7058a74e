#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class ChatClient;
class QDialog;
class QJsonObject;
class QTemporaryDir;
class QTextBrowser;
class QToolButton;
class QUrl;
class QMimeData;
class QWidget;

// Attachments of a chat window. `target` names the conversation to send to, at use time.
namespace Media {
void installMenu(QToolButton& button, ChatClient& client, bool group, std::function<QString()> target);
void installDrops(QWidget& root, ChatClient& client, bool group, std::function<QString()> target);
// Marks a drag's data as coming out of `window`: dropped back onto that window it sends nothing.
void markDragOrigin(QMimeData& data, QWidget& window);

// The one rule for any attachment name that reaches the disk or the screen: a last path
// component without separators, control or format characters, leading dot or device name.
QString safeName(QString name);
// A file dropped or pasted onto a chat window; refusals are silent. The blob id, or empty.
QString sendDroppedFile(QWidget* parent, ChatClient& client, bool group, const QString& target, const QString& path);

// Picks a file in a dialog over `parent` and sends it; `media` narrows it to pictures and videos.
void sendFile(QWidget* parent, ChatClient& client, bool group, const QString& target, bool media);
QString sendLocalFile(QWidget* parent, ChatClient& client, bool group, const QString& target, const QString& path,
                      bool media);
// The JPEG that travels with a picture: at most 8192 bytes, or empty.
QByteArray thumbnail(const QString& path);

// Shows a downloaded attachment by its exact kind: "file" as pages of hexadecimal, "video" and
// "voice" in the player, anything else as a zoomable picture. `decorate` gets each window first.
void previewOriginal(QWidget* parent, const QString& path, const QJsonObject& attachment,
                     std::function<void(QDialog&)> decorate);

// The manifest's preview picture registered once in the transcript's document; its tag, or empty.
QString thumbnailHtml(QTextBrowser& browser, const QJsonObject& attachment);
// Downloads a message's attachment to `target` under a modal progress dialog; true only when the
// engine verified it and a regular file stands there.
bool downloadForPreview(QWidget* parent, ChatClient& client, bool group, const QJsonObject& message,
                        const QString& target);
// A verified copy inside `folder` for dragging out; an empty URL leaves no file behind.
QUrl verifiedDragFile(QWidget* parent, ChatClient& client, bool group, const QJsonObject& message,
                      QTemporaryDir& folder);
// Saves the attachment where the user picks, or opens it in the viewer that suits it.
void openAttachment(QWidget* parent, ChatClient& client, bool group, const QJsonObject& message, bool save);
// Removes the opened-file folders of this profile that a run no longer alive left behind (a
// crash or a kill skips the removal at quit); run once at start.
void sweepOpened(const ChatClient& client);
}
