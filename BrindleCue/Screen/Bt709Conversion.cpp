/*
 * Converts screen pictures to BT.709 planes with integer arithmetic, two rows at a time because
 * they share one chroma row. The parallel class publishes a picture under its lock, raises the job
 * number and wakes its helpers; each converts its own band unlocked, and the last to finish wakes
 * the caller. Bands never share an output row, so the pixel work needs no lock.
 */
#include "BrindleCue/Screen/Bt709Conversion.hpp"

#include <algorithm>

namespace brindlecue {
namespace {

// BT.709 from full-range RGB to video range, in units of 1/32768:
//   Y  = 16  + 0.182586 R + 0.614231 G + 0.062007 B
//   Cb = 128 - 0.100644 R - 0.338572 G + 0.439216 B
//   Cr = 128 + 0.439216 R - 0.398942 G - 0.040274 B
// Each chroma row of coefficients sums to zero, so grey stays exactly at 128.
constexpr int yR = 5983, yG = 20127, yB = 2032;
constexpr int uR = -3298, uG = -11094, uB = 14392;
constexpr int vR = 14392, vG = -13072, vB = -1320;
constexpr int shift = 15;

// Two picture rows into two luma rows and one row of each chroma plane. Plain loops over
// independent pixels, compiled for the widest vector unit the processor offers.
__attribute__((target_clones("avx2", "default"))) void convertRowPair(const std::uint8_t* __restrict top,
                                                                      const std::uint8_t* __restrict bottom,
                                                                      std::uint8_t* __restrict yTop,
                                                                      std::uint8_t* __restrict yBottom,
                                                                      std::uint8_t* __restrict u,
                                                                      std::uint8_t* __restrict v, int width) {
    // The 16 of video range plus one half, so that the shift rounds. White gives (28142 * 255 +
    // 540672) >> 15 = 235 and black gives 16, so no clamping is needed.
    constexpr int yOffset = (16 << shift) + (1 << (shift - 1));
    for (int x = 0; x < width; ++x) {
        const int b0 = top[4 * x], g0 = top[4 * x + 1], r0 = top[4 * x + 2];
        const int b1 = bottom[4 * x], g1 = bottom[4 * x + 1], r1 = bottom[4 * x + 2];
        yTop[x] = static_cast<std::uint8_t>((yR * r0 + yG * g0 + yB * b0 + yOffset) >> shift);
        yBottom[x] = static_cast<std::uint8_t>((yR * r1 + yG * g1 + yB * b1 + yOffset) >> shift);
    }
    // Sums of four pixels: two more bits of scale.
    constexpr int cOffset = (128 << (shift + 2)) + (1 << (shift + 1));
    // One step covers two pixels, or 8 bytes, of each row. Pure blue gives a `u` of 240 and pure
    // yellow 16, so chroma also fits a byte without clamping.
    for (int x = 0; x < width / 2; ++x) {
        const std::uint8_t* a = top + 8 * x;
        const std::uint8_t* c = bottom + 8 * x;
        const int b = a[0] + a[4] + c[0] + c[4];
        const int g = a[1] + a[5] + c[1] + c[5];
        const int r = a[2] + a[6] + c[2] + c[6];
        u[x] = static_cast<std::uint8_t>((uR * r + uG * g + uB * b + cOffset) >> (shift + 2));
        v[x] = static_cast<std::uint8_t>((vR * r + vG * g + vB * b + cOffset) >> (shift + 2));
    }
}

}  // namespace

void convertBgrxToI420Bt709(const BgrxImage& picture, const I420Planes& out, int firstRow, int endRow) {
    // Picture rows 4 and 5 fill luma rows 4 and 5 and chroma row 2. An odd bound would leave its
    // last row unconverted.
    for (int row = firstRow; row + 1 < endRow; row += 2) {
        const std::uint8_t* top = picture.pixels + static_cast<std::ptrdiff_t>(row) * picture.stride;
        convertRowPair(top, top + picture.stride, out.y + static_cast<std::ptrdiff_t>(row) * out.yStride,
                       out.y + static_cast<std::ptrdiff_t>(row + 1) * out.yStride,
                       out.u + static_cast<std::ptrdiff_t>(row / 2) * out.uStride,
                       out.v + static_cast<std::ptrdiff_t>(row / 2) * out.vStride, picture.width);
    }
}

ParallelBt709Conversion::ParallelBt709Conversion(int helpers) {
    // Band 0 belongs to the caller. A helper reads `bands()` only after a job is published, when
    // `threads_` is complete.
    for (int band = 1; band <= helpers; ++band) threads_.emplace_back([this, band] { helper(band); });
}

ParallelBt709Conversion::~ParallelBt709Conversion() {
    {
        // Set under the lock, so a helper about to sleep cannot miss the wake-up.
        std::scoped_lock lock(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

int ParallelBt709Conversion::defaultHelpers() {
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    // An unknown processor count is reported as 0; the clamp turns the resulting -1 into no
    // helpers.
    return std::clamp(processors - 1, 0, 3);
}

// Splits row pairs, not rows, so that no chroma row is shared. Ten rows in four bands give 0-2,
// 2-4, 4-6 and 6-10; each end equals the next start, so nothing is skipped.
std::pair<int, int> ParallelBt709Conversion::rowsOf(int band, int bands, int height) {
    const int pairs = height / 2;
    return {pairs * band / bands * 2, pairs * (band + 1) / bands * 2};
}

void ParallelBt709Conversion::convert(const BgrxImage& picture, const I420Planes& out) {
    if (threads_.empty()) {
        convertBgrxToI420Bt709(picture, out, 0, picture.height);
        return;
    }
    {
        std::scoped_lock lock(lock_);
        picture_ = picture;
        out_ = out;
        pending_ = static_cast<int>(threads_.size());
        ++job_;
    }
    wake_.notify_all();
    const auto [first, end] = rowsOf(0, bands(), picture.height);
    convertBgrxToI420Bt709(picture, out, first, end);
    std::unique_lock lock(lock_);
    // The helpers read the caller's pixels directly, so returning earlier could let the picture
    // change or vanish under them.
    done_.wait(lock, [&] { return pending_ == 0; });
}

void ParallelBt709Conversion::helper(int band) {
    // The last job this helper took. A job published before it first waits still differs from 0
    // and is not missed.
    std::uint64_t seen = 0;
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || job_ != seen; });
        if (stopping_) return;
        seen = job_;
        const BgrxImage picture = picture_;
        const I420Planes out = out_;
        lock.unlock();
        const auto [first, end] = rowsOf(band, bands(), picture.height);
        convertBgrxToI420Bt709(picture, out, first, end);
        lock.lock();
        if (--pending_ == 0) done_.notify_one();
    }
}

}  // namespace brindlecue
