#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <QPointer>

#include <functional>
#include <optional>

class AcceptOrder;

// Ways a test bends the server to drive a client's failure paths. Hooks are keyed by op and stay
// until reset(). Replacing hooks (reply, raw, close) stand in for the op: it does not run and the
// state is unchanged. A delay holds back whatever answer the request gets, the op's own reply
// included (the op itself runs when the request arrives).
class ServerHooks {
public:
    void reset();

    // Answer op with this object, written as given (it need not carry "ok").
    void setReply(const QString& op, const QJsonObject& reply);
    // Lets op run again after setReply, setRawReply or setClose.
    void clearReply(const QString& op) { m_answers.remove(op); }
    // Write these bytes in place of a reply line, exactly as given (add the "\n" yourself),
    // then close: malformed JSON, a non-object, a line over the client's 2 MB limit, ...
    void setRawReply(const QString& op, const QByteArray& bytes);
    // Close the connection without answering.
    void setClose(const QString& op);
    // Hold the answer to op back by ms milliseconds.
    void setDelay(const QString& op, int ms);
    // Answer only the n-th request of op from now on (1: the next one) with the error `code`, or
    // close its connection when `code` is empty; the requests before and after run as usual.
    void setNth(const QString& op, int n, const QString& code);
    // The same with this object as the n-th request's answer.
    void setNthReply(const QString& op, int n, const QJsonObject& reply);
    // Answer every framed header with this line in place of the go-ahead.
    void refuseFramed(const QJsonObject& reply);
    // Hold the replies to op back until a request of `until` arrives, then write them in order;
    // later replies to op go out as usual. Drives a race into the order a test names.
    void holdUntil(const QString& op, const QString& until);
    // Replies to op held back by holdUntil and not yet written.
    int held(const QString& op) const;

    // Recording of what arrived; off unless a test turns it on (it keeps passwords and uploads).
    void setRecording(bool on) { m_recording = on; }
    bool recording() const { return m_recording; }
    // Every request line that parsed as a JSON object, in arrival order.
    const QList<QJsonObject>& requests() const { return m_requests; }
    QList<QJsonObject> requests(const QString& op) const;
    // Every framed header line received, without its newline, whether accepted or not.
    const QList<QByteArray>& framedHeaders() const { return m_headers; }
    // Reply lines written (raw ones included, refusals of unparsed lines not), in all or to op;
    // counted also when not recording.
    int repliesWritten() const { return m_repliesTotal; }
    int repliesWritten(const QString& op) const { return m_replies.value(op, 0); }
    // TLS connections that completed the handshake (counted also when not recording).
    int connections() const { return m_connections; }
    // Of those, the ones that resumed a session from a ticket.
    int resumedConnections() const { return m_resumed; }
    // The order first lines run in (server/acceptorder.h): connections in it, first lines held
    // there for an earlier connection, and connections passed over after the wait, in all.
    int inAcceptOrder() const;
    int heldFirstLines() const;
    int passedOver() const;

    // ---- used by the server
    struct Answer {
        enum Kind { None, Reply, Raw, Close } kind = None;
        QJsonObject reply;
        QByteArray raw;
    };
    Answer answerFor(const QString& op) const { return m_answers.value(op); }
    // answerFor, with this request counted towards setNth.
    Answer take(const QString& op);
    int delayFor(const QString& op) const { return m_delays.value(op, 0); }
    const std::optional<QJsonObject>& framedRefusal() const { return m_framedRefusal; }
    void recordRequest(const QJsonObject& request);
    void recordHeader(const QByteArray& line);
    void observe(const AcceptOrder* order) { m_order = order; }
    // True when the reply to op waits for holdUntil's request: `write` then runs once it has
    // arrived, unless `context` is gone.
    bool holdReply(const QString& op, QObject* context, std::function<void()> write);
    void countReply(const QString& op)
    {
        ++m_repliesTotal;
        ++m_replies[op];
    }
    void countConnection(bool resumed)
    {
        ++m_connections;
        m_resumed += resumed ? 1 : 0;
    }

private:
    QHash<QString, Answer> m_answers;
    QHash<QString, int> m_delays;
    struct Nth {
        int remaining = 0;
        Answer answer;
    };
    QHash<QString, Nth> m_nth;
    std::optional<QJsonObject> m_framedRefusal;
    bool m_recording = false;
    QList<QJsonObject> m_requests;
    QList<QByteArray> m_headers;
    int m_connections = 0;
    int m_resumed = 0;
    const AcceptOrder* m_order = nullptr;
    int m_repliesTotal = 0;
    QHash<QString, int> m_replies;
    QHash<QString, QString> m_holds; // op -> the op whose request releases it
    struct Held {
        QString op;
        QPointer<QObject> context;
        std::function<void()> write;
    };
    QList<Held> m_held;
};
