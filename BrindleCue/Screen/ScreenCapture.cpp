/*
 * Makes one JPEG of the display under the pointer: it picks and grabs the display, then scales and
 * compresses the pixels. The grabber, scaler and encoder are reused between calls without a lock,
 * so one instance serves one thread at a time.
 */
#include "BrindleCue/Screen/ScreenCapture.hpp"

#include "BrindleCue/Screen/ShrinkingJpeg.hpp"

namespace brindlecue {

ScreenCapture::ScreenCapture(std::unique_ptr<ScreenGrabber> grabber) : grabber_(std::move(grabber)) {}

std::optional<CapturedFrame> ScreenCapture::captureFrame(std::int64_t maxWidth, double quality) {
    if (!grabber_->canCapture()) return std::nullopt;
    const auto monitors = grabber_->monitors();
    // One reading of the pointer serves both the choice of display and the cursor's fraction, so
    // the two agree.
    const auto pointer = grabber_->pointer();
    const auto display = findMonitor(monitors, displayUnderPointer(monitors, pointer));
    if (!display) return std::nullopt;
    setCurrentDisplay(*display);
    const auto cursor = cursorFraction(display->bounds, pointer);
    std::string error;
    const auto image = grabber_->grab(display->bounds, error);
    if (!image) return std::nullopt;
    // The image is a view that the next grab invalidates, so it is encoded before returning.
    return encodeJPEG(*image, maxWidth, quality, cursor);
}

std::optional<CapturedFrame> ScreenCapture::encodeJPEG(const BgrxImage& image, std::int64_t maxWidth, double quality,
                                                       std::optional<CursorFraction> cursor) {
    auto jpeg = encodeShrinking(image.width, image.height, image.width, maxWidth, quality,
                                [&](int w, int h, double q) -> std::optional<tetherkit::Bytes> {
                                    // Each attempt scales from the grabbed image, not from an
                                    // earlier, smaller result, so losses do not add up.
                                    const auto scaled = scaler_.scale(image, w, h);
                                    if (!scaled) return std::nullopt;
                                    return encoder_.encode(scaled->pixels, scaled->width, scaled->height,
                                                           scaled->stride, JpegEncoder::Layout::bgrx, q);
                                });
    if (!jpeg) return std::nullopt;
    return CapturedFrame{std::move(jpeg->jpeg), jpeg->width, jpeg->height, cursor};
}

}  // namespace brindlecue
