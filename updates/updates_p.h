#pragma once

#include <QJsonObject>
#include <QString>

class QDir;
class QFile;

// Shared by the updater's own source files and reached by its tests; not for other callers.
namespace Updates {

// The longest "state.json" read or written.
inline constexpr qint64 kStateLimit = 1048576;

// An entry's "version" as an integer, 0 when it is absent or not a whole number in int range.
int version(const QJsonObject& entry);

// The absolute path of the entry executable of a state entry whose attestation proves it again
// (this machine still takes it, and nothing of it was edited), or empty.
QString checkedEntry(QJsonObject entry);

// Reads an opened update package into an empty directory, checking it against the manifest's
// "sha256" on the way; false at the first broken rule, leaving what was written for the caller
// to remove with the directory.
bool extract(QFile& package, const QDir& tree, const QString& sha256);

} // namespace Updates
