/*
 * Decides whether a report may be filed, and how often. check validates the form of a submission,
 * then looks up each piece of evidence in the server's own message and blob records, so a reporter
 * can cite only messages from the conversation it took part in. retryAfter and noteFiled share a
 * list of recent filing times per reporter: the first tells how long to wait, the second adds a
 * report and does not test the limit itself.
 */
#include "server/reportevidence.h"

#include "server/blobs.h"
#include "server/groupmessages.h"
#include "server/messagelog.h"

#include <QHash>
#include <QJsonArray>
#include <QList>

namespace ReportEvidence {
namespace {

using Times = QHash<QString, QList<qint64>>; // reporter -> times of its new reports, oldest first

Times& times(ServerState& state)
{
    return state.derived<Times>(QStringLiteral("moderation.reportTimes"));
}

// The row of the message `from` sent with `id` in the reported conversation, when the reporter
// took part in it; {} otherwise.
QJsonObject deliveredRow(ServerState& state, bool group, const QString& reporter, const QString& target,
                         const QString& from, const QString& id)
{
    if (group) {
        const QJsonObject row = GroupMessages::find(state, from, id);
        // A message that was not found has no gid and so fails this comparison as well.
        if (row.value(QStringLiteral("gid")) != QJsonValue(target))
            return {};
        // Uses the recipients recorded for the message rather than the present member list, so the
        // test is about who was sent it.
        return from == reporter || GroupMessages::recipients(row).contains(reporter) ? row : QJsonObject();
    }
    const qint64 seq = Messages::findSent(state, from, id);
    const QJsonObject row = seq > 0 ? Messages::find(state, seq) : QJsonObject();
    const QString to = row.value(QStringLiteral("to")).toString();
    // Accepts either direction between the two accounts, so the reporter may include its own
    // messages as context.
    const bool between = (from == reporter && to == target) || (from == target && to == reporter);
    return between ? row : QJsonObject();
}

// Whether the blob was uploaded by the message's sender for exactly this message.
bool storedFor(ServerState& state, const QString& blob, bool group, const QJsonObject& row)
{
    const QJsonObject stored = blob.isEmpty() ? QJsonObject() : Blobs::find(state, blob);
    // A blob's scope is the group id for group messages and the receiving account for direct ones,
    // matching the row's field.
    const QJsonValue scope = row.value(group ? QStringLiteral("gid") : QStringLiteral("to"));
    return !stored.isEmpty() && stored.value(QStringLiteral("uid")) == row.value(QStringLiteral("from"))
        && stored.value(QStringLiteral("group")).toBool() == group && stored.value(QStringLiteral("scope")) == scope
        && stored.value(QStringLiteral("id")) == row.value(QStringLiteral("id"));
}

}

QString check(ServerState& state, const QString& reporter, const QJsonObject& submission)
{
    const QString kind = submission.value(QStringLiteral("kind")).toString();
    const QString target = submission.value(QStringLiteral("target")).toString();
    const QJsonValue reason = submission.value(QStringLiteral("reason"));
    const QJsonValue evidence = submission.value(QStringLiteral("evidence"));
    if ((kind != QLatin1String("user") && kind != QLatin1String("group")) || (kind == QLatin1String("user") && target == reporter)
        || !reason.isString() || reason.toString().trimmed().isEmpty() || reason.toString().size() > kMaxReasonChars
        || !evidence.isArray() || evidence.toArray().size() > kMaxItems)
        return QStringLiteral("invalid_input");

    const bool group = kind == QLatin1String("group");
    qint64 textBytes = 0;
    // The first pass checks form and total size for all items before the second one does any
    // lookup, so a malformed report costs no searches.
    for (const QJsonValue& value : evidence.toArray()) {
        const QJsonObject item = value.toObject();
        const QJsonValue text = item.value(QStringLiteral("text"));
        const QJsonValue attachment = item.value(QStringLiteral("attachment"));
        if (!value.isObject() || !item.value(QStringLiteral("from")).isString() || !item.value(QStringLiteral("id")).isString()
            || (!text.isUndefined() && !text.isString()) || (!attachment.isUndefined() && !attachment.isObject()))
            return QStringLiteral("invalid_input");
        // The limit is on UTF-8 bytes summed over all items, not per item or in characters; an
        // item without text adds 0.
        textBytes += text.toString().toUtf8().size();
        if (textBytes > kMaxTextBytes)
            return QStringLiteral("invalid_input");
    }
    for (const QJsonValue& value : evidence.toArray()) {
        const QJsonObject item = value.toObject();
        const QJsonObject row = deliveredRow(state, group, reporter, target, item.value(QStringLiteral("from")).toString(),
                                             item.value(QStringLiteral("id")).toString());
        if (row.isEmpty())
            return QStringLiteral("invalid_evidence");
        const QJsonValue attachment = item.value(QStringLiteral("attachment"));
        if (attachment.isObject()
            && !storedFor(state, attachment.toObject().value(QStringLiteral("blob")).toString(), group, row))
            return QStringLiteral("invalid_evidence");
    }
    return QString();
}

qint64 retryAfter(ServerState& state, const QString& reporter)
{
    const qint64 now = state.nowSeconds();
    // The [] creates an empty list for an unknown reporter, which is why an empty one is removed
    // again below; mine must not be used after that.
    QList<qint64>& mine = times(state)[reporter];
    while (!mine.isEmpty() && mine.first() <= now - kRateWindowSeconds)
        mine.removeFirst();
    if (mine.size() < kRateLimit) {
        if (mine.isEmpty())
            times(state).remove(reporter);
        return 0;
    }
    // The wait ends when the oldest of the last kRateLimit reports leaves the window. Were the
    // limit 3 and the window 3600, times 100, 200 and 300 at now 400 would give 100 + 3600 - 400 =
    // 3300 seconds.
    return qMax<qint64>(1, mine.at(mine.size() - kRateLimit) + kRateWindowSeconds - now);
}

void noteFiled(ServerState& state, const QString& reporter)
{
    QList<qint64>& mine = times(state)[reporter];
    mine.append(state.nowSeconds());
    // Keeping the newest kRateLimit times is enough, since retryAfter looks no further back.
    while (mine.size() > kRateLimit)
        mine.removeFirst();
}

}
