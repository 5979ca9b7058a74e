#pragma once

#include <QJsonObject>
#include <QString>

// Records that message withdrawal leaves in the account store.
namespace History {

// True when the store's "withdrawn" marks hold the message `row` of `kind` ("private" or "group").
bool wasWithdrawn(const QJsonObject& store, const QString& kind, const QJsonObject& row);

}
