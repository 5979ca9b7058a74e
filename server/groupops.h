#pragma once

#include "server/ops.h"

#include <QJsonObject>
#include <QString>

// What every op on one group starts from, shared by the membership and the administration ops.
namespace GroupOps {

struct Target {
    QJsonObject group;
    QString role;     // the caller's; empty when not a member
    QString peer;
    QString peerRole; // empty when the peer is not a member
};

// The group by "gid" (and the caller's role in it), and the "peer" when `withPeer`. An empty
// object when all is there, else the refusal to answer with.
QJsonObject target(ServerState& state, Caller& caller, const QJsonObject& request, bool withPeer, Target* out);
QString gidOf(const Target& t);
// Stores a membership change with the epoch raised.
void saveChanged(ServerState& state, QJsonObject& group);

}
