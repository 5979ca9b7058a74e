#pragma once

#include <QNdefMessage>
#include <QObject>
#include <QString>

#include <memory>

// The process-wide NFC reader: one owner at a time, which polls `result` for the first zendra://
// link read from a tag or phone. It only reads; sharing and tag writing answer "unavailable".
// GUI thread only.
namespace NfcTransport {

enum class Mode { Read = 0, Share = 1, WriteTag = 2 };

enum Capability { CanRead = 1, CanShare = 2, CanWriteTag = 4 };

int capabilities();
// False for a null owner or while another owner is active.
bool begin(QObject* owner, Mode mode, const QString& link);
void cancel(QObject* owner);
// Empty while waiting and for anyone but the active owner; else a zendra:// link, "unavailable"
// or "invalid".
QString result(QObject* owner);

// What the layer needs of the platform's NFC stack.
class Target : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // False when the request is refused at once.
    virtual bool readNdefMessages() = 0;
    virtual void endSession() = 0;
signals:
    void ndefMessageRead(const QNdefMessage& message);
    void error();
};

class Manager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Detection for NDEF access; false when it does not start.
    virtual bool startDetection() = 0;
signals:
    void targetDetected(NfcTransport::Target* target);
    void targetLost(NfcTransport::Target* target);
};

class Backend {
public:
    virtual ~Backend() = default;
    // Enabled and able to read NDEF messages.
    virtual bool canRead() = 0;
    virtual std::unique_ptr<Manager> manager() = 0;
};

// Test seam: replaces the backend (ending any operation); nullptr returns to the system's.
void install(std::unique_ptr<Backend> replacement);

} // namespace NfcTransport
