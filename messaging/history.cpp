#include "messaging/history.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Names one message across the store: kind, sender and id exactly as the record holds them.
QString eventKey(const QString& kind, const QJsonObject& row)
{
    const QJsonArray key{kind, row.value(QStringLiteral("from")), row.value(QStringLiteral("id"))};
    return QString::fromUtf8(QJsonDocument(key).toJson(QJsonDocument::Compact));
}

}

bool History::wasWithdrawn(const QJsonObject& store, const QString& kind, const QJsonObject& row)
{
    return store.value(QStringLiteral("withdrawn")).toObject().contains(eventKey(kind, row));
}
