#pragma once

#include "core/chatclient.h"

#include <QPointer>
#include <QSslSocket>

// One request in flight: everything its socket events and the dispatcher share.
struct ChatClient::Request {
    QString op;
    QString rateKey; // "gid" or else "peer" of the request; the slow-mode key
    OkCallback onOk;
    ErrorCallback onError;
    std::function<void()> onSent; // once the request line is handed to the connection, if set
    RequestFlags flags = RequestFlag::None;
    bool unreported = false; // the caller alone tells the user what a failure means, if anything
    qint64 generation = 0;
    bool done = false;
    bool awaitingGoAhead = false;
    QByteArray heldLine; // the request line of a framed upload, until the go-ahead
    QPointer<QSslSocket> socket;
};
