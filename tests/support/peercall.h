#pragma once

#include "tests/support/directpeer.h"
#include "tests/support/testserver.h"

#include <QJsonObject>
#include <QString>

// One request straight to the server in a DirectPeer's session, past its client: for setting up
// what other accounts did and for checking the server's own answers.
namespace PeerCall {

inline QJsonObject call(TestServer& server, DirectPeer& caller, const QString& op, QJsonObject members = {})
{
    members.insert(QStringLiteral("op"), op);
    members.insert(QStringLiteral("v"), 1);
    members.insert(QStringLiteral("token"), caller.access.token());
    return server.call(members);
}

// One rpc of the caller's own client, waited for: the reply, or the error code in "error". Goes
// through the client's transport (framed uploads, the op policy) as the client's own calls do.
inline QJsonObject viaClient(DirectPeer& caller, const QJsonObject& request, int timeoutMs = 10000)
{
    QJsonObject answer;
    bool done = false;
    caller.client.rpc(
        request,
        [&](const QJsonObject& reply) {
            answer = reply;
            done = true;
        },
        [&](const QString& code) {
            answer = {{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}};
            done = true;
        });
    if (!QTest::qWaitFor([&] { return done; }, timeoutMs))
        return {{QStringLiteral("error"), QStringLiteral("timeout")}};
    return answer;
}

// "ok", or the error code.
inline QString outcome(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("ok")).toBool() ? QStringLiteral("ok") : reply.value(QStringLiteral("error")).toString();
}

} // namespace PeerCall
