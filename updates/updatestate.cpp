/*
 * Keeps the update state in one JSON file and derives slot paths and the status report from its
 * entries. Both the reader and the writer get the file's place from root(), and the same size
 * limit binds them. Nothing is cached or locked here: each read goes to disk, and a save replaces
 * the whole object, so a writer passes back every key it wants kept.
 */
#include "updates/updatestate.h"

#include "core/endpoint.h"
#include "updates/updates.h"
#include "updates/updates_p.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <limits>

namespace Updates {
namespace {
QString statePath()
{
    const QString store = root();
    return store.isEmpty() ? QString() : store + QStringLiteral("/state.json");
}
}

QString root()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/desktop-updates");
}

bool readState(QJsonObject& state)
{
    state = {};
    const QString path = statePath();
    if (path.isEmpty())
        return true;
    const QFileInfo info(path);
    // exists() follows links, so a dangling symlink looks missing; the second test sends it on to
    // fail at open instead of passing as an empty state.
    if (!info.exists() && !info.isSymLink())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The one extra byte reveals an overlong file without loading it all: 1048577 bytes read means
    // refusal.
    const QByteArray text = file.read(kStateLimit + 1);
    if (file.error() != QFileDevice::NoError || text.size() > kStateLimit)
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    state = document.object();
    return true;
}

QJsonObject state()
{
    QJsonObject current;
    return readState(current) ? current : QJsonObject();
}

bool saveState(const QJsonObject& state)
{
    const QString path = statePath();
    const QByteArray text = QJsonDocument(state).toJson(QJsonDocument::Compact);
    if (path.isEmpty() || text.size() > kStateLimit)
        return false;
    // Until commit() the text sits in a temporary file, which an early return discards.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    return file.commit();
}

int version(const QJsonObject& entry)
{
    const QJsonValue value = entry.value(u"version");
    // toInt(0) also turns 1.5 or 3000000000 into 0.
    return value.isDouble() ? value.toInt(0) : 0;
}

QString slotPath(const QJsonObject& manifest)
{
    // Version 12 with hash "ab" ends in "/versions/12-ab".
    return root() + QStringLiteral("/versions/") + QString::number(version(manifest)) + u'-'
        + manifest.value(u"sha256").toString();
}

QByteArray statusJson()
{
    const QJsonObject current = state();
    QJsonObject report{{QStringLiteral("build"), Release::kBuildNumber}};
    // An absent release becomes an empty object and so reports 0.
    for (const char* key : {"active", "pending", "previous"})
        report.insert(QLatin1String(key), version(current.value(QLatin1String(key)).toObject()));
    if (current.contains(u"lastFailure"))
        report.insert(QStringLiteral("lastFailure"), current.value(u"lastFailure"));
    return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

} // namespace Updates
