#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "BrindleCue/Screen/BgrxScaler.hpp"
#include "BrindleCue/Screen/Displays.hpp"
#include "BrindleCue/Screen/JpegEncoder.hpp"
#include "BrindleCue/Screen/ScreenGrabber.hpp"
#include "TetherKit/Support/Bytes.hpp"

namespace brindlecue {

/// One JPEG picture of a display: its bytes, its size in pixels and the pointer as fractions of
/// the display (absent when unknown).
struct CapturedFrame {
    tetherkit::Bytes jpeg;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<CursorFraction> cursor;
};

/// The one capture path for JPEG pictures of the screen: the display under the pointer, grabbed,
/// scaled and encoded. Each thread that captures owns one (with its grabber, scaler and encoder),
/// or shares `oneShot()` under its lock.
class ScreenCapture {
public:
    explicit ScreenCapture(std::unique_ptr<ScreenGrabber> grabber);

    /// A picture of the display under the pointer at most `maxWidth` wide, or none when the
    /// screen cannot be captured, any step fails or it stays too large. Records the display as
    /// the current one.
    std::optional<CapturedFrame> captureFrame(std::int64_t maxWidth, double quality);

    /// Scales and encodes a grabbed picture within the picture cap (three attempts).
    std::optional<CapturedFrame> encodeJPEG(const BgrxImage& image, std::int64_t maxWidth, double quality,
                                            std::optional<CursorFraction> cursor);

    bool canCapture() { return grabber_->canCapture(); }
    ScreenGrabber& grabber() { return *grabber_; }

private:
    std::unique_ptr<ScreenGrabber> grabber_;
    BgrxScaler scaler_;
    JpegEncoder encoder_;
};

}  // namespace brindlecue
