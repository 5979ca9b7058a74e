#pragma once

#include <QJsonObject>
#include <QString>

// What an attached file is, and whether it may be stored on the server or must go device to
// device over the live relay.
class AttachmentPolicy {
public:
    AttachmentPolicy() = delete;

    // "image", "gif", "video", "thumbnail" or "avatar", case-sensitive.
    static bool isVisualKind(const QString& kind);
    // A manifest or display copy that looks like a picture or video by kind, thumbnail, MIME
    // type or name.
    static bool isVisual(const QJsonObject& attachment);
    // Visual, marked "relayOnly", or above 5,000,000 bytes: never a server blob.
    static bool mustRelay(const QJsonObject& manifest);

    // "gif", "image", "video" or empty.
    static QString kindForMime(QString mime);
    static QString kindForName(const QString& name);
    // From a file's first bytes; the platform MIME database only when no built-in signature fits.
    static QString kindForBytes(const QByteArray& head);
    // Content first (the first 64 KiB and a TGA footer), then `name`, then `path`; a `hint` of
    // "voice" or a visual kind only when neither says anything, else "file".
    static QString kindForFile(const QString& path, const QString& name, const QString& hint);
};
