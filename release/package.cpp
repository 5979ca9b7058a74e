/*
 * Streams a directory tree into one package file and builds the signed release around it. A
 * package is the magic, one record for each entry in sorted path order and an all-zero end record;
 * its SHA-256 and size are taken from the bytes as they are written. writeRelease completes the
 * manifest, packs the tree, adds the package's digest, size and tree digest, and passes the JSON
 * to signEnvelope. The package has to be finished first, because the envelope signs values known
 * only then.
 */
#include "release/package.h"

#include "release/signing.h"
#include "updates/treedigest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSysInfo>

#include <algorithm>

#include <unistd.h>

namespace ReleaseTool {
namespace {
// The most file data copy asks for at once, which bounds memory for large files. A file of 600000
// bytes is read as 262144, 262144 and 75712.
constexpr qint64 kPiece = 262144;

// One type byte, two bytes of name length and eight of data length, both high byte first. A File
// with a 5-byte name and 300 data bytes gives 01 00 05 00 00 00 00 00 00 01 2C. The name length
// must fit in 16 bits.
QByteArray header(Record type, qsizetype nameBytes, qint64 dataBytes)
{
    QByteArray bytes(11, '\0');
    bytes[0] = char(type);
    bytes[1] = char(nameBytes >> 8);
    bytes[2] = char(nameBytes);
    for (int i = 0; i < 8; ++i)
        bytes[3 + i] = char(quint64(dataBytes) >> (56 - 8 * i));
    return bytes;
}

// Everything that goes into the package must pass through write, or the digest and size stop
// matching the file.
class Writer {
public:
    explicit Writer(QSaveFile& out) : out(out) {}
    bool write(const QByteArray& bytes)
    {
        sha.addData(bytes);
        size += bytes.size();
        return out.write(bytes) == bytes.size();
    }
    // Copies exactly the length the header has already announced. A file that shrank meanwhile
    // ends in an empty read and fails; one that grew is cut at that length.
    bool copy(const QString& path, qint64 length)
    {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        while (length > 0) {
            const QByteArray piece = in.read(qMin(length, kPiece));
            if (piece.isEmpty() || !write(piece))
                return false;
            length -= piece.size();
        }
        return true;
    }
    QString digest() const { return QString::fromLatin1(sha.result().toHex()); }
    qint64 size = 0;

private:
    QSaveFile& out;
    QCryptographicHash sha{QCryptographicHash::Sha256};
};

// Reads the link's own text, so a relative target stays relative. readlink adds no terminating
// zero, hence the cut at the returned length.
QByteArray linkTarget(const QString& path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    return length > 0 ? buffer.left(length) : QByteArray();
}
}

QByteArray magic()
{
    return QByteArrayLiteral("ZDUPDATE1\n");
}

QByteArray record(Record type, const QByteArray& name, const QByteArray& data)
{
    return header(type, name.size(), data.size()) + name + data;
}

// Its type byte is 0, which no Record value uses, so it can't be taken for an entry.
QByteArray endRecord()
{
    return QByteArray(11, '\0');
}

// The values in packed count only when the returned text is empty.
QString pack(const QString& tree, const QString& packagePath, Packed& packed)
{
    // QDir::relativeFilePath leaves a path as it is while the folder is relative.
    const QString base = QFileInfo(tree).absoluteFilePath();
    const QDir root(base);
    QStringList paths;
    // Hidden and System bring in dot files and broken links. Without FollowSymlinks the walk
    // doesn't descend through a link to a directory.
    QDirIterator walk(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        paths.append(root.relativeFilePath(walk.next()));
    // The walk's order depends on the file system, so sorting by encoded bytes makes the record
    // order repeatable. A directory precedes its contents because its path is a prefix of theirs;
    // "a-b" comes before "a/b".
    std::sort(paths.begin(), paths.end(),
              [](const QString& a, const QString& b) { return QFile::encodeName(a) < QFile::encodeName(b); });

    QSaveFile out(packagePath);
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + packagePath;
    Writer writer(out);
    bool ok = writer.write(magic());
    for (const QString& relative : std::as_const(paths)) {
        if (!ok)
            break;
        const QString path = root.filePath(relative);
        const QFileInfo info(path);
        const QByteArray name = relative.toUtf8();
        // Links are tested first because isDir and isFile look through them to the target.
        if (info.isSymLink()) {
            ok = writer.write(record(Record::Link, name, linkTarget(path)));
        } else if (info.isDir()) {
            ok = writer.write(record(Record::Directory, name));
        } else if (info.isFile()) {
            const Record type = info.permissions() & QFileDevice::ExeOwner ? Record::Executable : Record::File;
            // File data is streamed instead of going through record, which would need the whole
            // file in memory.
            ok = writer.write(header(type, name.size(), info.size()) + name) && writer.copy(path, info.size());
        } else {
            // Leaving without a commit makes QSaveFile discard what was written so far.
            return QStringLiteral("neither file, directory nor link: ") + path;
        }
    }
    // The end record goes through the writer too, so the digest and size cover it.
    if (!ok || !writer.write(endRecord()) || !out.commit())
        return QStringLiteral("cannot write ") + packagePath;
    packed.sha256 = writer.digest();
    packed.bytes = writer.size;
    packed.tree = Updates::treeDigest(base);
    if (packed.tree.isEmpty())
        return QStringLiteral("the install tree digest refuses ") + tree;
    return {};
}

// Defaults that writeRelease lays the given fields over. Version 7 names the file "zendra-7.zdu";
// the architecture is the one Qt was built for.
QJsonObject manifestFields(int version)
{
    return QJsonObject{
        {QStringLiteral("format"), 1},
        {QStringLiteral("product"), QStringLiteral("Zendra")},
        {QStringLiteral("version"), version},
        {QStringLiteral("file"), QStringLiteral("zendra-%1.zdu").arg(version)},
        {QStringLiteral("minOS"), QStringLiteral("1.0")},
        {QStringLiteral("platform"), QStringLiteral("linux")},
        {QStringLiteral("arch"), QSysInfo::buildCpuArchitecture()},
        {QStringLiteral("minBootstrap"), 1},
    };
}

QString writeRelease(const QString& tree, const QString& folder, QJsonObject& manifest, const QByteArray& secretKey)
{
    QJsonObject complete = manifestFields(manifest.value(u"version").toInt());
    // Given fields replace defaults before "file" is read, so a given name decides both output
    // names.
    for (auto it = manifest.constBegin(); it != manifest.constEnd(); ++it)
        complete.insert(it.key(), it.value());
    const QString file = complete.value(u"file").toString();
    // The ending is required because the envelope's name is made by cutting four characters:
    // "zendra-7.zdu" becomes "zendra-7.json".
    if (!file.endsWith(QLatin1String(".zdu")) || !QDir().mkpath(folder))
        return QStringLiteral("cannot write a release named ") + file + QStringLiteral(" into ") + folder;
    Packed packed;
    if (const QString error = pack(tree, QDir(folder).filePath(file), packed); !error.isEmpty())
        return error;
    // Given fields stand, so a test can sign a manifest that disagrees with its package.
    for (const auto& [key, value] : {std::pair{"sha256", QJsonValue(packed.sha256)},
                                     std::pair{"bytes", QJsonValue(double(packed.bytes))},
                                     std::pair{"tree", QJsonValue(packed.tree)}})
        if (!manifest.contains(QLatin1String(key)))
            complete.insert(QLatin1String(key), value);
    const QByteArray envelope = signEnvelope(QJsonDocument(complete).toJson(QJsonDocument::Compact), secretKey);
    QSaveFile out(QDir(folder).filePath(file.chopped(4) + QStringLiteral(".json")));
    if (envelope.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(envelope) != envelope.size() || !out.commit())
        return QStringLiteral("cannot write the envelope into ") + folder;
    // The caller's manifest changes only once both files are written.
    manifest = complete;
    return {};
}

} // namespace ReleaseTool
