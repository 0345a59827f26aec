/*
 * Reads the QR codes in a QImage with zbar. decodeQRCodes converts the image to tightly packed
 * 8-bit grey, hands it to a scanner limited to QR codes and copies out the bytes of each symbol.
 * decodeQR builds on it and accepts a result of exactly one code. Nothing is kept between calls.
 */
#include "Support/QRDecode.hpp"

#include <zbar.h>

#include <cstring>
#include <memory>

namespace brindlecue::test {

std::vector<std::string> decodeQRCodes(const QImage& source) {
    if (source.isNull()) return {};
    const QImage grey = source.convertToFormat(QImage::Format_Grayscale8);
    const auto width = static_cast<unsigned>(grey.width());
    const auto height = static_cast<unsigned>(grey.height());
    // zbar wants rows without padding.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    // QImage aligns rows to four bytes: a grey row 101 pixels wide takes 104. Copying just `width`
    // bytes drops the 3 extra, which would otherwise shift each following row.
    for (unsigned y = 0; y < height; ++y) {
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * width, grey.constScanLine(static_cast<int>(y)),
                    width);
    }

    std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)> scanner(
        zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    // ZBAR_NONE addresses all symbologies at once, so this has to come before QR is enabled; the
    // other way round it would switch QR off again.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // The bytes as encoded, without a guess at their character set.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);

    std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> image(zbar::zbar_image_create(),
                                                                                   &zbar::zbar_image_destroy);
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), width, height);
    // With a null cleanup handler the buffer still belongs to `pixels`, which therefore has to
    // outlive `image`.
    zbar::zbar_image_set_data(image.get(), pixels.data(), pixels.size(), nullptr);

    std::vector<std::string> texts;
    // Zero means no symbol and a negative result means an error; both give an empty list.
    if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0) return texts;
    for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get()); symbol != nullptr;
         symbol = zbar::zbar_symbol_next(symbol)) {
        if (zbar::zbar_symbol_get_type(symbol) != zbar::ZBAR_QRCODE) continue;
        // The explicit length keeps zero bytes inside the payload, where a C string would end.
        texts.emplace_back(zbar::zbar_symbol_get_data(symbol), zbar::zbar_symbol_get_data_length(symbol));
    }
    return texts;
}

std::optional<std::string> decodeQR(const QImage& image) {
    auto texts = decodeQRCodes(image);
    if (texts.size() != 1) return std::nullopt;
    return texts.front();
}

}  // namespace brindlecue::test
