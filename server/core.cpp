#include "server/ops.h"

namespace {
// What the client checks before signing in: protocol version, device-proof sign-in, password change.
QJsonObject ping(ServerState&, Session&, const QJsonObject&)
{
    return Reply::ok({{QStringLiteral("v"), 1},
                      {QStringLiteral("auth"), QStringLiteral("device-proof-v1")},
                      {QStringLiteral("changePassword"), true}});
}
}

void registerCoreOps(OpTable& table)
{
    table.add(QStringLiteral("ping"), ping, OpAccess::Public);
}
