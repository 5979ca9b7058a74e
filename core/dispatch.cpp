#include "core/chatclient.h"

#include "core/clock.h"
#include "core/jsonnumber.h"
#include "core/request.h"

#include <utility>

namespace {
// Polling operations whose successes would flood the log.
bool isQuiet(const QString& op)
{
    static const QSet<QString> quiet{
        QStringLiteral("contacts"),       QStringLiteral("sync"),          QStringLiteral("recalls"),
        QStringLiteral("stranger_inbox"), QStringLiteral("groups"),        QStringLiteral("group_sync"),
        QStringLiteral("ping"),           QStringLiteral("device_list"),   QStringLiteral("pair_status"),
        QStringLiteral("typing_get"),     QStringLiteral("receipts"),      QStringLiteral("status_batch"),
        QStringLiteral("blob_get"),       QStringLiteral("blob_put"),      QStringLiteral("mod_chunk"),
        QStringLiteral("avatar_poll"),    QStringLiteral("history_sync"),  QStringLiteral("history_needed"),
        QStringLiteral("history_grant")};
    return quiet.contains(op) || op.startsWith(QLatin1String("relay_"));
}

// Background signals whose absence on a server must not raise a message every poll tick.
bool failsSilently(const QString& op)
{
    static const QSet<QString> silent{QStringLiteral("typing"),       QStringLiteral("typing_get"),
                                      QStringLiteral("receipts"),     QStringLiteral("status_batch"),
                                      QStringLiteral("history_sync"), QStringLiteral("history_needed"),
                                      QStringLiteral("history_grant")};
    return silent.contains(op);
}
}

void ChatClient::dispatch(const std::shared_ptr<Request>& req, const QJsonObject& reply, const QString& message)
{
    if (req->done)
        return;
    req->done = true;
    // The request object lives on in the time-out's functor; keep nothing the callers captured
    // (passwords, seeds) alive with it.
    const OkCallback onOk = std::exchange(req->onOk, nullptr);
    const ErrorCallback onError = std::exchange(req->onError, nullptr);
    int socketError = -1;
    if (QSslSocket* socket = req->socket) {
        socketError = int(socket->error());
        socket->abort();
        socket->deleteLater(); // also ends the time-out timer, whose context it is
    }
    if (req->generation != m_sessionGeneration)
        return;

    const QString& op = req->op;
    if (message.isEmpty() && reply.value(QStringLiteral("ok")).toBool()) {
        if (!isQuiet(op))
            logEvent(op + QStringLiteral(" ok"));
        onOk(reply);
        return;
    }

    const QString code = reply.value(QStringLiteral("error")).toString();
    qint64 interval = 0;
    const bool slowMode = code == QLatin1String("slow_mode");
    if (code == QLatin1String("rate_limited") || slowMode) {
        const QJsonValue retry = reply.value(QStringLiteral("retryAfter"));
        interval = qMax<qint64>(JsonNumber::whole(retry, 2), 1);
        if (slowMode && !reply.contains(QStringLiteral("retryAfter"))) {
            for (const QJsonValue& g : groups()) {
                const QJsonObject group = g.toObject();
                if (group.value(QStringLiteral("gid")).toString() == req->rateKey)
                    interval = qMax<qint64>(
                        JsonNumber::whole(group.value(QStringLiteral("policy")).toObject().value(QStringLiteral("slowSeconds")), 2),
                        1);
            }
        }
        // A hostile retryAfter holds the op until the end of time rather than wrapping into the past.
        const qint64 now = Clock::nowSeconds();
        const qint64 until = JsonNumber::saturatingAdd(now, interval);
        interval = until - now;
        const QString key = slowMode ? op + u':' + req->rateKey : op;
        m_rateLimits.insert(key, until);
    }

    if (op == QLatin1String("login") && code == QLatin1String("invalid_credentials")
        && req->flags.testFlag(RequestFlag::SignIn))
        Q_EMIT credentialRejected();

    if (onError)
        onError(code);

    const bool unknownOrInvalid = code == QLatin1String("unknown_operation") || code == QLatin1String("invalid_input");
    if ((op == QLatin1String("groups") || op == QLatin1String("recalls") || op == QLatin1String("stranger_inbox"))
        && unknownOrInvalid)
        return;

    if (code == QLatin1String("password_changed") && !m_token.isEmpty())
        Q_EMIT savedCredentialRevoked();

    if ((code == QLatin1String("unauthorized") || code == QLatin1String("device_revoked")
         || code == QLatin1String("password_changed"))
        && !m_token.isEmpty()) {
        clearSession();
        Q_EMIT changed();
    }

    if (op.startsWith(QLatin1String("push_")))
        return;
    if (op.startsWith(QLatin1String("relay_"))
        && (code == QLatin1String("relay_wait") || code == QLatin1String("relay_offline")
            || code == QLatin1String("unknown_operation") || code == QLatin1String("not_found")))
        return;

    QString text;
    if (interval >= 1)
        text = tr("发送受限，%1 秒后可重试。").arg(interval);
    else if (!message.isEmpty())
        text = message;
    else if (code == QLatin1String("not_found")
             && (op == QLatin1String("friend_find") || op == QLatin1String("share_resolve") || op == QLatin1String("lookup")))
        text = tr("未找到该账号");
    else if (code == QLatin1String("weak_password"))
        text = tr("请使用与旧密码不同的 12 至 128 个字符，且不能只含空格或包含控制字符。");
    else if (code == QLatin1String("invalid_credentials") && op == QLatin1String("account_password"))
        text = tr("当前密码不正确。");
    else if (code == QLatin1String("transfer_required") && op == QLatin1String("account_delete"))
        text = tr("请先转让或解散你拥有的多人群，再注销账号。");
    else if (code == QLatin1String("request_limit"))
        text = tr("待处理的好友申请已满，请稍后再试。");
    else if (code == QLatin1String("invalid_source"))
        text = tr("申请来源已失效，请重新查找该账号。");
    else if (code == QLatin1String("no_request"))
        text = tr("好友申请已变更，请刷新后重试。");
    else if (code == QLatin1String("blocked"))
        text = tr("已屏蔽联系，操作未送达。");
    else
        text = tr("服务器返回 %1").arg(code);

    if ((op == QLatin1String("contacts") || op == QLatin1String("sync") || op == QLatin1String("send"))
        && text == m_lastBackgroundError)
        return;
    m_lastBackgroundError = text;

    logEvent(message.isEmpty() ? op + QStringLiteral(" failed")
                               : op + QStringLiteral(" transport failed (%1)").arg(socketError));
    if (failsSilently(op))
        return;
    report(text);
}
