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

// "ok", or the error code.
inline QString outcome(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("ok")).toBool() ? QStringLiteral("ok") : reply.value(QStringLiteral("error")).toString();
}

} // namespace PeerCall
