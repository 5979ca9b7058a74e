/*
 * Reduces a directory tree to one SHA-256 text and compares it with an expected one. treeDigest
 * collects a path, type and content hash per entry, sorts them so that listing order has no
 * effect, and hashes the sequence. An entry it refuses or a file it cannot read empties the whole
 * result, which verifyTree counts as a mismatch.
 */
#include "updates/treedigest.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

#include <unistd.h>

namespace Updates {
namespace {
constexpr int kMaxEntries = 100000;
constexpr qint64 kPiece = 262144;
constexpr qsizetype kMaxLinkTarget = 2048;

// The path is relative to the tree and in file system bytes, so the same tree gives the same
// digest wherever it lies. The hash is 32 raw bytes, not hexadecimal.
struct Entry {
    QByteArray path;
    char type = 0;
    QByteArray hash;
};

bool fileHash(const QString& path, QByteArray& hash)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    QByteArray piece(kPiece, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(piece.data(), kPiece);
        // A read error must not pass for the end of the file, or a partial hash would be returned
        // as complete.
        if (got < 0)
            return false;
        if (got == 0)
            break;
        sha.addData(QByteArrayView(piece.constData(), got));
    }
    hash = sha.result();
    return true;
}

// The target bytes exactly as the system keeps them; QFileInfo would resolve and decode them.
bool linkTarget(const QString& path, QByteArray& target)
{
    // readlink cuts a long target without an error. The spare byte reveals this: 2048 bytes are
    // accepted, while a returned length of 2049 means the target is too long.
    QByteArray buffer(kMaxLinkTarget + 1, Qt::Uninitialized);
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    if (length < 1 || length > kMaxLinkTarget)
        return false;
    target = buffer.left(length);
    return true;
}
}

QString treeDigest(const QString& tree)
{
    const QFileInfo rootInfo(tree);
    if (!rootInfo.isDir())
        return {};
    // Absolute, or QDir::relativeFilePath would hand the walked paths back unchanged.
    const QString base = rootInfo.absoluteFilePath();
    const QDir root(base);
    std::vector<Entry> entries;
    // Hidden and System bring in dot files, sockets and pipes, so the latter are refused below
    // rather than passed over. Links are not followed, so a linked directory is one entry and its
    // contents stay out.
    QDirIterator walk(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo info = walk.fileInfo();
        if (info.fileName() == QLatin1String(".DS_Store") || info.fileName() == QLatin1String("desktop.ini"))
            continue;
        if (entries.size() >= size_t(kMaxEntries))
            return {};
        Entry entry{QFile::encodeName(root.relativeFilePath(path)), 0, {}};
        // The link test comes first because isDir and isFile look through a link; a link to a
        // directory would otherwise be recorded as type 4.
        if (info.isSymLink()) {
            QByteArray target;
            if (!linkTarget(path, target))
                return {};
            entry.type = 3;
            entry.hash = QCryptographicHash::hash(target, QCryptographicHash::Sha256);
        } else if (info.isDir()) {
            entry.type = 4;
            entry.hash = QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256);
        } else if (info.isFile()) {
            entry.type = 1;
            if (!fileHash(path, entry.hash))
                return {};
        } else {
            return {};
        }
        entries.push_back(std::move(entry));
    }
    // QByteArray compares as unsigned bytes, and a path before its longer continuations.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (size_t i = 0; i < entries.size(); ++i) {
        // After sorting, equal paths are neighbours, so one comparison with the predecessor finds
        // a duplicate.
        if (i > 0 && entries[i].path == entries[i - 1].path)
            return {};
        digest.addData(entries[i].path);
        // A path cannot contain a zero byte, so this one marks its end. A file named "a" adds 1 +
        // 2 + 32 = 35 bytes.
        const char separator[2] = {'\0', entries[i].type};
        digest.addData(QByteArrayView(separator, 2));
        digest.addData(entries[i].hash);
    }
    return QString::fromLatin1(digest.result().toHex());
}

bool verifyTree(const QString& tree, const QString& expected)
{
    const QString digest = treeDigest(tree);
    // The empty test keeps a refused tree from matching an empty expected text.
    return !digest.isEmpty() && digest == expected;
}

} // namespace Updates
