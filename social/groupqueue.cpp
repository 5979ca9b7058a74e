#include "core/chatclient.h"

// The group send queue arrives with the group messages; until then nothing is queued.

bool ChatClient::queueGroup(QString, QString, QString, QString, QStringList, QJsonObject)
{
    return false;
}

void ChatClient::flushGroups() {}
