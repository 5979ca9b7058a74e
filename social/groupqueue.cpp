/*
 * Turns a group text into one sealed outbox entry and starts the sending. queueGroup checks the
 * text, the group and the mentions against the current group list, completes the message, seals it
 * for the members and hands entry and message to enqueueSend together; a failed check or step
 * returns false before that. flushGroups then starts the next send if it may.
 */
#include "core/chatclient_p.h"

#include "core/clock.h"
#include "core/jsonnumber.h"

#include <QUuid>

// The group outbox holds each message sealed for every member device as the group stood when it
// was written, so a send retried later goes out exactly as first built; a membership change in
// between makes the server refuse it rather than reach the wrong devices. One group send is
// outstanding at a time; entries held back by slow mode wait without blocking other groups. The
// outbox and the records are stored, sent and settled by the private queue's functions.

namespace {

QString textOf(const QJsonObject& object, const char* name)
{
    return object.value(QLatin1String(name)).toString();
}

}

bool ChatClient::sendGroupText(QString gid, QString text, QString quoteFrom, QString quoteId, QStringList mentions)
{
    // Checked only here, so a direct call to queueGroup skips it.
    if (text.contains(QLatin1String("file://"), Qt::CaseInsensitive)) {
        report(tr("本机文件请作为附件发送。"));
        return false;
    }
    return queueGroup(std::move(gid), std::move(text), std::move(quoteFrom), std::move(quoteId), std::move(mentions), {});
}

// Besides message fields, extra may carry two instructions, fixedId and retryOf. True means the
// message was queued, not that it was sent.
bool ChatClient::queueGroup(QString gid, QString text, QString quoteFrom, QString quoteId, QStringList mentions,
                            QJsonObject extra)
{
    // The limit counts UTF-8 bytes of the untrimmed text: 2730 three-byte characters make 8190 and
    // pass, 2731 make 8193 and fail.
    if (text.trimmed().isEmpty() || text.toUtf8().size() > 8192) {
        report(tr("群消息长度应为 1 至 8192 字节。"));
        return false;
    }
    QJsonObject group;
    for (const QJsonValue& v : groups()) {
        if (textOf(v.toObject(), "gid") == gid) {
            group = v.toObject();
            break;
        }
    }
    if (group.isEmpty()) {
        report(tr("请等待成员名单更新，或确认仍在群中。"));
        return false;
    }
    const QJsonArray members = group.value(QStringLiteral("members")).toArray();
    const qint64 epoch = JsonNumber::whole(group.value(QStringLiteral("epoch")), 0);

    // Taken out rather than read, or the loop below would copy it into the message.
    QString id = extra.take(QStringLiteral("fixedId")).toString();
    if (id.isEmpty())
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QString retryOf = extra.take(QStringLiteral("retryOf")).toString();
    QJsonObject message{{QStringLiteral("v"), 1},
                        {QStringLiteral("gid"), gid},
                        {QStringLiteral("epoch"), epoch},
                        {QStringLiteral("from"), d->m_uid},
                        {QStringLiteral("id"), id},
                        {QStringLiteral("text"), text}};
    // A key that extra shares with the fields above replaces them, while the entry below takes its
    // id, gid and epoch from the local values.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        message.insert(it.key(), it.value());

    mentions.removeDuplicates();
    QSet<QString> allowed;
    QString ownRole;
    for (const QJsonValue& v : members) {
        allowed.insert(textOf(v.toObject(), "uid"));
        if (textOf(v.toObject(), "uid") == d->m_uid)
            ownRole = textOf(v.toObject(), "role");
    }
    // The mark for everyone joins the member uids, so one loop checks both kinds of mention. A
    // plain member needs the group's memberAll policy for it.
    if (ownRole != QLatin1String("member")
        || group.value(QStringLiteral("policy")).toObject().value(QStringLiteral("memberAll")).toBool())
        allowed.insert(QStringLiteral("*"));
    // One mention that is not allowed refuses the whole message instead of being dropped.
    for (const QString& uid : mentions) {
        if (!allowed.contains(uid)) {
            report(tr("提及对象已离群或无权提醒全体。"));
            return false;
        }
    }
    if (!mentions.isEmpty())
        message.insert(QStringLiteral("mentions"), QJsonArray::fromStringList(mentions));

    const qint64 expireSeconds = JsonNumber::whole(conversationOptions(true, gid).value(QStringLiteral("expireSeconds")), 0);
    // The expiry is a point in time, counted from writing and not from sending: 60 seconds at time
    // 1000 gives 1060.
    if (expireSeconds > 0)
        message.insert(QStringLiteral("disappears"), JsonNumber::saturatingAdd(Clock::nowSeconds(), expireSeconds));
    // Must come before the sealing, so that the quote is sealed with the message.
    if (!attachQuote(message, true, quoteFrom, quoteId))
        return false;

    QJsonObject entry{{QStringLiteral("op"), QStringLiteral("group_send")},
                      {QStringLiteral("id"), id},
                      {QStringLiteral("gid"), gid},
                      {QStringLiteral("epoch"), epoch}};
    // The blob, the expiry and the mention of everyone are repeated on the entry, outside the
    // message that is sealed.
    if (message.contains(QStringLiteral("attachment")))
        entry.insert(QStringLiteral("blob"),
                     message.value(QStringLiteral("attachment")).toObject().value(QStringLiteral("blob")));
    if (message.contains(QStringLiteral("disappears")))
        entry.insert(QStringLiteral("disappears"), message.value(QStringLiteral("disappears")));
    if (mentions.contains(QStringLiteral("*")))
        entry.insert(QStringLiteral("mentionAll"), true);
    if (!sealRecipients(entry, message, members, true))
        return false;
    attachCloudText(entry, message, members, true);

    if (!d->enqueueSend(true, entry, message, retryOf))
        return false;
    flushGroups();
    return true;
}

void ChatClient::flushGroups()
{
    // Does nothing while a group send is outstanding or before the group list is in, so it can be
    // called after each queued message.
    if (!d->m_groupSendRun.inFlight() && d->m_groupsLoaded)
        d->sendNext(true);
}
