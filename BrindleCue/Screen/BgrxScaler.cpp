/*
 * Resizes a picture of 4-byte pixels with libyuv into memory the scaler owns, or hands the source
 * back when its size already fits.
 */
#include "BrindleCue/Screen/BgrxScaler.hpp"

#include <libyuv/scale_argb.h>

namespace brindlecue {

std::optional<BgrxImage> BgrxScaler::scale(const BgrxImage& source, int width, int height, Quality quality) {
    if (!source.pixels || width <= 0 || height <= 0) return std::nullopt;
    if (width == source.width && height == source.height) return source;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // Only ever grows, so going back to a smaller size reuses the memory. Growing may move it,
    // which leaves earlier results dangling.
    if (buffer_.size() < bytes) buffer_.resize(bytes);
    const auto filter = quality == Quality::high ? libyuv::kFilterBox : libyuv::kFilterBilinear;
    if (libyuv::ARGBScale(source.pixels, source.stride, source.width, source.height, buffer_.data(), width * 4, width,
                          height, filter) != 0)
        return std::nullopt;
    return BgrxImage{buffer_.data(), width, height, width * 4};
}

}  // namespace brindlecue
