#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Update packages and release folders as the release tool writes them.
namespace ReleaseTool {

enum class Record : quint8 { File = 1, Executable = 2, Link = 3, Directory = 4 };

// The package's first ten bytes.
QByteArray magic();
// One record: the 11-byte header, the name and the data.
QByteArray record(Record type, const QByteArray& name, const QByteArray& data = {});
// The eleven zero bytes that end a package.
QByteArray endRecord();

struct Packed {
    QString sha256;
    qint64 bytes = 0;
    QString tree;
};

// Packs a directory into a package file: executables as type 2, links as type 3 with their
// target text, directories as type 4, in path order. Empty on success, else what went wrong.
QString pack(const QString& tree, const QString& packagePath, Packed& packed);

// The manifest fields a release of this machine's platform takes; the caller adds the rest.
QJsonObject manifestFields(int version);

// Writes a release folder: "<file>" (the package of `tree`) and "<file without .zdu>.json" (the
// envelope of the manifest, signed with `secretKey`). `manifest` holds "version" and may hold
// any other field, which then stands as given; the package's fields are filled in. The written
// manifest is returned in `manifest`.
QString writeRelease(const QString& tree, const QString& folder, QJsonObject& manifest, const QByteArray& secretKey);

} // namespace ReleaseTool
