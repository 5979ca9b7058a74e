#pragma once

#include <QByteArrayList>
#include <QImage>

// Finds QR codes in a greyscale picture (libzbar). Payloads come back as the raw bytes, in the
// scanner's order; judging them is the caller's business.
namespace QrDecoder {

QByteArrayList decode(const QImage& greyscale);

}
