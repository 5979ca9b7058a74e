#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The update store ("desktop-updates" in the application-local data location) and its state file.
namespace Updates {

// The update store's absolute path; empty when the platform names no data location.
QString root();

// The update state for readers that only show it or judge by it: empty when "state.json" is
// missing, and also when it exists but cannot be used.
QJsonObject state();

// The update state for writers. A missing file is an empty state; false when the file exists but
// cannot be read, is too long or holds no JSON object: a writer must then leave it as it is,
// since replacing it would forget the active release and the anti-rollback floor.
bool readState(QJsonObject& state);

// Replaces "state.json" atomically with the compact form of `state`. False, leaving the old file,
// when the store does not exist, the text would be too long to read back, or writing fails.
bool saveState(const QJsonObject& state);

// The absolute path of the version slot of a release manifest or state entry.
QString slotPath(const QJsonObject& manifest);

} // namespace Updates
