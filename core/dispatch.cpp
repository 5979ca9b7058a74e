#include "core/chatclient_p.h"

#include "core/clock.h"
#include "core/jsonnumber.h"
#include "core/oppolicy.h"
#include "core/request.h"

#include <QPointer>
#include <QScopeGuard>
#include <utility>

// What an op's rows and a code's class say decides everything below; only the sign-in's own
// refusal and the group slow mode look further.

namespace {

constexpr qint64 kLongestRetry = 3600;

}

void ChatClient::Private::dispatch(const std::shared_ptr<Request>& req, const QJsonObject& reply, const QString& message)
{
    if (req->done)
        return;
    req->done = true;
    // A callback may end the client, or the watch, before the guard runs.
    const auto answered = qScopeGuard([this, alive = QPointer<ChatClient>(q), op = req->op, request = req.get()] {
        if (alive && m_requestWatch)
            m_requestWatch(op, request, true);
    });
    // The request object lives on in the time-out's functor; keep nothing the callers captured
    // (passwords, seeds) alive with it.
    const OkCallback onOk = std::exchange(req->onOk, nullptr);
    const ErrorCallback onError = std::exchange(req->onError, nullptr);
    req->onSent = nullptr;
    int socketError = -1;
    if (QSslSocket* socket = req->socket) {
        socketError = int(socket->error());
        socket->abort();
        socket->deleteLater(); // also ends the time-out timer, whose context it is
    }
    if (req->generation != m_sessionGeneration)
        return;

    const QString& op = req->op;
    const OpPolicy::Policy& policy = OpPolicy::of(op);
    if (message.isEmpty() && reply.value(QStringLiteral("ok")).toBool()) {
        if (!policy.has(OpPolicy::Quiet))
            q->logEvent(op + QStringLiteral(" ok"));
        onOk(reply);
        return;
    }

    const QString code = reply.value(QStringLiteral("error")).toString();
    qint64 interval = 0;
    const bool slowMode = ErrorCodes::limitsScope(code);
    if (ErrorCodes::classOf(code) == ErrorCodes::Class::RateLimited) {
        const QJsonValue retry = reply.value(QStringLiteral("retryAfter"));
        interval = qMax<qint64>(JsonNumber::whole(retry, 2), 1);
        if (slowMode && !reply.contains(QStringLiteral("retryAfter"))) {
            for (const QJsonValue& g : q->groups()) {
                const QJsonObject group = g.toObject();
                if (group.value(QStringLiteral("gid")).toString() == req->rateKey)
                    interval = qMax<qint64>(
                        JsonNumber::whole(group.value(QStringLiteral("policy")).toObject().value(QStringLiteral("slowSeconds")), 2),
                        1);
            }
        }
        // A server's word holds an op back for an hour at most: a hostile or broken one could
        // otherwise block it for the rest of the session. A longer wait costs one refusal an hour.
        interval = qMin(interval, kLongestRetry);
        const qint64 now = Clock::nowSeconds();
        const qint64 until = JsonNumber::saturatingAdd(now, interval);
        interval = until - now;
        const QString key = slowMode ? op + u':' + req->rateKey : op;
        m_rateLimits.insert(key, until);
    }

    if (op == QLatin1String("login") && code == QLatin1String("invalid_credentials")
        && req->flags.testFlag(RequestFlag::SignIn))
        Q_EMIT q->credentialRejected();

    if (onError) {
        m_failureMessage = message;
        onError(code);
        m_failureMessage.clear();
    }

    if (ErrorCodes::revokesSavedCredential(code) && !m_token.isEmpty())
        Q_EMIT q->savedCredentialRevoked();

    // However quiet the op, the user is told why the session ended: a background poll is what
    // usually finds a revoked device, and the sign-in page would otherwise come without a word.
    const bool sessionEnded = ErrorCodes::classOf(code) == ErrorCodes::Class::SessionEnded && !m_token.isEmpty();
    if (sessionEnded) {
        q->clearSession();
        Q_EMIT q->changed();
    }

    if (!sessionEnded
        && (policy.has(OpPolicy::Mute) || req->unreported
            || (!code.isEmpty() && policy.unreported.contains(code))))
        return;

    QString text;
    if (interval >= 1)
        text = ChatClient::tr("发送受限，%n 秒后可重试。", nullptr, int(interval));
    else if (!message.isEmpty())
        text = message;
    else if (const QString own = OpPolicy::text(policy, code); !own.isEmpty())
        text = own;
    else if (const QString common = ErrorCodes::text(code); !common.isEmpty())
        text = common;
    else
        text = ChatClient::tr("服务器返回 %1").arg(code);

    if (!sessionEnded && policy.has(OpPolicy::Background) && text == m_lastBackgroundError)
        return;
    m_lastBackgroundError = text;

    q->logEvent(message.isEmpty() ? op + QStringLiteral(" failed")
                               : op + QStringLiteral(" transport failed (%1)").arg(socketError));
    if (!sessionEnded && policy.has(OpPolicy::Silent))
        return;
    q->report(text);
}
