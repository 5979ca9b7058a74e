/*
 * Sends and polls typing notices for the conversation being read, and batches receipts and status
 * probes for stored messages. setReading chooses the conversation and clears the typing state that
 * sendTyping, typingUsers and refreshTyping share. refreshConversationSignals takes reduced rows
 * from signalRows, splits them into received rows that owe a receipt and own rows to probe, and
 * sends each group as one request. Both replies go through applied, which marks the matching
 * records for the commit; lists changed that way make signalRows take its rows anew.
 */
#include "core/chatclient_p.h"
#include "core/clock.h"
#include "core/jsonnumber.h"
#include "messaging/history.h"
#include "messaging/records.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <utility>
#include <vector>

// Signals beside the messages, all readable by the server: the conversation being read, typing,
// delivery and read receipts for what this device received, and the delivery state of what the
// user sent. Every failure only clears its in-flight flag; the next private sync tries again.

namespace {

// Bounds the receipts request and the status request separately.
constexpr int maxRows = 32;
constexpr qint64 typingRepeatSeconds = 2;

QString text(const QJsonObject& row, const char* name)
{
    return row.value(QLatin1String(name)).toString();
}

// Rows that take no part in receipts or status probes.
bool signalless(const QJsonObject& row)
{
    // A missing seq reads as 0 and is refused here; without one, applied could not match the
    // server's answer to the record.
    return row.value(QStringLiteral("localMedia")).toBool() || row.value(QStringLiteral("cloudRecovered")).toBool()
           || JsonNumber::whole(row.value(QStringLiteral("seq")), 0) < 1
           || Records::withdrawn(row);
}

// Marks the records a receipts or status reply names. A row without a usable seq names nothing:
// it must not land on some record that lacks one.
QJsonObject applied(QJsonObject store, const QJsonArray& replyRows, bool receipts)
{
    // Private and group records are kept apart because the reply's "group" flag decides which list
    // a seq is looked up in; the same number may occur in both.
    QJsonArray arrays[2] = {store.value(QStringLiteral("messages")).toArray(),
                            store.value(QStringLiteral("groupMessages")).toArray()};
    bool touched[2] = {false, false};
    for (const QJsonValue& value : replyRows) {
        const QJsonObject element = value.toObject();
        const QJsonValue seq = element.value(QStringLiteral("seq"));
        if (!seq.isDouble() || seq.toDouble() < 1)
            continue;
        const int which = element.value(QStringLiteral("group")).toBool() ? 1 : 0;
        QJsonArray& records = arrays[which];
        for (qsizetype i = 0; i < records.size(); ++i) {
            QJsonObject record = records.at(i).toObject();
            // A placeholder keeps its seq, so it would match here; skipping it keeps delivery
            // marks off a withdrawn message.
            if (record.value(QStringLiteral("localMedia")).toBool() || record.value(QStringLiteral("seq")) != seq
                || Records::withdrawn(record))
                continue;
            if (receipts) {
                record.insert(QStringLiteral("ack"), true);
                record.insert(QStringLiteral("readAck"), element.value(QStringLiteral("read")).toBool());
            } else {
                // Absent members stay absent: inserting an undefined value removes the member.
                record.insert(QStringLiteral("delivered"), element.value(QStringLiteral("delivered")));
                record.insert(QStringLiteral("read"), element.value(QStringLiteral("read")));
            }
            records.replace(i, record);
            touched[which] = true;
            break;
        }
    }
    // Only a list that was really changed is written back.
    if (touched[0])
        store.insert(QStringLiteral("messages"), arrays[0]);
    if (touched[1])
        store.insert(QStringLiteral("groupMessages"), arrays[1]);
    return store;
}

}

void ChatClient::setReading(bool group, QString scope, bool markRead)
{
    // Choosing the same conversation again keeps its typing state, and does not mark it read a
    // second time.
    if (scope == d->m_readingId && group == d->m_readingGroup)
        return;
    // A nonzero start time means a typing notice is still standing. The stop has to go out before
    // the fields below change, as they still name the old conversation.
    if (!d->m_readingId.isEmpty() && d->m_lastTypingStart != 0)
        sendTyping(d->m_readingGroup, d->m_readingId, false);
    d->m_readingGroup = group;
    d->m_readingId = scope;
    // Needed even after the stop, because sendTyping can return early without resetting it, for
    // instance when the typing option has been turned off.
    d->m_lastTypingStart = 0;
    d->m_typingUsers = {};
    if (markRead && !scope.isEmpty())
        markConversationRead(group, scope);
}

void ChatClient::sendTyping(bool group, QString scope, bool active)
{
    // The self-chat has nobody to notify.
    if (scope.isEmpty() || d->m_uid.isEmpty() || scope == d->m_uid)
        return;
    if (!conversationOptions(group, scope).value(QStringLiteral("typing")).toBool())
        return;
    if (active) {
        const qint64 now = Clock::nowSeconds();
        // After a notice at second 100, one at 101 is dropped and one at 102 goes out. This is
        // checked last, so a call refused above does not use up the interval.
        if (now - d->m_lastTypingStart < typingRepeatSeconds)
            return;
        d->m_lastTypingStart = now;
    } else {
        // Stops are not throttled, and clearing the time lets the next start go out at once.
        d->m_lastTypingStart = 0;
    }
    rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("typing")},
                    {QStringLiteral("scope"), scope},
                    {QStringLiteral("group"), group},
                    {QStringLiteral("active"), active}},
        [](const QJsonObject&) {}, [](QString) {});
}

QStringList ChatClient::typingUsers(bool group, QString scope) const
{
    // Typing users are held for the conversation being read alone, so a question about another one
    // gets an empty list.
    if (scope != d->m_readingId || group != d->m_readingGroup
        || !conversationOptions(group, scope).value(QStringLiteral("typing")).toBool())
        return {};
    const QSet<QString> blockedUids = Records::blockedUids(blocked());
    const qint64 now = Clock::nowSeconds();
    QStringList out;
    // The map goes from uid to the second at which the notice lapses. Lapsed entries are filtered
    // at each call, so they vanish from the answer without a new poll.
    for (auto it = d->m_typingUsers.begin(); it != d->m_typingUsers.end(); ++it)
        if (JsonNumber::whole(it.value(), 0) > now && !blockedUids.contains(it.key()))
            out.append(it.key());
    return out;
}

// Polls once for the open conversation, with at most one poll under way. The conversation is
// copied before the request so that the reply can be checked against the one open by then.
void ChatClient::refreshTyping()
{
    if (d->m_readingId.isEmpty() || d->m_uid.isEmpty() || d->m_readingId == d->m_uid || d->m_typingPollRun.inFlight())
        return;
    if (!conversationOptions(d->m_readingGroup, d->m_readingId).value(QStringLiteral("typing")).toBool())
        return;
    d->m_typingPollRun.begin();
    const bool group = d->m_readingGroup;
    const QString scope = d->m_readingId;
    rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("typing_get")},
                    {QStringLiteral("scope"), scope},
                    {QStringLiteral("group"), group}},
        [this, group, scope](const QJsonObject& reply) {
            d->m_typingPollRun.finish();
            // The user may have moved on while the poll travelled.
            if (group != d->m_readingGroup || scope != d->m_readingId)
                return;
            const QJsonObject users = reply.value(QStringLiteral("users")).toObject();
            // An unchanged answer raises no signal, which spares listeners a refresh on each poll.
            if (users == d->m_typingUsers)
                return;
            d->m_typingUsers = users;
            Q_EMIT changed();
        },
        [this](QString) { d->m_typingPollRun.finish(); });
}

// Each stored row that takes part in receipts or status probes, reduced to what they read. A
// sync that brings nothing would otherwise walk every record of the history to find the few
// rows that still need a signal.
struct ChatClient::SignalRows {
    struct Row {
        QString conversation;
        qint64 seq = 0;
        qint64 arrival = 0;
        qint64 expires = 0; // the earlier of "blobExpires" and "disappears"; 0 for never
        bool own = false;
        bool ack = false;
        bool readAck = false;
    };
    QString uid;
    QJsonValue sources[2]; // "messages" and "groupMessages" as the rows were taken from them
    QJsonValue blocked;
    std::vector<Row> rows[2];
};

// Returns the rows kept from an earlier call while the uid, the block list and both message lists
// are the same, and otherwise builds them anew. The reference holds only until a later call
// replaces the rows. Expiry is stored as a time and left to the caller to test, so the passing of
// time alone calls for no rebuild.
const ChatClient::SignalRows& ChatClient::signalRows()
{
    const QJsonValue sources[2] = {d->m_store.value(QStringLiteral("messages")),
                                   d->m_store.value(QStringLiteral("groupMessages"))};
    const QJsonValue blockedList = d->m_store.value(QStringLiteral("blocked"));
    if (d->m_signalRows && d->m_signalRows->uid == d->m_uid && StoreJson::sameValue(d->m_signalRows->blocked, blockedList)
        && StoreJson::sameValue(d->m_signalRows->sources[0], sources[0])
        && StoreJson::sameValue(d->m_signalRows->sources[1], sources[1]))
        return *d->m_signalRows;

    auto taken = std::make_shared<SignalRows>();
    taken->uid = d->m_uid;
    taken->blocked = blockedList;
    const QSet<QString> blockedUids = Records::blockedUids(blockedList.toArray());
    QSet<QString> names;
    for (const bool group : {false, true}) {
        taken->sources[group] = sources[group];
        const QJsonArray stored = sources[group].toArray();
        std::vector<SignalRows::Row>& rows = taken->rows[group];
        rows.reserve(size_t(stored.size()));
        // The rows the visible history shows, less reactions and the rows without signals.
        for (const QJsonValue& value : stored) {
            const QJsonObject row = value.toObject();
            const QString from = text(row, "from");
            // In a private chat the blocked peer stands in "to" on the user's own messages, so
            // both ends are checked.
            if (blockedUids.contains(from) || (!group && blockedUids.contains(text(row, "to"))))
                continue;
            if (text(row, "kind") == QLatin1String("reaction") || signalless(row))
                continue;
            SignalRows::Row entry;
            for (const char* key : {"blobExpires", "disappears"}) {
                const qint64 at = JsonNumber::whole(row.value(QLatin1String(key)), 0);
                // The earliest time of at least 1 wins: 500 and 300 give 300, while 0 and 300 also
                // give 300 because 0 means unset.
                if (at >= 1 && (entry.expires == 0 || at < entry.expires))
                    entry.expires = at;
            }
            entry.conversation = *names.insert(History::scopeOf(group, row, d->m_uid)); // one copy per conversation
            entry.seq = JsonNumber::whole(row.value(QStringLiteral("seq")), 0);
            entry.arrival = JsonNumber::whole(row.value(QStringLiteral("arrival")), 0);
            entry.own = from == d->m_uid;
            entry.ack = row.value(QStringLiteral("ack")).toBool();
            entry.readAck = row.value(QStringLiteral("readAck")).toBool();
            rows.push_back(std::move(entry));
        }
    }
    d->m_signalRows = std::move(taken);
    return *d->m_signalRows;
}

// Builds up to two independent batches, each with its own in-flight flag, so a slow receipts
// request does not hold back the status probes. Rows collected while their request is still
// travelling are simply dropped; a later call collects them again from the store.
void ChatClient::refreshConversationSignals()
{
    // The visible history is empty until these lists are in.
    if (d->m_uid.isEmpty() || !historyReady())
        return;

    const SignalRows& signal = signalRows();
    const qint64 now = Clock::nowSeconds();
    QJsonArray receipts;
    std::vector<std::pair<bool, qint64>> probes;
    QHash<QString, QJsonObject> optionsCache[2];
    for (const bool group : {false, true}) {
        if (group && !d->m_groupsLoaded)
            continue;
        for (const SignalRows::Row& row : signal.rows[group]) {
            // Tested on each call, since the kept rows may have expired after they were taken.
            if (row.expires != 0 && row.expires <= now)
                continue;
            if (row.own) {
                // In the self-chat there is no other side whose delivery state could be asked for.
                if (row.conversation != d->m_uid)
                    probes.emplace_back(group, row.seq);
                continue;
            }
            // The rest waits for a later call, once the replies have marked these rows. The loop
            // still goes on, because own rows further down must reach the probes.
            if (receipts.size() >= maxRows)
                continue;
            // The options are looked up once per conversation in each call, not once per row.
            auto cached = optionsCache[group].find(row.conversation);
            if (cached == optionsCache[group].end())
                cached = optionsCache[group].insert(row.conversation, conversationOptions(group, row.conversation));
            const QJsonObject& options = cached.value();
            bool read = false;
            if (options.value(QStringLiteral("readReceipts")).toBool()) {
                // Arrival decides when the row has one, otherwise seq. With "readArrival" 7 a row
                // of arrival 5 is read; with "readThrough" 10 a row of seq 12 and no arrival is
                // not.
                read = row.arrival != 0
                           ? row.arrival <= JsonNumber::whole(options.value(QStringLiteral("readArrival")), 0)
                           : row.seq <= JsonNumber::whole(options.value(QStringLiteral("readThrough")), 0);
            }
            // A row is sent until its delivery is acknowledged, and once more when it becomes
            // read. With read receipts turned off, only the delivery is reported.
            if (!row.ack || (read && !row.readAck))
                receipts.append(QJsonObject{{QStringLiteral("group"), group},
                                            {QStringLiteral("seq"), row.seq},
                                            {QStringLiteral("read"), read}});
        }
    }

    if (!receipts.isEmpty() && !d->m_receiptsRun.inFlight()) {
        d->m_receiptsRun.begin();
        rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("receipts")}, {QStringLiteral("rows"), receipts}},
            [this](const QJsonObject& reply) {
                d->m_receiptsRun.finish();
                // The marks go into the store as it stands when the reply arrives, so changes
                // committed in the meantime are kept.
                commit(applied(d->m_store, reply.value(QStringLiteral("rows")).toArray(), true));
            },
            [this](QString) { d->m_receiptsRun.finish(); });
    }

    // Own rows are probed without end in a rotating window, so every message's state is refreshed
    // in turn however long the history grows.
    if (!probes.empty() && !d->m_statusBatchRun.inFlight()) {
        const qint64 n = qint64(probes.size());
        const qint64 taken = qMin<qint64>(n, maxRows);
        // The number of probes changes between calls, so the remainder brings an old cursor back
        // into range.
        const qint64 start = d->m_statusCursor % n;
        QJsonArray window;
        for (qint64 i = 0; i < taken; ++i) {
            // With 70 own rows the windows start at 0, 32 and 64; the third takes 64 to 69, then 0
            // to 25, and leaves the cursor at 26. Taking no more than n rows keeps a short list
            // from being probed twice in one window.
            const auto& [group, seq] = probes.at(size_t((start + i) % n));
            window.append(QJsonObject{{QStringLiteral("group"), group}, {QStringLiteral("seq"), seq}});
        }
        // The cursor moves when the request is made, not when it succeeds, so after a failure
        // these rows wait until the window comes round again.
        d->m_statusCursor = (d->m_statusCursor + taken) % n;
        d->m_statusBatchRun.begin();
        rpc(QJsonObject{{QStringLiteral("op"), QStringLiteral("status_batch")}, {QStringLiteral("rows"), window}},
            [this](const QJsonObject& reply) {
                d->m_statusBatchRun.finish();
                commit(applied(d->m_store, reply.value(QStringLiteral("rows")).toArray(), false));
            },
            [this](QString) { d->m_statusBatchRun.finish(); });
    }
}
