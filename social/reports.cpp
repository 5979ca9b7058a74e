#include "core/chatclient_p.h"

#include "attachments/attachmentpolicy.h"
#include "attachments/attachments.h"
#include "core/jsonnumber.h"
#include "messaging/records.h"

#include <QJsonArray>

// A report is the one place where message content reaches the server readable. So nothing the
// dialog hands over is trusted: every item must be a message the user can see now, in the
// reported conversation, and is rewritten from the stored record.

namespace {

QString textOf(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

// What the evidence says of a file, compared with the manifest as JSON values (a size given as
// text is not the size), in this order.
constexpr const char* kComparedMembers[] = {"blob", "name", "mime", "size", "sha256"};

}

void ChatClient::submitReport(QJsonObject record, QString id)
{
    if (d->m_uid.isEmpty() || record.value(QStringLiteral("reporter")) != QJsonValue(d->m_uid)) {
        report(tr("请重新登录并确认举报内容。"));
        return;
    }
    const bool group = record.value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("group"));
    const QJsonValue target = record.value(QStringLiteral("target"));
    const QString gone = tr("所选消息已不可见，请重新确认举报材料。");

    QJsonArray evidence;
    for (const QJsonValue& value : record.value(QStringLiteral("evidence")).toArray()) {
        const QJsonObject item = value.toObject();
        QJsonObject message;
        if (target.isString() && !target.toString().isEmpty() && item.value(QStringLiteral("from")).isString()
            && item.value(QStringLiteral("id")).isString())
            message = visibleMessage(group, textOf(item, "from"), textOf(item, "id"), target.toString());
        if (message.value(QStringLiteral("localMedia")) == QJsonValue(true) || Records::withdrawn(message)
            || JsonNumber::whole(message.value(QStringLiteral("seq")), 0) < 1)
            message = {};
        const QJsonValue text = item.value(QStringLiteral("text"));
        const bool withFile = item.value(QStringLiteral("attachment")).isObject();
        if (message.isEmpty() || !text.isString()
            || (text.toString().isEmpty() ? !withFile : text.toString() != textOf(message, "text"))) {
            report(gone);
            return;
        }
        QJsonObject rewritten{{QStringLiteral("from"), message.value(QStringLiteral("from"))},
                              {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                              {QStringLiteral("text"), text}};
        if (withFile) {
            const QJsonObject manifest = attachmentRow(group, textOf(message, "from"), textOf(message, "id"))
                                             .value(QStringLiteral("attachment"))
                                             .toObject();
            // A relayed file only ever existed on devices: there is no server copy to point at.
            if (manifest.isEmpty() || AttachmentPolicy::mustRelay(manifest)) {
                report(gone);
                return;
            }
            const QJsonObject given = item.value(QStringLiteral("attachment")).toObject();
            QJsonObject file{{QStringLiteral("mode"), QStringLiteral("sealed_blob")}};
            for (const char* member : kComparedMembers) {
                const QString key = QLatin1String(member);
                if (given.value(key) != manifest.value(key)) {
                    report(tr("附件材料与当前原件不一致。"));
                    return;
                }
                file.insert(key, manifest.value(key));
            }
            file.insert(QStringLiteral("key"), manifest.value(QStringLiteral("key")));
            file.insert(QStringLiteral("chunkBytes"), Attachments::chunkBytes(manifest));
            rewritten.insert(QStringLiteral("attachment"), file);
        }
        evidence.append(rewritten);
    }
    record.insert(QStringLiteral("evidence"), evidence);

    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("report")}, {QStringLiteral("id"), id},
                    {QStringLiteral("submission"), record}},
        [this](const QJsonObject& reply) { Q_EMIT reportSubmitted(textOf(reply, "receipt")); }, nullptr);
}
