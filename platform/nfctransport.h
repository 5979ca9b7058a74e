#pragma once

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

class Backend;

// Test seam: replaces the backend (ending any operation); nullptr returns to the system's.
void install(std::unique_ptr<Backend> replacement);

} // namespace NfcTransport
