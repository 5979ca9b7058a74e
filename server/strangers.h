#pragma once

#include "server/state.h"

#include <QJsonObject>
#include <QString>

// Message requests from accounts that are not friends, section "strangers" (server/strangers.cpp).
namespace StrangerRequests {

// The recipient's waiting requests by sender uid, the expired ones dropped.
QJsonObject waiting(ServerState& state, const QString& recipient);

}
