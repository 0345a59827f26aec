#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

/// Converts whole pictures with the work split into bands of rows: the calling thread converts
/// the first band while helper threads of its own convert the others; `convert` returns when
/// every band is done. One caller at a time.
class ParallelBt709Conversion {
public:
    /// `helpers` threads beside the caller (none: the caller converts alone).
    explicit ParallelBt709Conversion(int helpers);
    ~ParallelBt709Conversion();
    ParallelBt709Conversion(const ParallelBt709Conversion&) = delete;
    ParallelBt709Conversion& operator=(const ParallelBt709Conversion&) = delete;

    void convert(const BgrxImage& picture, const I420Planes& out);

    /// The helpers worth having on this computer: one per further processor, at most three.
    static int defaultHelpers();

private:
    void helper(int band);
    /// Rows [first, end) of `band` out of `bands()` for a picture of `height` rows (even).
    static std::pair<int, int> rowsOf(int band, int bands, int height);
    int bands() const { return static_cast<int>(threads_.size()) + 1; }

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::uint64_t job_ = 0;  // the number of the picture being converted
    int pending_ = 0;        // helper bands of that picture not yet done
    bool stopping_ = false;
    BgrxImage picture_;
    I420Planes out_;
    std::vector<std::thread> threads_;
};

}  // namespace brindlecue
