#include "conversation/media.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

// Stand-ins until thumbnails, verified downloads and opening arrive.
namespace Media {
QString thumbnailHtml(QTextBrowser&, const QJsonObject&) { return {}; }
bool downloadForPreview(QWidget*, ChatClient&, bool, const QJsonObject&, const QString&) { return false; }
QUrl verifiedDragFile(QWidget*, ChatClient&, bool, const QJsonObject&, QTemporaryDir&) { return {}; }
void openAttachment(QWidget*, ChatClient&, bool, const QJsonObject&, bool) {}
}
