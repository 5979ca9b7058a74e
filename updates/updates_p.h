#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

class QDir;
class QFile;

// Shared by the updater's own source files and reached by its tests; not for other callers.
namespace Updates {

// The launcher's waits in milliseconds; tests shorten them.
struct LaunchLimits {
    int lockMs = 2000;
    int releaseIdMs = 15000;
    int runtimeMs = 20000;
    // The attempt fails once more than this minus one has passed since the child was started.
    int handshakeMs = 15000;
    int pollMs = 50;
    // How long a child that failed its handshake gets after SIGTERM, and then after SIGKILL.
    int graceMs = 2000;
    // How long a release that passed its trial must stay up after its handshake to be kept; one
    // that exits abnormally sooner counts as a failed trial.
    int settleMs = 30000;
};
LaunchLimits& launchLimits();

// `launchSelected` and `ready` over the given command line (the program path first); the handshake
// answer is false where `ready` ends the run with exit code 2.
bool launchSelected(const QStringList& arguments);
bool answerHandshake(const QStringList& arguments);

// Removes every directory of "versions/" that no entry of the state proves to be its slot.
void prune(const QJsonObject& state);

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
