#pragma once

#include <cstdint>

#include "BrindleCue/Screen/ScreenGrabber.hpp"

namespace brindlecue {

/// The three planes of a 4:2:0 picture: luma at full size, each chroma plane at half the width
/// and half the height.
struct I420Planes {
    std::uint8_t* y = nullptr;
    int yStride = 0;
    std::uint8_t* u = nullptr;
    int uStride = 0;
    std::uint8_t* v = nullptr;
    int vStride = 0;
};

/// Converts rows [`firstRow`, `endRow`) of a screen picture (blue, green, red, x; full-range
/// RGB) to BT.709 video-range YUV 4:2:0 of the same size. Chroma is the average of each 2×2
/// block. The width and both row bounds must be even. Rows of different calls may run on
/// different threads at once.
void convertBgrxToI420Bt709(const BgrxImage& picture, const I420Planes& out, int firstRow, int endRow);

}  // namespace brindlecue
