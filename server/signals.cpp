#include "server/signals.h"

#include "server/accountrecords.h"
#include "server/contacts.h"
#include "server/groupmessages.h"
#include "server/groupstate.h"
#include "server/messagelog.h"
#include "server/ops.h"
#include "server/wire.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

using namespace Wire;

// Typing indicators, delivery and read receipts.
//   typing, in memory only: {"<from>><to>": Unix second until which <from> types towards <to>},
//            also {"<from>>group:<gid>": ...} for a member typing in a group
//   section "receipts": "<seq>" -> {"delivered": true, "read": bool}; one counter numbers private
//            and group messages, so a seq names one message. A group message counts as delivered
//            (read) once any member other than its sender reported it so.
// The message rows themselves are read from their sections and never written here.

namespace {

const QString kReceipts = QStringLiteral("receipts");

QJsonObject& typingEntries(ServerState& state)
{
    return state.derived<QJsonObject>(QStringLiteral("signals.typing"));
}

constexpr qint64 kTypingSeconds = 5; // a start lasts this long unless repeated; clients repeat every 2 s
constexpr int kMaxRows = 32;

QString typingKey(const QString& from, const QString& to)
{
    return from + u'>' + to;
}

QString groupScope(const QString& gid)
{
    return QStringLiteral("group:") + gid;
}

// The private peer a typing request names (or, for a group, the group's typing scope), or the
// error code that refuses it.
QString checkPeer(ServerState& state, const QString& uid, const QJsonObject& request, QString* peer)
{
    const QJsonValue scope = request.value(QStringLiteral("scope"));
    const QJsonValue group = request.value(QStringLiteral("group"));
    if (!scope.isString() || scope.toString().isEmpty() || (!group.isUndefined() && !group.isBool()))
        return kInvalidInput;
    if (group.toBool()) {
        if (GroupState::roleOf(GroupState::group(state, scope.toString()), uid).isEmpty())
            return kNotFound;
        *peer = groupScope(scope.toString());
        return {};
    }
    *peer = scope.toString();
    if (!isUid(*peer) || AccountRecords::find(state, *peer).isEmpty())
        return kNotFound;
    if (Contacts::blockedBetween(state, uid, *peer))
        return kBlocked;
    if (!Contacts::areFriends(state, uid, *peer))
        return kNotFriends;
    return {};
}

QJsonObject typing(ServerState& state, Caller& caller, const QJsonObject& request)
{
    const QJsonValue active = request.value(QStringLiteral("active"));
    if (!active.isBool())
        return Reply::error(kInvalidInput);
    QString peer;
    if (const QString problem = checkPeer(state, caller.uid(), request, &peer); !problem.isEmpty())
        return Reply::error(problem);

    // Short-lived: pruned on every write and never saved.
    const qint64 now = state.nowSeconds();
    QJsonObject& entries = typingEntries(state);
    for (auto it = entries.begin(); it != entries.end();) {
        if (it.value().toInteger() <= now)
            it = entries.erase(it);
        else
            ++it;
    }
    if (active.toBool())
        entries.insert(typingKey(caller.uid(), peer), now + kTypingSeconds);
    else
        entries.remove(typingKey(caller.uid(), peer));
    return Reply::ok();
}

QJsonObject typingGet(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QString peer;
    if (const QString problem = checkPeer(state, caller.uid(), request, &peer); !problem.isEmpty())
        return Reply::error(problem);
    // Only the peer typing towards the asker: whom else it writes to is not the asker's business.
    QJsonObject users;
    const QJsonObject& entries = typingEntries(state);
    if (request.value(QStringLiteral("group")).toBool()) {
        for (const QString& member : GroupState::memberUids(GroupState::group(state, request.value(QStringLiteral("scope")).toString()))) {
            const qint64 until = entries.value(typingKey(member, peer)).toInteger();
            if (member != caller.uid() && until > state.nowSeconds())
                users.insert(member, until);
        }
        return Reply::ok({{QStringLiteral("users"), users}});
    }
    const qint64 until = entries.value(typingKey(peer, caller.uid())).toInteger();
    if (until > state.nowSeconds())
        users.insert(peer, until);
    return Reply::ok({{QStringLiteral("users"), users}});
}

// The request's rows, or false when any is malformed. Each row: "seq" (whole number >= 1),
// "group" and (receipts) "read", booleans that default to false.
bool parseRows(const QJsonObject& request, bool receipts, QJsonArray* rows)
{
    const QJsonValue value = request.value(QStringLiteral("rows"));
    if (!value.isArray() || value.toArray().size() > kMaxRows)
        return false;
    for (const QJsonValue& v : value.toArray()) {
        const QJsonObject row = v.toObject();
        const QJsonValue seq = row.value(QStringLiteral("seq"));
        const QJsonValue group = row.value(QStringLiteral("group"));
        const QJsonValue read = row.value(QStringLiteral("read"));
        if (!v.isObject() || !seq.isDouble() || seq.toDouble() < 1 || seq.toDouble() != double(seq.toInteger())
            || (!group.isUndefined() && !group.isBool()) || (receipts && !read.isUndefined() && !read.isBool()))
            return false;
        QJsonObject parsed{{QStringLiteral("seq"), seq.toInteger()}, {QStringLiteral("group"), group.toBool()}};
        if (receipts)
            parsed.insert(QStringLiteral("read"), read.toBool());
        rows->append(parsed);
    }
    return true;
}

// The stored private message rows with these seqs, by seq.
QHash<qint64, QJsonObject> messageRows(ServerState& state, const QSet<qint64>& seqs)
{
    QHash<qint64, QJsonObject> found;
    if (seqs.isEmpty())
        return found;
    for (const qint64 seq : seqs)
        if (const QJsonObject row = Messages::find(state, seq); !row.isEmpty())
            found.insert(seq, row);
    return found;
}

QSet<qint64> seqsOf(const QJsonArray& rows, bool group)
{
    QSet<qint64> seqs;
    for (const QJsonValue& v : rows)
        if (v.toObject().value(QStringLiteral("group")).toBool() == group)
            seqs.insert(v.toObject().value(QStringLiteral("seq")).toInteger());
    return seqs;
}

// The caller holds the message as its recipient (not its sender).
bool receives(const QJsonObject& message, bool group, const QString& uid)
{
    if (message.isEmpty() || message.value(QStringLiteral("from")).toString() == uid)
        return false;
    return group ? message.value(QStringLiteral("boxes")).toObject().contains(uid)
                 : message.value(QStringLiteral("to")).toString() == uid;
}

QJsonObject receiptsOp(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonArray rows;
    if (!parseRows(request, true, &rows))
        return Reply::error(kInvalidInput);

    const QHash<qint64, QJsonObject> messages = messageRows(state, seqsOf(rows, false));
    const QHash<qint64, QJsonObject> groupMessages = GroupMessages::rowsAt(state, seqsOf(rows, true));
    QJsonArray accepted;
    for (const QJsonValue& v : rows) {
        const QJsonObject row = v.toObject();
        const bool group = row.value(QStringLiteral("group")).toBool();
        const qint64 seq = row.value(QStringLiteral("seq")).toInteger();
        // Only a recipient of a message reports on it.
        if (!receives(group ? groupMessages.value(seq) : messages.value(seq), group, caller.uid()))
            continue;
        const QString key = QString::number(seq);
        const QJsonObject before = state.section(kReceipts).value(key).toObject();
        // Once read stays read: another device of the recipient may still report only delivery.
        state.put(kReceipts, key, QJsonObject{{QStringLiteral("delivered"), true},
                                         {QStringLiteral("read"), before.value(QStringLiteral("read")).toBool()
                                                                      || row.value(QStringLiteral("read")).toBool()}});
        accepted.append(row);
    }
    return Reply::ok({{QStringLiteral("rows"), accepted}});
}

QJsonObject statusBatch(ServerState& state, Caller& caller, const QJsonObject& request)
{
    QJsonArray rows;
    if (!parseRows(request, false, &rows))
        return Reply::error(kInvalidInput);

    const QHash<qint64, QJsonObject> messages = messageRows(state, seqsOf(rows, false));
    const QHash<qint64, QJsonObject> groupMessages = GroupMessages::rowsAt(state, seqsOf(rows, true));
    const QJsonObject& receipts = state.section(kReceipts);
    QJsonArray out;
    for (const QJsonValue& v : rows) {
        const QJsonObject row = v.toObject();
        const bool group = row.value(QStringLiteral("group")).toBool();
        const qint64 seq = row.value(QStringLiteral("seq")).toInteger();
        const QJsonObject message = group ? groupMessages.value(seq) : messages.value(seq);
        // Only the sender learns how far its message got; the self-chat has no one to tell.
        if (message.isEmpty() || message.value(QStringLiteral("from")).toString() != caller.uid()
            || (!group && message.value(QStringLiteral("to")).toString() == caller.uid()))
            continue;
        const QJsonObject receipt = receipts.value(QString::number(seq)).toObject();
        out.append(QJsonObject{{QStringLiteral("seq"), seq},
                               {QStringLiteral("group"), group},
                               {QStringLiteral("delivered"), receipt.value(QStringLiteral("delivered")).toBool()},
                               {QStringLiteral("read"), receipt.value(QStringLiteral("read")).toBool()}});
    }
    return Reply::ok({{QStringLiteral("rows"), out}});
}

}

void Signals::adoptLegacy(ServerState& state, const QJsonObject& legacy)
{
    const QJsonObject receipts = legacy.value(kReceipts).toObject();
    for (auto it = receipts.begin(); it != receipts.end(); ++it)
        state.put(kReceipts, it.key(), it.value());
}

void registerSignalOps(OpTable& table)
{
    table.add(QStringLiteral("typing"), typing);
    table.add(QStringLiteral("typing_get"), typingGet);
    table.add(QStringLiteral("receipts"), receiptsOp);
    table.add(QStringLiteral("status_batch"), statusBatch);
}
