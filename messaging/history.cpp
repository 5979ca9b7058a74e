/*
 * Keeps withdrawal marks as keys of the store's "withdrawn" object and cuts message rows down to
 * placeholders. The marking and the testing function build their key with the same helper, so a
 * mark is found only through the same kind, sender and id. Nothing is saved here: the caller
 * commits the store it passed in.
 */
#include "messaging/history.h"
#include "messaging/records.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Names one message across the store: kind, sender and id exactly as the record holds them.
QString eventKey(const QString& kind, const QJsonObject& row)
{
    // A JSON array keeps the parts apart whatever characters they hold, as in ["group","u1","7"];
    // plain joining could give two messages one key.
    const QJsonArray key{kind, row.value(QStringLiteral("from")), row.value(QStringLiteral("id"))};
    return QString::fromUtf8(QJsonDocument(key).toJson(QJsonDocument::Compact));
}

}

bool History::wasWithdrawn(const QJsonObject& store, const QString& kind, const QJsonObject& row)
{
    return store.value(QStringLiteral("withdrawn")).toObject().contains(eventKey(kind, row));
}

void History::markWithdrawn(QJsonObject& store, const QString& kind, const QJsonObject& row)
{
    QJsonObject marks = store.value(QStringLiteral("withdrawn")).toObject();
    marks.insert(eventKey(kind, row), true);
    store.insert(QStringLiteral("withdrawn"), marks);
}

QJsonObject History::placeholder(const QJsonObject& row)
{
    QJsonObject out{{QStringLiteral("status"), Records::statusText(Records::Status::Retracted)}, {QStringLiteral("text"), QString()}};
    for (const char* key : {"v", "id", "from", "to", "gid", "epoch", "seq", "created", "disappears"}) {
        const auto it = row.constFind(QLatin1String(key));
        // A field the row lacks stays absent instead of turning into null.
        if (it != row.constEnd())
            out.insert(QLatin1String(key), it.value());
    }
    return out;
}

QString History::scopeOf(bool group, const QJsonObject& row, const QString& ownUid)
{
    if (group)
        return row.value(QStringLiteral("gid")).toString();
    const QString from = row.value(QStringLiteral("from")).toString();
    return from == ownUid ? row.value(QStringLiteral("to")).toString() : from;
}
