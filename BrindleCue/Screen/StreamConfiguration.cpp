/*
 * Turns a requested width and rate and the display's size into the stream's picture size, frame
 * rate and bit rate. Both public functions clamp the rate through the same helper, so size and bit
 * rate rest on the same limits.
 */
#include "BrindleCue/Screen/StreamConfiguration.hpp"

#include <algorithm>
#include <cmath>

namespace brindlecue {
namespace {

double clampedRate(double fps) {
    // `std::clamp` would let NaN through, and its cast to int is undefined.
    if (std::isnan(fps)) return 5.0;
    return std::clamp(fps, 5.0, 60.0);
}

int evenSide(double value) {
    const auto whole = static_cast<long long>(value);
    const auto even = whole - (whole % 2);
    return even < 4 ? 2 : static_cast<int>(even);
}

}  // namespace

StreamConfiguration streamConfiguration(std::int64_t maxWidth, int displayWidth, int displayHeight, double fps) {
    const double limit = static_cast<double>(std::max<std::int64_t>(maxWidth, 320));
    // A 2560 × 1440 display limited to 1280 gets scale 0.5, so 1280 × 720.
    const double scale = displayWidth > 0 ? std::min(limit / displayWidth, 1.0) : 1.0;
    StreamConfiguration c;
    c.width = evenSide(displayWidth * scale);
    c.height = evenSide(scale * displayHeight);
    c.rate = clampedRate(fps);
    // 59.94 becomes 59; the lower clamp of 5 keeps this usable as a divisor for the frame period.
    c.captureRate = static_cast<int>(c.rate);
    return c;
}

std::int64_t videoBitRate(int width, int height, double fps) {
    const double bits = static_cast<double>(width) * height * clampedRate(fps) * 0.07;
    // 1280 × 720 at 30 gives 1,935,360; 1920 × 1080 at 60 gives 8,709,120, cut to 8,000,000.
    if (bits <= 600'000) return 600'000;
    return static_cast<std::int64_t>(std::min(bits, 8'000'000.0));
}

}  // namespace brindlecue
