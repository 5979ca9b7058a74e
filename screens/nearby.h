#pragma once

#include <QString>

class QWidget;

// Moving a link to or from a nearby device: a chooser between NFC and Bluetooth LE, then the
// chosen transport. NFC that cannot be used falls back to Bluetooth LE without a word.
namespace Nearby {

// Waits of the NFC dialog; tests shorten them.
struct Intervals {
    int pollMs = 150;
    int nfcLimitMs = 60000;
};
Intervals& intervals();

// The link received, or empty.
QString read(QWidget* parent);
// Only for a zendra:// text of at most 2048 UTF-8 bytes; anything else shows nothing.
void share(QWidget* parent, const QString& link);
bool available();
// The reader's button names the transports this machine has; empty when it has none.
QString readerName();
// Whether a link could leave this machine nearby at all.
bool canShare();
bool canBroadcast();

} // namespace Nearby
