#pragma once

#include <QJsonObject>

// The attachment manifest: what a sealed message says about one attached file.
class Attachments {
public:
    Attachments() = delete;

    // "chunkBytes" as an integer, 32768 when absent or not an integer; no range check.
    static qint64 chunkBytes(const QJsonObject& manifest);

    // Whether a manifest from a peer or the store may be acted on: ids, digest, key, chunk size,
    // size, a bare file name, a known kind and bounded texts.
    static bool valid(const QJsonObject& manifest);

    // The manifest as display code may see it: the known descriptive members, never the key.
    static QJsonObject display(QJsonObject manifest);
};
