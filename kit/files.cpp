#include "kit/files.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QObject>

namespace Kit {

QString dataSize(qint64 bytes)
{
    // Qt's own word for bytes follows the locale data, which for Traditional Chinese is "byte".
    if (bytes > -1024 && bytes < 1024)
        return QObject::tr("%Ln 字节", nullptr, int(bytes));
    return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeIecFormat);
}

QString dialogStart(const QString& preferredFolder, const QString& fileName)
{
    const QDir folder(!preferredFolder.isEmpty() && QFileInfo(preferredFolder).isDir() ? preferredFolder
                                                                                       : QDir::homePath());
    return fileName.isEmpty() ? folder.path() : folder.filePath(fileName);
}

}
