#include "core/chatclient.h"

#include "core/jsonnumber.h"

// Arrival numbers order what this device received across every conversation, private and group;
// the conversation list and the read marks count by them. Own records, placeholders and
// reactions are not arrivals a reader has to catch up with.
void ChatClient::stampArrival(QJsonObject& store, QJsonObject& message)
{
    if (message.value(QStringLiteral("status")).toString() != QLatin1String("received")
        || message.value(QStringLiteral("kind")).toString() == QLatin1String("reaction"))
        return;
    const qint64 arrival = JsonNumber::saturatingAdd(JsonNumber::whole(store.value(QStringLiteral("arrivalCounter")), 0), 1);
    store.insert(QStringLiteral("arrivalCounter"), arrival);
    message.insert(QStringLiteral("arrival"), arrival);
}
