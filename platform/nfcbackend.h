#pragma once

#include "platform/nfctransport.h"

#include <QNdefMessage>
#include <QObject>

#include <functional>
#include <memory>

// What the NFC layer needs of the platform's stack. Events are callbacks the layer sets and
// clears; they run later from the event loop, never inside the call that caused them.
namespace NfcTransport {

class Target : public QObject {
public:
    using QObject::QObject;
    // False when the request is refused at once.
    virtual bool readNdefMessages() = 0;
    virtual void endSession() = 0;

    std::function<void(const QNdefMessage&)> messageRead;
    std::function<void()> failed;
};

class Manager : public QObject {
public:
    using QObject::QObject;
    // Detection for NDEF access; false when it does not start.
    virtual bool startDetection() = 0;

    std::function<void(Target*)> detected;
    std::function<void(Target*)> lost;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Enabled and able to read NDEF messages.
    virtual bool canRead() = 0;
    virtual std::unique_ptr<Manager> manager() = 0;
};

} // namespace NfcTransport
