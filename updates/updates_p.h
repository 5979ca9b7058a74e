#pragma once

#include <QJsonObject>
#include <QString>

// Shared by the updater's own source files and reached by its tests; not for other callers.
namespace Updates {

// The longest "state.json" read or written.
inline constexpr qint64 kStateLimit = 1048576;

// An entry's "version" as an integer, 0 when it is absent or not a whole number in int range.
int version(const QJsonObject& entry);

// The absolute path of the entry executable of a state entry whose attestation proves it again
// (this machine still takes it, and nothing of it was edited), or empty.
QString checkedEntry(QJsonObject entry);

} // namespace Updates
