#include "server/accountstate.h"
#include "server/groupstate.h"
#include "server/ops.h"

using namespace AccountState;

// The group list and the membership operations. Who may do what is decided here from the
// caller's session and the stored roles, never from anything the request says about the caller.

namespace {

QJsonObject listGroups(ServerState& state, Session& session, const QJsonObject&)
{
    QJsonObject self, refusal;
    if (!callerAccount(state, session, &self, &refusal))
        return refusal;
    QJsonArray groups;
    for (const QString& gid : GroupState::groupsOf(state, session.uid))
        groups.append(GroupState::listed(state, GroupState::group(state, gid), session.uid));
    return Reply::ok({{QStringLiteral("groups"), groups},
                      {QStringLiteral("invites"), GroupState::invitesOf(state, session.uid)}});
}

}

void registerGroupOps(OpTable& table)
{
    table.add(QStringLiteral("groups"), listGroups);
}
