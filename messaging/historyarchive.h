#pragma once

#include <QJsonObject>
#include <QString>

// The exported history file: a text history sealed under a key made for that one export. It
// stands alone, so whoever holds the file and its key can read it on any device, signed in or not.
// The key's text form is 43 characters of URL-safe Base64; only that canonical form is accepted.
class HistoryArchive {
public:
    HistoryArchive() = delete;

    // A fresh key in its text form; empty when libsodium cannot be initialised.
    static QString generateKey();

    // Writes `document` with its format tag set (on this copy only) to `path` under `key`,
    // replacing the file in one step. False with a message in `error`, which success leaves alone.
    static bool save(const QString& path, const QString& key, QJsonObject document, QString& error);

    // True with the document; false with `document` empty and a message in `error`.
    static bool read(const QString& path, const QString& key, QJsonObject& document, QString& error);
};
