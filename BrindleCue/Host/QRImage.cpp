/*
 * Turns text into greyscale QR images and keeps the drawn ones in a map guarded by a mutex. A
 * request through makeQRImage goes to one process-wide cache, which calls drawQRImage only on a
 * miss. A failed drawing is not stored, so the same text is tried again at the next request.
 */
#include "BrindleCue/Host/QRImage.hpp"

#include <qrencode.h>

#include <cstring>
#include <memory>

namespace brindlecue {

std::optional<QImage> drawQRImage(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets libqrencode pick the smallest symbol that holds the bytes. The deleter frees
    // the code on every return below.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()),
                          0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;

    // A symbol 21 modules wide gives 21 + 2 * 4 = 29 modules, so 29 * 12 = 348 pixels a side.
    const int modules = code->width + 2 * qrQuietZoneModules;
    const int side = modules * qrModulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    if (image.isNull()) return std::nullopt;
    image.fill(255);
    for (int row = 0; row < code->width; ++row) {
        for (int column = 0; column < code->width; ++column) {
            // Only the lowest bit of a module's byte tells dark from light; libqrencode uses the
            // others to mark the module's role.
            if ((code->data[row * code->width + column] & 1) == 0) continue;
            const int x0 = (column + qrQuietZoneModules) * qrModulePixels;
            const int y0 = (row + qrQuietZoneModules) * qrModulePixels;
            for (int y = y0; y < y0 + qrModulePixels; ++y) {
                // Greyscale8 has one byte per pixel, so x0 is also a byte offset. Going through
                // scanLine respects any padding at the end of a row.
                std::memset(image.scanLine(y) + x0, 0, qrModulePixels);
            }
        }
    }
    image.setDevicePixelRatio(1.0);
    return image;
}

std::optional<QImage> QRImageCache::image(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    {
        std::scoped_lock lock(mutex_);
        if (auto found = images_.find(text); found != images_.end()) return found->second;
    }
    // Drawn outside the lock; two threads asking for the same new text both draw it, and the
    // second store replaces the first with an equal image.
    auto drawn = drawQRImage(text);
    if (!drawn) return std::nullopt;
    std::scoped_lock lock(mutex_);
    if (images_.size() >= capacity) images_.clear();
    images_.insert_or_assign(text, *drawn);
    return drawn;
}

std::size_t QRImageCache::size() const {
    std::scoped_lock lock(mutex_);
    return images_.size();
}

bool QRImageCache::contains(const QString& text) const {
    std::scoped_lock lock(mutex_);
    return images_.contains(text);
}

std::optional<QImage> makeQRImage(const QString& text) {
    static QRImageCache cache;
    return cache.image(text);
}

}  // namespace brindlecue
