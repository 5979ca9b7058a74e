#pragma once

#include <QByteArray>
#include <QJsonObject>

// The attachment manifest: what a sealed message says about one attached file, and the cipher of
// the file's chunks.
class Attachments {
public:
    Attachments() = delete;

    // "chunkBytes" as an integer, 32768 when absent or not an integer; no range check.
    static qint64 chunkBytes(const QJsonObject& manifest);

    // How many chunks a file of `size` bytes has at `chunkSize` bytes each; at least one, so an
    // empty file still has its one (empty) chunk.
    static qint64 chunks(qint64 size, qint64 chunkSize);

    // Whether a manifest from a peer or the store may be acted on: ids, digest, key, chunk size,
    // size, a bare file name, a known kind and bounded texts.
    static bool valid(const QJsonObject& manifest);

    // The manifest as display code may see it: the known descriptive members, never the key.
    static QJsonObject display(QJsonObject manifest);

    // Encrypts or decrypts chunk `index` of the manifest's file. Nonce and associated data bind
    // the chunk to its blob, index, file size and chunk count, so a chunk moved elsewhere fails.
    // Empty with `ok` false on any failure; test `ok`, since an empty file's chunk is empty.
    static QByteArray crypt(bool encrypt, const QJsonObject& manifest, int index, const QByteArray& data, bool& ok);
};
