#include "server/addressshares.h"
#include "server/logging.h"
#include "server/protocol.h"
#include "server/server.h"
#include "server/waiting.h"
#include "server/wire.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTimer>

#include <memory>
#include <utility>

namespace {
constexpr int kWaitStepMs = 2; // how often a waiting op is run again

QString opOf(const QByteArray& line)
{
    return QJsonDocument::fromJson(line).object().value(QStringLiteral("op")).toString();
}
}

QByteArray ZendraServer::replyLine(const QJsonObject& reply)
{
    return QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
}

ZendraServer::Outcome ZendraServer::answer(const QByteArray& line, const QString& frameToken, const QString& peerAddress)
{
    Outcome outcome = answerOnce(line, frameToken, peerAddress, true);
    if (outcome.kind == Outcome::Later && !outcome.bytes.isEmpty())
        outcome = Outcome{Outcome::Reply, outcome.bytes, 0, outcome.op}; // nobody else runs meanwhile: no wait
    if (!flushNow() && outcome.kind == Outcome::Reply)
        return Outcome{Outcome::Reply, replyLine(Reply::error(Wire::kServerError)), outcome.delayMs, outcome.op};
    return outcome;
}

void ZendraServer::answerLater(const QByteArray& line, const QString& frameToken, const QString& peerAddress,
                               QObject* context, std::function<void(const Outcome&)> done)
{
    answerWith(std::make_shared<Passwords::Work>(), line, frameToken, peerAddress, context, done, true);
}

void ZendraServer::answerWith(const std::shared_ptr<Passwords::Work>& work, const QByteArray& line,
                              const QString& frameToken, const QString& peerAddress, const QPointer<QObject>& context,
                              const std::function<void(const Outcome&)>& done, bool record)
{
    Outcome outcome;
    {
        const Passwords::Offload offload(*work);
        outcome = answerOnce(line, frameToken, peerAddress, record);
    }
    if (outcome.kind == Outcome::Later && !outcome.bytes.isEmpty()) {
        // The op waits (Waiting::reply): run again until it answers otherwise or its time is up,
        // then answered with what it says by then. It changes nothing while it waits.
        const auto until = std::make_shared<QDeadlineTimer>(outcome.delayMs);
        auto step = std::make_shared<std::function<void()>>();
        *step = [this, self = std::weak_ptr(step), until, line, frameToken, peerAddress, context, done] {
            if (!context)
                return;
            Outcome next = answerOnce(line, frameToken, peerAddress, false);
            const bool waiting = next.kind == Outcome::Later && !next.bytes.isEmpty();
            if (waiting && !until->hasExpired()) {
                if (const auto again = self.lock())
                    QTimer::singleShot(kWaitStepMs, context, [again] { (*again)(); });
                return;
            }
            if (waiting)
                next = Outcome{Outcome::Reply, next.bytes, 0, next.op};
            done(next);
        };
        QTimer::singleShot(kWaitStepMs, context, [step] { (*step)(); });
        return;
    }
    if (outcome.kind != Outcome::Later || !work->hasPending()) {
        if (outcome.kind == Outcome::Later)
            outcome = Outcome{Outcome::Reply, replyLine(Reply::error(Wire::kServerError)), 0, outcome.op};
        if (!m_unflushed && m_flushesQueued == 0)
            return done(outcome);
        // The reply waits for the disk on another thread; the event loop serves others meanwhile.
        // One that changed nothing waits too while a flush is under way: it may have read another
        // request's change, which a power cut could still take back. The one flush thread runs
        // its work in order, so this one goes out once that flush is done.
        const bool flush = std::exchange(m_unflushed, false);
        ++m_flushesQueued;
        m_flushPool.start([this, gate = m_flushGate, flush, outcome, context, done] {
            if (gate && flush)
                gate();
            QString error;
            const bool flushed = !flush || m_store.flush(&error);
            QMetaObject::invokeMethod(this, [this, outcome, flushed, error, context, done] {
                --m_flushesQueued;
                if (!flushed)
                    qCWarning(lcServer).noquote() << "state not flushed to the disk:" << error;
                if (context)
                    done(flushed ? outcome
                                 : Outcome{Outcome::Reply, replyLine(Reply::error(Wire::kServerError)), outcome.delayMs, outcome.op});
            }, Qt::QueuedConnection);
        });
        return;
    }
    // Hashes are slow on purpose: one address may have only a few waiting for a worker, so that a
    // flood from it cannot make everyone else's sign-in wait. The excess is refused, never queued.
    const QString owner = AddressShares::owner(peerAddress);
    int& hashing = m_hashesByAddress[owner];
    if (hashing >= m_hashesPerAddress) {
        AddressShares::reached("password work per address", owner);
        QJsonObject busy = Reply::error(Wire::kRateLimited);
        busy.insert(QStringLiteral("retryAfter"), 1);
        return done(Outcome{Outcome::Reply, replyLine(busy), 0, opOf(line)});
    }
    ++hashing;
    m_pool.start([this, gate = m_workerGate, work, line, frameToken, peerAddress, owner, context, done] {
        if (gate)
            gate();
        work->run();
        QMetaObject::invokeMethod(this, [this, work, line, frameToken, peerAddress, owner, context, done] {
            const auto held = m_hashesByAddress.find(owner);
            if (held != m_hashesByAddress.end() && --*held <= 0)
                m_hashesByAddress.erase(held);
            if (context)
                answerWith(work, line, frameToken, peerAddress, context, done, false);
        }, Qt::QueuedConnection);
    });
}

ZendraServer::Outcome ZendraServer::answerOnce(const QByteArray& line, const QString& frameToken,
                                               const QString& peerAddress, bool record)
{
    QString op;
    Outcome outcome = answerRequest(line, frameToken, peerAddress, record, op);
    outcome.op = op;
    return outcome;
}

ZendraServer::Outcome ZendraServer::answerRequest(const QByteArray& line, const QString& frameToken,
                                                  const QString& peerAddress, bool record, QString& op)
{
    const auto refuse = [](const QString& code, int delayMs = 0) {
        return Outcome{Outcome::Reply, replyLine(Reply::error(code)), delayMs};
    };

    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject())
        return refuse(Wire::kInvalidInput);
    const QJsonObject request = doc.object();
    if (record) // once per request, also when it is answered again after its password work
        m_hooks.recordRequest(request);
    const QJsonValue opValue = request.value(QStringLiteral("op"));
    if (!opValue.isString())
        return refuse(Wire::kInvalidInput);
    op = opValue.toString();
    const QString token = request.value(QStringLiteral("token")).toString();
    if (!frameToken.isEmpty() && (!Protocol::mayFrame(op) || token != frameToken))
        return refuse(QStringLiteral("invalid_frame"));

    const int delayMs = m_hooks.delayFor(op);
    const ServerHooks::Answer hook = record ? m_hooks.take(op) : m_hooks.answerFor(op);
    switch (hook.kind) {
    case ServerHooks::Answer::Reply:
        return Outcome{Outcome::Reply, replyLine(hook.reply), delayMs};
    case ServerHooks::Answer::Raw:
        return Outcome{Outcome::Raw, hook.raw, delayMs};
    case ServerHooks::Answer::Close:
        return Outcome{Outcome::Close, {}, delayMs};
    case ServerHooks::Answer::None:
        break;
    }

    const OpTable::Entry* entry = m_ops.find(op);
    if (!entry)
        return refuse(Wire::kUnknownOperation, delayMs);
    // The caller is whoever the token names; nothing else in the request says who it is.
    const std::shared_ptr<Session> session = m_state.findSession(token);
    if (!session && entry->access != OpAccess::Public)
        return refuse(Wire::kUnauthorized, delayMs);

    Session anonymous;
    (session ? *session : anonymous).address = peerAddress;
    ServerState::Checkpoint before = m_state.checkpoint();
    const quint64 changesBefore = m_state.changes();
    QJsonObject reply = entry->run(m_state, session ? *session : anonymous, request);
    const auto [textMember, text] = m_state.takeReplyText();
    const int waitMs = Waiting::take(reply);
    if (Reply::isLater(reply))
        return Outcome{Outcome::Later, {}, delayMs};
    if (!reply.value(QStringLiteral("ok")).isBool()) {
        qCWarning(lcServer).noquote() << "op" << op << "replied without a boolean \"ok\"";
        reply = Reply::error(Wire::kServerError);
    }
    // A change that did not reach the disk is undone and never answered as done; a request that
    // changed nothing is answered even while saving fails.
    if (!persist() && m_state.changes() != changesBefore) {
        m_state.restore(std::move(before));
        reply = Reply::error(Wire::kServerError);
    }
    QByteArray bytes = !textMember.isEmpty() && reply.value(QStringLiteral("ok")).toBool()
        ? Wire::lineWithText(reply, textMember, text)
        : replyLine(reply);
    if (bytes.size() > Protocol::kLargestReply) {
        qCWarning(lcServer).noquote() << "op" << op << "reply of" << bytes.size() << "bytes exceeds the client's limit";
        bytes = replyLine(Reply::error(QStringLiteral("reply_too_large")));
    }
    if (waitMs > 0 && m_state.changes() == changesBefore)
        return Outcome{Outcome::Later, bytes, waitMs};
    return Outcome{Outcome::Reply, bytes, delayMs};
}
