#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// How the client treats each server operation and each error code, for the transport, the reply
// dispatcher and every send queue. An op with a rule of its own is one row in oppolicy.cpp; an op
// without one needs no row.
namespace OpPolicy {

enum Trait : unsigned {
    Quiet = 1u << 0,     // a success is not logged: polled often enough to flood the log
    Silent = 1u << 1,    // a failure is logged, never shown: a background signal a server may lack
    Framed = 1u << 2,    // the request may outgrow a plain line and go as a framed upload
    Background = 1u << 3, // a failure with the text last shown is not shown again (a complete sync clears it)
    Anonymous = 1u << 4, // sent without the session token
    Mute = 1u << 5,      // a failure ends without a log line or a message (after the session rules)
};

// A text an op shows for a code in place of the code's own.
struct CodeText {
    const char* code;
    const char* text; // translated in the ChatClient context
};

struct Policy {
    unsigned traits = 0;
    // Codes that end a failure of this op without a log line or a message: the server lacks the
    // feature, or the answer is part of the op's normal course.
    QStringList unreported;
    QList<CodeText> texts;
    // The request members naming the scope of a per-scope rate limit, first match wins.
    QStringList scopeMembers{QStringLiteral("gid"), QStringLiteral("peer")};

    bool has(Trait trait) const { return traits & trait; }
};

// The row of `op`; an op without a row gets the defaults.
const Policy& of(const QString& op);

// The names of the rows, in table order.
QStringList names();

// The rate-limit scope of a request: the first of its scope members that is a text.
QString scope(const Policy& policy, const QJsonObject& request);

// The op's own text for `code`, translated; empty when it has none.
QString text(const Policy& policy, const QString& code);

}

namespace ErrorCodes {

enum class Class {
    Transient,    // try again later: local and transport failures (the empty code), a busy server
    Terminal,     // the server refused the request itself: sending it again gives the same answer
    SessionEnded, // the session is gone; the dispatcher signs out
    RateLimited,  // wait for "retryAfter" before the next request of this op
};

Class classOf(const QString& code);

// A queued send stays queued after this code and goes again later. Every code but the terminal
// ones, and but "password_changed", after which this device's sign-in is over for good.
bool keepsQueued(const QString& code);

// "slow_mode": the limit holds for the request's scope (a group), not for the op everywhere.
bool limitsScope(const QString& code);

// "password_changed": the saved credential is no longer valid.
bool revokesSavedCredential(const QString& code);

// The user text for `code`, translated; empty for a code without one.
QString text(const QString& code);

// The text a transfer row shows for `code` over its status, translated; empty for most codes.
QString transferText(const QString& code);

// Transient or rate limited: the same request may simply go again later.
bool passes(const QString& code);

}
