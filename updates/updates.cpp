#include "updates/updates.h"

#include <QCoreApplication>
#include <QFile>

// Nothing can be staged yet: packages and staging come with their own change.
namespace Updates {
QString stageLocal(const QString& manifestPath)
{
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly))
        return QCoreApplication::translate("QObject", "无法读取发行清单");
    return QCoreApplication::translate("QObject", "此版本尚不能安装更新");
}
}
