#include "core/chatclient_p.h"

#include "core/jsonnumber.h"
#include "messaging/history.h"
#include "messaging/records.h"

// Withdrawal is decided by the server, which keeps the time limit and logs every withdrawal for
// each participant. Each device reads that log in order and applies it to its own store, so a
// withdrawal reaches devices that were away, and messages that arrive later, the same way.

namespace {

// Idempotent: the mark is set once and the placeholder of a placeholder is the same row.
void applyWithdrawal(QJsonObject& store, const QJsonObject& event, const QString& ownUid)
{
    const QString kind = event.value(QStringLiteral("kind")).toString();
    const bool group = kind == QLatin1String("group");
    History::markWithdrawn(store, kind, event);

    const QString target = Records::identity(event);
    if (target.isNull())
        return;
    Records::editWhere(store, Records::listKey(group), [&](QJsonObject& row) {
        if (Records::identity(row) != target)
            return false;
        row = History::placeholder(row);
        return true;
    });

    Records::dropWhere(store, QStringLiteral("deferred"), [&](const QJsonObject& entry) {
        return entry.value(QStringLiteral("kind")).toString() == kind && Records::identity(entry) == target;
    });

    // Withdrawn from another own device before this one sent it: it must never go out.
    if (event.value(QStringLiteral("from")).toString() == ownUid) {
        Records::dropWhere(store, group ? QStringLiteral("groupOutbox") : QStringLiteral("outbox"),
                   [&](const QJsonObject& entry) {
                       return entry.value(QStringLiteral("id")) == event.value(QStringLiteral("id"));
                   });
    }
}

bool validEvent(const QJsonObject& event, qint64 running)
{
    const QString kind = event.value(QStringLiteral("kind")).toString();
    return JsonNumber::whole(event.value(QStringLiteral("seq")), 0) > running
           && (kind == QLatin1String("private") || kind == QLatin1String("group"))
           && !event.value(QStringLiteral("from")).toString().isEmpty()
           && !event.value(QStringLiteral("id")).toString().isEmpty();
}

}

void ChatClient::retractText(QString id)
{
    retract(QStringLiteral("private"), id, QString());
}

void ChatClient::retractGroupText(QString gid, QString id)
{
    retract(QStringLiteral("group"), id, gid);
}

void ChatClient::retract(const QString& kind, const QString& id, const QString& gid)
{
    const bool group = kind == QLatin1String("group");
    QJsonObject found;
    if (!d->m_uid.isEmpty()) {
        found = visibleMessage(group, d->m_uid, id, group ? gid : QString());
        if (found.value(QStringLiteral("gid")).toString() != gid || Records::status(found) != Records::Status::Accepted)
            found = {};
    }
    if (found.isEmpty()) {
        report(tr("只能撤回自己已发送的消息。"));
        return;
    }
    // A refusal (too late, unknown) is shown by the common reply handling; nothing changes here.
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("withdraw")}, {QStringLiteral("kind"), kind},
                    {QStringLiteral("id"), id}},
        [this, found, kind](const QJsonObject&) {
            QJsonObject event = found;
            event.insert(QStringLiteral("kind"), kind);
            QJsonObject store = d->m_store;
            applyWithdrawal(store, event, d->m_uid);
            commit(store);
            refreshRecalls();
        },
        {});
}

void ChatClient::refreshRecalls()
{
    if (d->m_recallsRun.inFlight() || d->m_uid.isEmpty())
        return;
    d->m_recallsRun.begin();
    const qint64 after = JsonNumber::whole(d->m_store.value(QStringLiteral("recallAfter")), 0);
    d->m_pagedReads.start(QStringLiteral("recalls"));
    rpc(
        QJsonObject{{QStringLiteral("op"), QStringLiteral("recalls")}, {QStringLiteral("after"), after}},
        [this, after](const QJsonObject& reply) {
            const QJsonValue events = reply.value(QStringLiteral("events"));
            if (!events.isArray()) {
                d->m_recallsRun.finish();
                report(tr("撤回记录格式错误。"));
                return;
            }
            QJsonObject store = d->m_store;
            qint64 running = after;
            for (const QJsonValue& value : events.toArray()) {
                const QJsonObject event = value.toObject();
                if (!validEvent(event, running)) {
                    d->m_recallsRun.finish();
                    report(tr("撤回记录无效。"));
                    return;
                }
                applyWithdrawal(store, event, d->m_uid);
                running = JsonNumber::whole(event.value(QStringLiteral("seq")), 0);
            }
            // The cursor moves in the same commit as the events it covers.
            store.insert(QStringLiteral("recallAfter"), running);
            const bool stored = commit(store);
            d->m_recallsRun.finish();
            if (!stored || d->m_uid.isEmpty())
                return;
            // Past the bound the run ends as if it were done; the next one goes on from the cursor.
            if (reply.value(QStringLiteral("more")).toBool() && running > after && followPage(QStringLiteral("recalls"))) {
                refreshRecalls();
                return;
            }
            if (!d->m_recallsLoaded) {
                d->m_recallsLoaded = true;
                Q_EMIT changed();
            }
            releaseDeferred();
        },
        [this](QString code) {
            d->m_recallsRun.finish();
            // A server without a withdrawal log must not keep the history hidden; a store that
            // has read one before waits for it instead.
            if ((code == QLatin1String("unknown_operation") || code == QLatin1String("invalid_input"))
                && !d->m_store.contains(QStringLiteral("recallAfter")) && !d->m_recallsLoaded) {
                d->m_recallsLoaded = true;
                Q_EMIT changed();
            }
        });
}
