/*
 * Fits a picture under `maxPictureBytes` by calling the caller's encoder again with a smaller size
 * and a lower quality after each oversized result.
 */
#include "BrindleCue/Screen/ShrinkingJpeg.hpp"

#include <algorithm>

#include "BrindleCue/Screen/PictureCap.hpp"

namespace brindlecue {

std::optional<SizedJpeg> encodeShrinking(int width, int height, int reference, std::int64_t limit, double quality,
                                         const std::function<std::optional<tetherkit::Bytes>(int, int, double)>& encodeAt) {
    // `reference` is the divisor of the scale below, so zero has to end here.
    if (width <= 0 || height <= 0 || reference <= 0) return std::nullopt;
    std::int64_t target = std::min<std::int64_t>(limit, reference);
    double q = quality;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const double scale = static_cast<double>(target) / reference;
        // A 2048 × 1024 picture with reference 2048 and limit 1024 is tried at 1024 × 512, 768 ×
        // 384 and 576 × 288. A negative limit clamps to 0 and so gives 1 pixel.
        const int w = std::max(1, static_cast<int>(std::clamp(scale * width, 0.0, static_cast<double>(width))));
        const int h = std::max(1, static_cast<int>(std::clamp(scale * height, 0.0, static_cast<double>(height))));
        auto jpeg = encodeAt(w, h, q);
        if (!jpeg) return std::nullopt;
        if (jpeg->size() < maxPictureBytes) return SizedJpeg{std::move(*jpeg), w, h};
        target = static_cast<std::int64_t>(static_cast<double>(target) * 0.75);
        // From 0.5 the attempts use 0.5, 0.4 and 0.35.
        q = std::max(q - 0.1, 0.35);
    }
    return std::nullopt;
}

}  // namespace brindlecue
