#include "updates/manifest.h"
#include "updates/updates_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cstdlib>
#include <unistd.h>

#include <utility>
#include <vector>

// Extraction of an update package: the format, path and link rules are checked record by record
// while the bytes go out to the staging directory; the digest can only be compared at the end.
namespace Updates {
namespace {
constexpr qsizetype kHeader = 11;
constexpr int kMaxNameBytes = 2048;
constexpr int kMaxRecords = 100000;
constexpr qint64 kPiece = 262144;
const QByteArray kMagic = QByteArrayLiteral("ZDUPDATE1\n");

const QRegularExpression& reservedName()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression compiled(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$"),
                                    QRegularExpression::CaseInsensitiveOption
                                        | QRegularExpression::DotMatchesEverythingOption);
        compiled.optimize();
        return compiled;
    }();
    return pattern;
}

// UTF-8 that reads back as the very same bytes.
bool exactUtf8(const QByteArray& bytes, QString& text)
{
    text = QString::fromUtf8(bytes);
    return text.toUtf8() == bytes;
}

bool validName(const QByteArray& bytes, QString& name)
{
    if (!exactUtf8(bytes, name))
        return false;
    for (const QStringView part : QStringView(name).split(u'/')) {
        if (part.isEmpty() || part == u"." || part == u".." || part.endsWith(u'.') || part.endsWith(u' ')
            || part.contains(u'\\') || part.contains(u':') || part.contains(QChar(0))
            || reservedName().match(part).hasMatch())
            return false;
    }
    return true;
}

// Inside the canonical root, or the root itself. The root is resolved once with all links, so a
// store below a linked home or data folder compares like any other.
bool within(const QString& canonicalRoot, const QString& path)
{
    return path == canonicalRoot || path.startsWith(canonicalRoot + u'/');
}

// Every link followed to an existing path, or empty. realpath reports a loop (ELOOP) where
// QFileInfo::canonicalFilePath falls back to the unresolved path.
QString resolvedPath(const QString& path)
{
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return {};
    const QString result = QFile::decodeName(resolved);
    ::free(resolved);
    return result;
}

class Reader {
public:
    explicit Reader(QFile& file) : file(file) {}

    // Exactly `size` bytes, or false.
    bool read(qint64 size, QByteArray& out)
    {
        out = file.read(size);
        sha.addData(out);
        return out.size() == size;
    }
    // Streams `size` bytes into the open file in pieces.
    bool copy(qint64 size, QFile& out)
    {
        QByteArray piece;
        while (size > 0) {
            piece = file.read(qMin(size, kPiece));
            if (piece.isEmpty())
                return false;
            sha.addData(piece);
            if (out.write(piece) != piece.size())
                return false;
            size -= piece.size();
        }
        return out.flush();
    }
    bool atEnd() { return file.read(1).isEmpty(); }
    QString digest() const { return QString::fromLatin1(sha.result().toHex()); }

private:
    QFile& file;
    QCryptographicHash sha{QCryptographicHash::Sha256};
};

quint64 bigEndian(const QByteArray& bytes, qsizetype from, qsizetype count)
{
    quint64 value = 0;
    for (qsizetype i = from; i < from + count; ++i)
        value = value << 8 | quint8(bytes.at(i));
    return value;
}
}

bool extract(QFile& package, const QDir& tree, const QString& sha256)
{
    const QString root = QFileInfo(tree.absolutePath()).canonicalFilePath();
    if (root.isEmpty())
        return false;
    const qint64 total = package.size();
    Reader in(package);
    QByteArray bytes;
    if (!in.read(kMagic.size(), bytes) || bytes != kMagic)
        return false;
    QSet<QByteArray> names;
    std::vector<std::pair<QString, QString>> links;
    for (;;) {
        QByteArray header;
        if (!in.read(kHeader, header))
            return false;
        if (header.count('\0') == kHeader)
            break;
        const int type = quint8(header.at(0));
        const quint64 nameBytes = bigEndian(header, 1, 2);
        const quint64 dataBytes = bigEndian(header, 3, 8);
        if (type < 1 || type > 4 || nameBytes < 1 || nameBytes > kMaxNameBytes || names.size() >= kMaxRecords
            || dataBytes > quint64(total))
            return false;
        QByteArray nameBytesRead;
        QString name;
        if (!in.read(qint64(nameBytes), nameBytesRead) || !validName(nameBytesRead, name) || names.contains(nameBytesRead))
            return false;
        const QString path = root + u'/' + name;
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        names.insert(nameBytesRead);
        if (type == 3) {
            QByteArray targetBytes;
            QString target;
            if (dataBytes < 1 || dataBytes > kMaxNameBytes || !in.read(qint64(dataBytes), targetBytes)
                || !exactUtf8(targetBytes, target) || target.contains(QChar(0)) || target.startsWith(u'/')
                || !within(root, QDir::cleanPath(QFileInfo(path).path() + u'/' + target)))
                return false;
            links.emplace_back(path, target);
        } else if (type == 4) {
            if (dataBytes != 0 || !QDir().mkpath(path))
                return false;
        } else {
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !in.copy(qint64(dataBytes), out))
                return false;
            if (type == 2
                && !out.setPermissions(out.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther))
                return false;
        }
    }
    if (!in.atEnd() || in.digest() != sha256)
        return false;
    // Only now, with every byte known to be the release's, may a path lead anywhere else.
    for (const auto& [path, target] : links)
        if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) != 0)
            return false;
    for (const auto& link : links) {
        const QString resolved = resolvedPath(link.first);
        if (resolved.isEmpty() || !within(root, resolved))
            return false;
    }
    const QFileInfo executable(root + u'/' + entry());
    return executable.isFile() && executable.isExecutable();
}

} // namespace Updates
