#include "updates/updates.h"

#include "core/endpoint.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// No update store exists yet: nothing is staged, nothing can be launched, and a launcher's ready
// file can never lie in one of its start folders.
namespace Updates {
bool launchSelected()
{
    return false;
}

QString stageLocal(const QString& manifestPath)
{
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly))
        return QCoreApplication::translate("QObject", "无法读取发行清单");
    return QCoreApplication::translate("QObject", "此版本尚不能安装更新");
}

QByteArray statusJson()
{
    return QJsonDocument(QJsonObject{{QStringLiteral("build"), Release::kBuildNumber},
                                     {QStringLiteral("active"), 0},
                                     {QStringLiteral("pending"), 0},
                                     {QStringLiteral("previous"), 0},
                                     {QStringLiteral("lastFailure"), QString()}})
        .toJson(QJsonDocument::Compact);
}

void ready()
{
    if (QCoreApplication::arguments().contains(QStringLiteral("--zendra-update-child")))
        QCoreApplication::exit(2);
}
}
