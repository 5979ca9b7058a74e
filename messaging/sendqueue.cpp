/*
 * Carries a message from the user's text to its settled record. queuePrivate builds the readable
 * record and the sealed outbox entry, enqueueSend puts both into one commit, and flush lets
 * sendNext send the first entry that nextSend finds ready. A success or a final error ends in
 * finishSend, which removes the entry, settles the record and flushes again. The message id ties
 * the reply to both entry and record.
 */
#include "core/chatclient_p.h"

#include "attachments/attachmentpolicy.h"
#include "core/clock.h"
#include "core/jsonnumber.h"
#include "core/oppolicy.h"
#include "messaging/records.h"

#include <QUuid>

// The private outbox holds each message sealed, so a send that is retried later goes out exactly
// as first built. One send is outstanding at a time; the queue drains in order, one entry per
// round trip, apart from entries a rate limit or an unprepared attachment holds back. The group
// outbox (social/groupqueue.cpp) is stored, sent and settled by the same functions.

bool ChatClient::sendText(QString peer, QString text, QString quoteFrom, QString quoteId)
{
    if (text.contains(QLatin1String("file://"), Qt::CaseInsensitive)) {
        report(tr("本机文件请作为附件发送。"));
        return false;
    }
    return queuePrivate(std::move(peer), std::move(text), std::move(quoteFrom), std::move(quoteId), {});
}

bool ChatClient::queuePrivate(QString peer, QString text, QString quoteFrom, QString quoteId, QJsonObject extra)
{
    // The limit counts UTF-8 bytes, not characters: 2730 Chinese characters of three bytes each
    // make 8190 and pass, 2731 make 8193 and do not. Trimming is for the test alone; the text
    // keeps its outer spaces.
    if (d->m_uid.isEmpty() || !hasSession() || text.trimmed().isEmpty() || text.toUtf8().size() > 8192) {
        report(tr("请输入 1 至 8192 字节的消息并确认已登录。"));
        return false;
    }
    QJsonObject recipient;
    if (peer == d->m_uid) {
        recipient = ownProfile();
    } else {
        for (const QJsonValue& row : friends()) {
            if (row.toObject().value(QStringLiteral("uid")).toString() == peer) {
                recipient = row.toObject();
                break;
            }
        }
    }
    if (recipient.isEmpty()) {
        report(tr("请选择已通过验证的好友。"));
        return false;
    }

    // "fixedId" and "retryOf" steer this method and are taken out of `extra` before the rest is
    // copied, so neither ends up in the record.
    QString id = extra.take(QStringLiteral("fixedId")).toString();
    if (id.isEmpty())
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    QJsonObject record{{QStringLiteral("v"), 1},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("from"), d->m_uid},
                       {QStringLiteral("to"), peer},
                       {QStringLiteral("text"), text}};
    const QString retryOf = extra.take(QStringLiteral("retryOf")).toString();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());

    // The expiry is an absolute time fixed at queueing: at 1000 with 60 seconds it is 1060, so
    // time spent waiting in the outbox counts.
    const qint64 expireSeconds = JsonNumber::whole(conversationOptions(false, peer).value(QStringLiteral("expireSeconds")), 0);
    if (expireSeconds > 0)
        record.insert(QStringLiteral("disappears"), JsonNumber::saturatingAdd(Clock::nowSeconds(), expireSeconds));
    // This method has not yet queued anything, so a failure here or in sealing leaves no entry
    // without a record.
    if (!attachQuote(record, false, quoteFrom, quoteId))
        return false;

    QJsonObject entry{{QStringLiteral("id"), id}, {QStringLiteral("peer"), peer}};
    if (record.contains(QStringLiteral("attachment")))
        entry.insert(QStringLiteral("blob"),
                     record.value(QStringLiteral("attachment")).toObject().value(QStringLiteral("blob")));
    if (record.contains(QStringLiteral("disappears")))
        entry.insert(QStringLiteral("disappears"), record.value(QStringLiteral("disappears")));
    if (!sealPrivate(entry, record, recipient))
        return false;
    const QJsonObject own = ownProfile();
    // For a message to oneself the own profile is listed once, not as both sender and recipient.
    attachCloudText(entry, record, peer == d->m_uid ? QJsonArray{own} : QJsonArray{own, recipient}, false);

    if (!d->enqueueSend(false, entry, record, retryOf))
        return false;
    flush();
    return true;
}

bool ChatClient::Private::enqueueSend(bool group, const QJsonObject& entry, QJsonObject record, const QString& retryOf)
{
    // Entry and record are changed in one copy of the store and handed to a single commit, so
    // neither is saved without the other.
    QJsonObject store = m_store;
    const QString outboxKey = group ? QStringLiteral("groupOutbox") : QStringLiteral("outbox");
    QJsonArray outbox = store.value(outboxKey).toArray();
    outbox.append(entry);
    store.insert(outboxKey, outbox);
    Records::setStatus(record, Records::Status::Pending);
    record.insert(QStringLiteral("created"), Clock::nowSeconds());
    const QString listKey = Records::listKey(group);
    if (!retryOf.isEmpty()) {
        // Only a failed record gives way to its retry; one with that id in another state stays.
        Records::dropWhere(store, listKey, [&](const QJsonObject& old) {
            return Records::identity(old) == Records::identity(m_uid, retryOf)
                   && Records::status(old) == Records::Status::Failed;
        });
    }
    QJsonArray rows = store.value(listKey).toArray();
    // No arrival store is passed, as the record is one's own. With Replace, a "fixedId" used
    // before updates its row instead of adding a second.
    Records::file(rows, record, Records::Placement::AtEnd, Records::OnDuplicate::Replace);
    store.insert(listKey, rows);
    return q->commit(store);
}

void ChatClient::flush()
{
    if (!d->m_sendRun.inFlight())
        d->sendNext(false);
}

// The caller must have checked that no send is in flight, since this starts one without looking.
void ChatClient::Private::sendNext(bool group)
{
    if (m_uid.isEmpty() || !q->hasSession())
        return;
    const QString op = group ? QStringLiteral("group_send") : QStringLiteral("send");
    const QJsonArray outbox = m_store.value(group ? QStringLiteral("groupOutbox") : QStringLiteral("outbox")).toArray();
    if (outbox.isEmpty())
        return;
    const QJsonObject entry = nextSend(outbox, op);
    if (entry.isEmpty())
        return;
    QJsonObject request = entry;
    request.insert(QStringLiteral("op"), op);
    (group ? m_groupSendRun : m_sendRun).begin();
    // The callbacks hold the id rather than a position, because the outbox can change before the
    // reply comes.
    const QJsonValue id = entry.value(QStringLiteral("id"));
    q->rpc(
        request,
        [this, group, id](const QJsonObject& reply) { finishSend(group, id, reply.value(QStringLiteral("seq")), QString()); },
        [this, group, id](QString code) {
            (group ? m_groupSendRun : m_sendRun).finish();
            // With any other code the entry stays in the outbox and waits for a later flush;
            // sending again from here would loop while the error lasts.
            if (terminalSendError(code))
                finishSend(group, id, QJsonValue::Null, code);
        });
}

QJsonObject ChatClient::Private::nextSend(const QJsonArray& queue, const QString& op) const
{
    const qint64 now = Clock::nowSeconds();
    // A limit holds while its time is later than now: one set to 100 blocks at 99 and is over at
    // 100.
    if (m_rateLimits.value(op, 0) > now)
        return {};
    const QJsonObject transfers = m_store.value(QStringLiteral("transfers")).toObject();
    for (const QJsonValue& value : queue) {
        const QJsonObject entry = value.toObject();
        if (entry.contains(QStringLiteral("blob"))) {
            const QJsonObject manifest = transfers.value(entry.value(QStringLiteral("blob")).toString())
                                             .toObject()
                                             .value(QStringLiteral("manifest"))
                                             .toObject();
            // A transfer that is not in the store gives an empty manifest, so its entry waits too.
            // Skipping instead of returning lets later entries go ahead.
            if (!manifest.contains(QStringLiteral("relayOnly")) || AttachmentPolicy::mustRelay(manifest))
                continue;
        }
        // toString on a numeric JSON value gives an empty text, so the gid goes through QVariant,
        // which gives its digits.
        const QString scope = entry.contains(QStringLiteral("gid")) ? entry.value(QStringLiteral("gid")).toVariant().toString()
                                                                    : entry.value(QStringLiteral("peer")).toString();
        if (m_rateLimits.value(op + u':' + scope, 0) <= now)
            return entry;
    }
    return {};
}

bool SendQueuePart::terminalSendError(const QString& code)
{
    return !ErrorCodes::keepsQueued(code);
}

void ChatClient::Private::finishSend(bool group, const QJsonValue& id, const QJsonValue& seq, const QString& error)
{
    (group ? m_groupSendRun : m_sendRun).finish();
    QJsonObject store = m_store;
    const QString outboxKey = group ? QStringLiteral("groupOutbox") : QStringLiteral("outbox");
    QJsonArray outbox = store.value(outboxKey).toArray();
    Records::dropEntries(outbox, id);
    store.insert(outboxKey, outbox);

    const QString listKey = Records::listKey(group);
    QJsonArray rows = store.value(listKey).toArray();
    const qsizetype found = id.isString() ? Records::find(rows, m_uid, id.toString()) : -1;
    if (found >= 0) {
        QJsonObject record = rows.at(found).toObject();
        const Records::Status status = Records::status(record);
        // A message withdrawn while its send was under way stays a placeholder, whatever the
        // reply.
        if (status != Records::Status::Retracted) {
            if (!error.isEmpty()) {
                // A late error does not undo an accepted record, whereas a success turns even a
                // failed one into accepted.
                if (status != Records::Status::Accepted) {
                    Records::setStatus(record, Records::Status::Failed);
                    record.insert(QStringLiteral("error"), error);
                }
            } else {
                Records::setStatus(record, Records::Status::Accepted);
                record.insert(QStringLiteral("seq"), seq);
            }
            rows.replace(found, record);
        }
    }
    store.insert(listKey, rows);
    // A failed commit ends the drain here; a later flush has to start it again.
    if (!q->commit(store))
        return;
    if (group)
        q->flushGroups();
    else
        q->flush();
}
