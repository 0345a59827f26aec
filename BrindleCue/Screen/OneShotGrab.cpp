/*
 * Takes single pictures of a display through one shared grabber, which is created on first use.
 * Access to the grabber goes through one mutex, held for the whole of a grab including the
 * callback that reads the pixels. The snapshot is built on that callback and copies the pixels
 * into an image of its own. Downscaling to JPEG needs neither the grabber nor the lock, since it
 * works on a picture the caller already has.
 */
#include "BrindleCue/Screen/OneShotGrab.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "BrindleCue/Screen/BgrxScaler.hpp"
#include "BrindleCue/Screen/JpegEncoder.hpp"
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"

namespace brindlecue {

namespace {

std::mutex grabberMutex;

// Under grabberMutex.
XcbScreenGrabber& oneShotGrabber() {
    static std::unique_ptr<XcbScreenGrabber> grabber;
    if (!grabber) grabber = std::make_unique<XcbScreenGrabber>();
    return *grabber;
}

}  // namespace

std::vector<Monitor> monitorsNow() {
    std::scoped_lock lock(grabberMutex);
    return oneShotGrabber().monitors();
}

DisplayId displayIdOfScreen(const QString& screenName) {
    // The lock is released again when monitorsNow returns; the search runs on the returned list.
    const auto monitors = monitorsNow();
    for (const auto& monitor : monitors)
        if (QString::fromStdString(monitor.name) == screenName) return monitor.id;
    return mainDisplay(monitors);
}

bool canCaptureScreen() {
    std::scoped_lock lock(grabberMutex);
    return oneShotGrabber().canCapture();
}

bool grabDisplay(DisplayId id, const std::function<void(const Monitor&, const BgrxImage&)>& use) {
    std::scoped_lock lock(grabberMutex);
    auto* grabber = &oneShotGrabber();
    if (!grabber->canCapture()) return false;
    const auto monitors = grabber->monitors();
    auto monitor = findMonitor(monitors, id);
    if (!monitor) monitor = findMonitor(monitors, mainDisplay(monitors));
    if (!monitor) return false;
    std::string error;
    const auto image = grabber->grab(monitor->bounds, error);
    if (!image) return false;
    // Runs with the mutex held. The mutex is not recursive, so the callback must not call the
    // functions here that take it.
    use(*monitor, *image);
    return true;
}

std::optional<QImage> snapshotDisplay(DisplayId id) {
    std::optional<QImage> result;
    // When the grab fails the callback does not run and the result stays empty.
    grabDisplay(id, [&](const Monitor&, const BgrxImage& image) {
        QImage copy(image.width, image.height, QImage::Format_RGB32);
        for (int y = 0; y < image.height; ++y) {
            const auto* from = image.pixels + static_cast<std::size_t>(y) * image.stride;
            auto* to = reinterpret_cast<std::uint32_t*>(copy.scanLine(y));
            for (int x = 0; x < image.width; ++x) {
                const auto* p = from + 4 * x;
                // Qt reads the fourth byte as alpha when drawing: an undefined 0 would be clear.
                to[x] = 0xFF000000u | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
            }
        }
        result = std::move(copy);
    });
    return result;
}

std::optional<ScaledJPEG> downscaledJPEG(const BgrxImage& image, int maxWidth, double quality) {
    if (image.width <= 0 || image.height <= 0 || maxWidth <= 0) return std::nullopt;
    const int w = std::min(maxWidth, image.width);
    // A 1920 x 1080 picture limited to 640 gives 1080 * 640 / 1920 = 360. The product is formed in
    // 64 bits so that large sizes do not overflow, and a very flat picture still gets one row.
    const int h = std::max(1, static_cast<int>(static_cast<long long>(image.height) * w / image.width));
    BgrxScaler scaler;
    const auto scaled = scaler.scale(image, w, h, BgrxScaler::Quality::high);
    if (!scaled) return std::nullopt;
    JpegEncoder encoder;
    auto jpeg = encoder.encode(scaled->pixels, scaled->width, scaled->height, scaled->stride, JpegEncoder::Layout::bgrx,
                               quality);
    if (!jpeg) return std::nullopt;
    return ScaledJPEG{std::move(*jpeg), w, h};
}

}  // namespace brindlecue
