#pragma once

#include <QString>

class QWidget;

namespace Pairing {

// The code-reading dialog: a link from the camera, an image file, the clipboard or a nearby
// device. The trimmed text when accepted, else empty; `*nearbyUsed` says whether it came nearby.
QString readCode(QWidget* parent, const QString& title, bool* nearbyUsed);
// The code-showing dialog: `text` as a QR code with `caption` under it; nothing for an empty text.
void showCode(QWidget* parent, const QString& title, const QString& text, const QString& caption);

}
