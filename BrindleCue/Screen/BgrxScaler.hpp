#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "BrindleCue/Screen/ScreenGrabber.hpp"

namespace brindlecue {

/// Scales 4-byte pixels (libyuv) into a buffer it keeps per size, so a stream of pictures of one
/// size touches no fresh memory.
class BgrxScaler {
public:
    enum class Quality { medium, high };

    /// The scaled picture, valid until the next call; the source itself when the size is unchanged.
    std::optional<BgrxImage> scale(const BgrxImage& source, int width, int height, Quality quality = Quality::medium);

private:
    std::vector<std::uint8_t> buffer_;
};

}  // namespace brindlecue
