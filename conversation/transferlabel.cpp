/*
 * Turns a transfer row into display text: transferLabel first looks up a text for the row's error
 * code, and falls back to transferState for the status code when that lookup gives nothing.
 */
#include "conversation/transferlabel.h"

#include "attachments/transferstate.h"
#include "core/oppolicy.h"

#include <QObject>

namespace Media {

QString transferLabel(const QJsonObject& row)
{
    const QString error = ErrorCodes::transferText(row.value(QStringLiteral("error")).toString());
    return error.isEmpty() ? transferState(row.value(QStringLiteral("status")).toString()) : error;
}

// Translated at each call: the transfer list follows a language switch at once.
QString transferState(const QString& status)
{
    switch (Transfer::status(status)) {
    case Transfer::Status::Queued:
        return QObject::tr("排队中");
    case Transfer::Status::Active:
        return QObject::tr("传输中");
    case Transfer::Status::Complete:
        return QObject::tr("已完成");
    case Transfer::Status::Paused:
        return QObject::tr("已暂停");
    case Transfer::Status::Failed:
        return QObject::tr("失败");
    case Transfer::Status::Cancelled:
        return QObject::tr("已取消");
    case Transfer::Status::Unknown:
        // Breaks out to return the code itself, so a row with an unrecognised status still shows
        // something.
        break;
    }
    return status;
}

}
