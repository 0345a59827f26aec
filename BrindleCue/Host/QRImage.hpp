#pragma once

#include <QImage>
#include <QString>

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

namespace brindlecue {

/// Pixels per QR module; the views scale the image themselves, without interpolation.
inline constexpr int qrModulePixels = 12;
/// Light modules around the symbol on each side, so that a reader finds it on any background.
inline constexpr int qrQuietZoneModules = 4;

/// Draws a QR code (error correction level M, byte mode of the UTF-8 text) as a greyscale image:
/// every module a square of qrModulePixels, the quiet zone included. None for an empty text or
/// when the text does not fit in a QR code.
std::optional<QImage> drawQRImage(const QString& text);

/// The drawn images of the last texts asked for. It holds at most `capacity` images: once it
/// holds that many, it is emptied before the next new image is stored.
class QRImageCache {
public:
    static constexpr std::size_t capacity = 9;

    std::optional<QImage> image(const QString& text);
    std::size_t size() const;
    bool contains(const QString& text) const;

private:
    mutable std::mutex mutex_;
    std::map<QString, QImage> images_;
};

/// The QR image for a text from the process-wide cache; none for an empty text or when drawing
/// fails. Safe on any thread (image providers of views may run off the GUI thread).
std::optional<QImage> makeQRImage(const QString& text);

}  // namespace brindlecue
