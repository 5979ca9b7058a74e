#include "platform/qrdecoder.h"

#include <zbar.h>

#include <cstring>
#include <memory>

namespace QrDecoder {

// zbar's C interface sits in a namespace of its own when read from C++.
using namespace zbar;

QByteArrayList decode(const QImage& image)
{
    QByteArrayList payloads;
    if (image.isNull())
        return payloads;
    const QImage grey = image.format() == QImage::Format_Grayscale8 ? image
                                                                    : image.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width();
    const int height = grey.height();
    // Y800 is tightly packed; QImage rows are padded to 32 bits.
    QByteArray y800(qsizetype(width) * height, Qt::Uninitialized);
    for (int row = 0; row < height; ++row)
        std::memcpy(y800.data() + qsizetype(row) * width, grey.constScanLine(row), size_t(width));

    const std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(
        zbar_image_scanner_create(), &zbar_image_scanner_destroy);
    if (!scanner)
        return payloads;
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // Without it zbar guesses a text encoding and turns UTF-8 into mojibake.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);

    const std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> frame(zbar_image_create(),
                                                                             &zbar_image_destroy);
    if (!frame)
        return payloads;
    zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(frame.get(), unsigned(width), unsigned(height));
    // zbar only reads the buffer; it stays ours.
    zbar_image_set_data(frame.get(), y800.constData(), unsigned(y800.size()), nullptr);
    if (zbar_scan_image(scanner.get(), frame.get()) <= 0)
        return payloads;
    for (const zbar_symbol_t* symbol = zbar_image_first_symbol(frame.get()); symbol;
         symbol = zbar_symbol_next(symbol)) {
        if (zbar_symbol_get_type(symbol) != ZBAR_QRCODE)
            continue;
        payloads.append(QByteArray(zbar_symbol_get_data(symbol), qsizetype(zbar_symbol_get_data_length(symbol))));
    }
    return payloads;
}

} // namespace QrDecoder
