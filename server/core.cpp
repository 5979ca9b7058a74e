#include "server/ops.h"

namespace {
// What the client checks before signing in: protocol version, device-proof sign-in, password change.
QJsonObject ping(ServerState&, Session&, const QJsonObject&)
{
    return Reply::ok({{QStringLiteral("v"), 1},
                      {QStringLiteral("auth"), QStringLiteral("device-proof-v1")},
                      {QStringLiteral("changePassword"), true}});
}

// The operator's statement. A reference server is run by whoever starts it, on their own machine;
// an operator may override any member through the state's "policy" section.
QJsonObject servicePolicy(ServerState& state, Session&, const QJsonObject&)
{
    QJsonObject policy{{QStringLiteral("operator"), QStringLiteral("本机参考服务器")},
                       {QStringLiteral("region"), QStringLiteral("本机")},
                       {QStringLiteral("complaints"), QStringLiteral("请联系运行本服务器的人")},
                       {QStringLiteral("process"), QStringLiteral("由运行者人工处理")},
                       {QStringLiteral("historyDays"), 30},
                       {QStringLiteral("backupDays"), 0},
                       {QStringLiteral("evidenceDays"), 180}};
    const QJsonObject custom = state.section(QStringLiteral("policy"));
    for (auto it = custom.begin(); it != custom.end(); ++it)
        policy.insert(it.key(), it.value());
    return Reply::ok({{QStringLiteral("policy"), policy}});
}
}

void registerCoreOps(OpTable& table)
{
    table.add(QStringLiteral("ping"), ping, OpAccess::Public);
    table.add(QStringLiteral("service_policy"), servicePolicy, OpAccess::Public);
}
