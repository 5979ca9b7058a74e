/*
 * Holds canned answers, delays and held replies per op, along with the records and counters a test
 * reads back. A request is noted by recordRequest, which may release replies held for it, and take
 * yields the answer that stands in for the op, if there is one. A reply offered to holdReply is
 * either kept here as a closure or left to the caller to write.
 */
#include "server/hooks.h"

#include "server/acceptorder.h"

#include <QTimer>

#include <algorithm>

// Recording and the observed accept order survive a reset. Replies still held are discarded
// unwritten.
void ServerHooks::reset()
{
    m_answers.clear();
    m_delays.clear();
    m_nth.clear();
    m_framedRefusal.reset();
    m_requests.clear();
    m_headers.clear();
    m_connections = 0;
    m_resumed = 0;
    m_repliesTotal = 0;
    m_replies.clear();
    m_holds.clear();
    m_held.clear();
}

void ServerHooks::setReply(const QString& op, const QJsonObject& reply)
{
    m_answers.insert(op, Answer{Answer::Reply, reply, {}});
}

void ServerHooks::setRawReply(const QString& op, const QByteArray& bytes)
{
    m_answers.insert(op, Answer{Answer::Raw, {}, bytes});
}

void ServerHooks::setClose(const QString& op)
{
    m_answers.insert(op, Answer{Answer::Close, {}, {}});
}

void ServerHooks::setDelay(const QString& op, int ms)
{
    m_delays.insert(op, ms);
}

void ServerHooks::setNth(const QString& op, int n, const QString& code)
{
    Answer answer = code.isEmpty() ? Answer{Answer::Close, {}, {}}
                                   : Answer{Answer::Reply, {{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}}, {}};
    m_nth.insert(op, Nth{qMax(n, 1), answer});
}

void ServerHooks::setNthReply(const QString& op, int n, const QJsonObject& reply)
{
    m_nth.insert(op, Nth{qMax(n, 1), Answer{Answer::Reply, reply, {}}});
}

// A standing answer wins and leaves the n-th count untouched, so requests it answers do not count
// towards setNth.
ServerHooks::Answer ServerHooks::take(const QString& op)
{
    const Answer standing = m_answers.value(op);
    if (standing.kind != Answer::None)
        return standing;
    const auto nth = m_nth.find(op);
    // With n = 3 the count falls to 2, then 1, and both requests run as usual; at 0 the third gets
    // the answer and the entry is erased.
    if (nth == m_nth.end() || --nth->remaining > 0)
        return {};
    const Answer answer = nth->answer;
    m_nth.erase(nth);
    return answer;
}

void ServerHooks::refuseFramed(const QJsonObject& reply)
{
    m_framedRefusal = reply;
}

QList<QJsonObject> ServerHooks::requests(const QString& op) const
{
    QList<QJsonObject> matching;
    for (const QJsonObject& r : m_requests)
        if (r.value(QStringLiteral("op")).toString() == op)
            matching.append(r);
    return matching;
}

void ServerHooks::recordRequest(const QJsonObject& request)
{
    if (m_recording)
        m_requests.append(request);
    // Holds are served even when recording is off.
    if (m_holds.isEmpty())
        return;
    const QString op = request.value(QStringLiteral("op")).toString();
    for (auto hold = m_holds.begin(); hold != m_holds.end();) {
        if (hold.value() != op) {
            ++hold;
            continue;
        }
        const QString released = hold.key();
        // The hold goes before its replies are released, so later replies to that op are no longer
        // kept. One request may release several ops, hence the loop runs on.
        hold = m_holds.erase(hold);
        for (auto held = m_held.begin(); held != m_held.end();) {
            if (held->op != released) {
                ++held;
                continue;
            }
            // After this request's own answer has started, never inside it.
            if (held->context)
                QTimer::singleShot(0, held->context, held->write);
            held = m_held.erase(held);
        }
    }
}

// An op waits for one other op at a time; a second call replaces the first, and replies already
// held then wait for the new one.
void ServerHooks::holdUntil(const QString& op, const QString& until)
{
    m_holds.insert(op, until);
}

int ServerHooks::held(const QString& op) const
{
    return int(std::count_if(m_held.begin(), m_held.end(), [&](const Held& h) { return h.op == op && h.context; }));
}

// On false the caller still has to write the reply itself.
bool ServerHooks::holdReply(const QString& op, QObject* context, std::function<void()> write)
{
    if (!m_holds.contains(op))
        return false;
    m_held.append(Held{op, context, std::move(write)});
    return true;
}

void ServerHooks::recordHeader(const QByteArray& line)
{
    if (m_recording)
        m_headers.append(line);
}

int ServerHooks::inAcceptOrder() const
{
    return m_order ? m_order->size() : 0;
}

int ServerHooks::heldFirstLines() const
{
    return m_order ? m_order->held() : 0;
}

int ServerHooks::passedOver() const
{
    return m_order ? m_order->passedOver() : 0;
}
