#pragma once

#include <QString>

// What two nearby devices say to each other over Bluetooth LE.
namespace BleWire {

// Whether `text` may travel between nearby devices: a friend link, an offer link, a pairing link
// or a verify link, each in the one form its producer writes, of 1 to 2048 UTF-8 bytes. Group
// invite links and everything else are refused. Pure; reads only the clock for "expires".
bool validUri(const QString& text);

}
