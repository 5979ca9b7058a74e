/*
 * Asks the server two questions, whether it speaks this client's protocol and what its operator
 * has published, and turns each reply into a signal or, when it does not fit, into a reported
 * message.
 */
#include "core/chatclient_p.h"

#include "core/jsonnumber.h"

void ChatClient::testConnection()
{
    rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("ping")}},
        [this](const QJsonObject& reply) {
            // Both must hold. A missing "auth" reads as an empty text and so fails like a wrong
            // one.
            if (JsonNumber::whole(reply.value(QStringLiteral("v")), 0) == 1
                && reply.value(QStringLiteral("auth")).toString() == QLatin1String("device-proof-v1"))
                Q_EMIT connectionTested();
            else
                report(tr("协议版本不兼容。"));
        },
        nullptr);
}

void ChatClient::requestServicePolicy()
{
    rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("service_policy")}},
        [this](const QJsonObject& reply) {
            // A missing member, one that is not an object and an empty object all end up as the
            // same empty policy.
            const QJsonObject policy = reply.value(QStringLiteral("policy")).toObject();
            if (policy.isEmpty())
                return report(tr("该服务器没有提供运营说明。"));
            const QString unset = tr("运营者尚未公布");
            auto text = [&](const char* key) {
                // Only a text is shown as it came, even an empty one; a missing member or a number
                // gives the "not published" wording.
                const QJsonValue v = policy.value(QLatin1String(key));
                return v.isString() ? v.toString() : unset;
            };
            auto days = [&](const char* key) { return JsonNumber::whole(policy.value(QLatin1String(key)), 0); };
            // One multi-argument fill, so a placeholder inside an operator's text stays as written.
            const QString head = tr("服务器 %1（端口 %2）\n运营者：%3\n运营地区：%4\n投诉渠道：%5\n处理与复核：%6")
                                     .arg(d->m_serverHost, QString::number(d->m_serverPort), text("operator"),
                                          text("region"), text("complaints"), text("process"));
            // The day counts become strings first, because the multi-argument arg() takes only
            // strings.
            const QString tail = tr("\n\n在线聊天密文保留 %1 天，本服灾难恢复备份保留 %2 天，举报材料保留 %3 天。\n\n"
                                    "登录后可从「帮助」举报用户或群，并在账号处置页面申诉。")
                                     .arg(QString::number(days("historyDays")), QString::number(days("backupDays")),
                                          QString::number(days("evidenceDays")));
            Q_EMIT servicePolicyReceived(head + tail);
        },
        nullptr);
}
