#include "attachments/spool.h"
#include "attachments/transferstate.h"
#include "core/chatclient_p.h"
#include "core/clock.h"
#include "core/jsonnumber.h"
#include "messaging/records.h"

#include <QFile>
#include <QSet>

// Runs on every poll tick. The visible history already hides an expired row from its second on;
// this removes it from the store, and with it the downloads and published uploads that no stored
// message needs any more. Uploads before publication belong to the transfer engine alone.

namespace {

bool expired(const QJsonObject& row, qint64 now)
{
    for (const char* key : {"disappears", "blobExpires"}) {
        const qint64 at = JsonNumber::whole(row.value(QLatin1String(key)), 0);
        if (at >= 1 && at <= now)
            return true;
    }
    return false;
}

}

void ChatClient::expireMessages()
{
    if (d->m_uid.isEmpty())
        return;
    const qint64 now = Clock::nowSeconds();
    QJsonObject store = d->m_store;

    for (const char* key : {"messages", "groupMessages", "deferred", "outbox", "groupOutbox"})
        Records::dropWhere(store, QLatin1String(key), [now](const QJsonObject& row) { return expired(row, now); });

    QJsonObject transfers = store.value(QStringLiteral("transfers")).toObject();
    if (!transfers.isEmpty()) {
        QSet<QString> referenced;
        for (const char* key : {"messages", "groupMessages"})
            for (const QJsonValue& row : store.value(QLatin1String(key)).toArray()) {
                const QString blob =
                    row.toObject().value(QStringLiteral("attachment")).toObject().value(QStringLiteral("blob")).toString();
                if (!blob.isEmpty())
                    referenced.insert(blob);
            }

        for (auto it = transfers.begin(); it != transfers.end();) {
            const QJsonObject record = it.value().toObject();
            const QString blob = record.value(QStringLiteral("manifest")).toObject().value(QStringLiteral("blob")).toString();
            const bool owned = record.value(QStringLiteral("direction")).toString() == QLatin1String("download")
                               || Transfer::phase(record) == Transfer::Phase::AwaitMessage;
            if (!owned || referenced.contains(blob)) {
                ++it;
                continue;
            }
            // The blob comes from the store, not from this code: only a real blob id may name a
            // file, or a crafted record could delete any file beside the store or above it.
            // A file that will not go stays behind; the record goes regardless.
            if (Spool::isBlobId(blob))
                for (const bool upload : {false, true})
                    QFile::remove(Spool::path(d->m_storePath, blob, upload));
            it = transfers.erase(it);
        }
        store.insert(QStringLiteral("transfers"), transfers);
    }

    if (store != d->m_store)
        commit(store);
}
