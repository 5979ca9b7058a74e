/*
 * Moves a JSON state file into the database once, at start. The file is parsed whole, its counters
 * and sections are put into a ServerState loaded from the store, that state is saved, and the file
 * is renamed last. The rename is what marks the import as done, so a failure at an earlier step
 * leaves the file in place for the next start.
 */
#include "server/legacystate.h"

#include "server/archive.h"
#include "server/blobs.h"
#include "server/friendlog.h"
#include "server/groupmessages.h"
#include "server/groupstate.h"
#include "server/messagelog.h"
#include "server/signals.h"
#include "server/state.h"

#include <QFile>
#include <QJsonDocument>

namespace LegacyState {
namespace {

// A file without a format number reads as 0 and is refused like any other format.
constexpr int kFormat = 1;

using Adopt = void (*)(ServerState&, const QJsonObject&);

// Sections whose module lays them out differently now; the rest keep their keys as they were.
Adopt adopterOf(const QString& section)
{
    static const QHash<QString, Adopt> adopters{
        {QStringLiteral("messages"), Messages::adoptLegacy},
        {QStringLiteral("groupMessages"), GroupMessages::adoptLegacy},
        {QStringLiteral("groups"), GroupState::adoptLegacy},
        {QStringLiteral("blobChunks"), Blobs::adoptLegacyChunks},
        {QStringLiteral("archive"), Archive::adoptLegacy},
        {QStringLiteral("friendLog"), FriendLog::adoptLegacy},
        {QStringLiteral("signals"), Signals::adoptLegacy},
    };
    // Null for a section that is not in the table, which tells adopt() to copy its keys unchanged.
    return adopters.value(section);
}

bool adopt(ServerState& state, const QJsonObject& json, QString* error)
{
    // Checked before anything is put into the state, so an unknown layout changes nothing.
    if (json.value(QStringLiteral("format")).toInt() != kFormat) {
        *error = QStringLiteral("unknown state format");
        return false;
    }
    // Sessions are not carried over: a restart ends them, and clients sign in again.
    const QJsonObject counters = json.value(QStringLiteral("counters")).toObject();
    // toInteger() keeps the full 64-bit range of a counter, and gives 0 for a value that is not a
    // whole number.
    for (auto it = counters.begin(); it != counters.end(); ++it)
        state.setCounter(it.key(), it.value().toInteger());
    const QJsonObject sections = json.value(QStringLiteral("sections")).toObject();
    for (auto it = sections.begin(); it != sections.end(); ++it) {
        const QJsonObject section = it.value().toObject();
        // An adopter gets its section whole and does all of the work for it; the plain copy below
        // must not run as well, or the old layout would be stored beside the new one.
        if (const Adopt adopter = adopterOf(it.key())) {
            adopter(state, section);
            continue;
        }
        for (auto key = section.begin(); key != section.end(); ++key)
            state.put(it.key(), key.key(), key.value());
    }
    return true;
}

} // namespace

bool importOnce(StateStore& store, const QString& path, QString* error)
{
    // The usual case after the first import, and for a server that never had such a file.
    if (!QFile::exists(path))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();
    // Refuse to start rather than lose saved state we could not read.
    if (!doc.isObject()) {
        *error = QStringLiteral("%1 is damaged: %2").arg(path, parseError.errorString());
        return false;
    }
    ServerState state;
    QString failure;
    // The order matters: what the store holds is loaded first, the file's values go on top, and a
    // failed load or adoption returns before save() is called.
    if (!state.load(&store, &failure) || !adopt(state, doc.object(), &failure) || !state.save(&failure)) {
        *error = QStringLiteral("%1 was not imported: %2").arg(path, failure);
        return false;
    }
    // Importing again after a crash before this rename writes the same rows once more.
    QString aside = path + QStringLiteral(".imported");
    // QFile::rename() does not overwrite, so a free name is looked for: state.json.imported, then
    // state.json.imported.2, then .3 and so on.
    for (int n = 2; QFile::exists(aside); ++n)
        aside = path + QStringLiteral(".imported.%1").arg(n);
    // The data is saved by now, but a file left under its old name would be imported again at the
    // next start, over newer state. So this counts as a failure too.
    if (!QFile::rename(path, aside)) {
        *error = QStringLiteral("%1 was imported but cannot be renamed aside to %2").arg(path, aside);
        return false;
    }
    return true;
}

} // namespace LegacyState
