#include "core/chatclient_p.h"

// Membership changes happen only on the server, which decides who may do what; the client keeps
// no pending copy and checks no right. A success reloads the list, and raising the generation
// first makes a list already under way, which may predate the change, be asked for again.

void ChatClient::groupAction(QJsonObject request)
{
    if (d->m_uid.isEmpty()) {
        report(tr("请先登录。"));
        return;
    }
    rpc(
        std::move(request),
        [this](const QJsonObject&) {
            d->m_groupsRun.invalidate();
            refreshGroups();
        },
        nullptr);
}

void ChatClient::createGroup(QString name)
{
    groupAction({{QStringLiteral("op"), QStringLiteral("group_create")}, {QStringLiteral("name"), name}});
}

void ChatClient::addMember(QString gid, QString peer)
{
    groupAction({{QStringLiteral("op"), QStringLiteral("group_invite")}, {QStringLiteral("gid"), gid}, {QStringLiteral("peer"), peer}});
}

void ChatClient::removeMember(QString gid, QString peer)
{
    groupAction({{QStringLiteral("op"), QStringLiteral("group_remove")}, {QStringLiteral("gid"), gid}, {QStringLiteral("peer"), peer}});
}

void ChatClient::transferGroup(QString gid, QString peer)
{
    groupAction({{QStringLiteral("op"), QStringLiteral("group_transfer")}, {QStringLiteral("gid"), gid}, {QStringLiteral("peer"), peer}});
}

void ChatClient::setAdmin(QString gid, QString peer, bool admin)
{
    groupAction({{QStringLiteral("op"), QStringLiteral("group_role")},
                 {QStringLiteral("gid"), gid},
                 {QStringLiteral("peer"), peer},
                 {QStringLiteral("role"), admin ? QStringLiteral("admin") : QStringLiteral("member")}});
}

void ChatClient::leaveGroup(QString gid)
{
    groupAction({{QStringLiteral("op"), QStringLiteral("group_leave")}, {QStringLiteral("gid"), gid}});
}

void ChatClient::acceptGroup(QString gid)
{
    groupAction({{QStringLiteral("op"), QStringLiteral("group_accept")}, {QStringLiteral("gid"), gid}});
}

void ChatClient::rejectGroup(QString gid)
{
    groupAction({{QStringLiteral("op"), QStringLiteral("group_reject")}, {QStringLiteral("gid"), gid}});
}

void ChatClient::dissolveGroup(QString gid)
{
    groupAction({{QStringLiteral("op"), QStringLiteral("group_dissolve")}, {QStringLiteral("gid"), gid}});
}
