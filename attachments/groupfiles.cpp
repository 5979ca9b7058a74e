#include "core/chatclient_p.h"

#include "attachments/attachments.h"

// The files the server keeps for a group, listed page by page and cached per group for this
// session only; rows join each entry with the stored message behind it, without the file key.
// A listing that passes the page bound is dropped and not asked for again in this session.

namespace {

QString listingRead(const QString& gid)
{
    return QStringLiteral("blob_list ") + gid;
}

}

void ChatClient::refreshGroupFiles(QString gid)
{
    if (d->m_uid.isEmpty() || gid.isEmpty() || d->m_groupFileRuns.contains(gid) || d->m_pagedReads.stopped(listingRead(gid)))
        return;
    d->m_groupFileRuns.insert(gid);
    listGroupFiles(gid, 0, {});
}

void ChatClient::listGroupFiles(QString gid, int after, QJsonArray collected)
{
    d->m_pagedReads.start(listingRead(gid));
    rpc(
        {{QStringLiteral("op"), QStringLiteral("blob_list")}, {QStringLiteral("gid"), gid}, {QStringLiteral("after"), after}},
        [this, gid, after, collected](const QJsonObject& reply) mutable {
            for (const QJsonValue& file : reply.value(QStringLiteral("files")).toArray())
                collected.append(file);
            const int next = reply.value(QStringLiteral("next")).toInt(0);
            // A cursor that does not advance would page for ever.
            if (reply.value(QStringLiteral("more")).toBool(false) && next > after) {
                if (followPage(listingRead(gid), collected.size())) {
                    listGroupFiles(gid, next, collected);
                    return;
                }
                d->m_groupFileRuns.remove(gid);
                d->m_groupFileCache.remove(gid);
                Q_EMIT transfersChanged();
                report(tr("群文件列表过长，已停止读取。"));
                return;
            }
            d->m_groupFileRuns.remove(gid);
            d->m_groupFileCache.insert(gid, collected);
            Q_EMIT transfersChanged();
        },
        [this, gid](const QString&) {
            d->m_groupFileRuns.remove(gid);
            d->m_groupFileCache.remove(gid);
            Q_EMIT transfersChanged();
        });
}

QJsonArray ChatClient::groupFiles(QString gid) const
{
    QJsonArray rows;
    for (const QJsonValue& value : d->m_groupFileCache.value(gid)) {
        const QJsonObject entry = value.toObject();
        QJsonObject row = attachmentRow(true, entry.value(QStringLiteral("from")).toString(), entry.value(QStringLiteral("id")).toString());
        const QJsonObject attachment = row.value(QStringLiteral("attachment")).toObject();
        if (row.isEmpty() || attachment.value(QStringLiteral("blob")) != entry.value(QStringLiteral("blob")))
            continue;
        row.insert(QStringLiteral("attachment"), Attachments::display(attachment));
        rows.append(row);
    }
    return rows;
}
