#include "conversation/transferlabel.h"

#include <QHash>
#include <QObject>

namespace Media {

QString transferLabel(const QJsonObject& row)
{
    const QString error = row.value(QStringLiteral("error")).toString();
    if (error == QLatin1String("relay_offline") || error == QLatin1String("relay_wait"))
        return QObject::tr("等待发送方和接收方同时在线");
    if (error == QLatin1String("relay_unavailable"))
        return QObject::tr("在线转发暂不可用，请检查会话权限。");
    if (error == QLatin1String("relay_requires_upgrade"))
        return QObject::tr("服务器需要升级才能在线转发。");
    if (error == QLatin1String("media_resend_required"))
        return QObject::tr("请重新选择原始图片或视频发送。");
    return transferState(row.value(QStringLiteral("status")).toString());
}

QString transferState(const QString& status)
{
    static const QHash<QString, QString> texts{
        {QStringLiteral("queued"), QObject::tr("排队中")},   {QStringLiteral("active"), QObject::tr("传输中")},
        {QStringLiteral("complete"), QObject::tr("已完成")}, {QStringLiteral("paused"), QObject::tr("已暂停")},
        {QStringLiteral("failed"), QObject::tr("失败")},     {QStringLiteral("cancelled"), QObject::tr("已取消")},
    };
    return texts.value(status, status);
}

}
