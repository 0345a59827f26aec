/*
 * Compresses 4-byte pixels to JPEG with one TurboJPEG handle and one output buffer, which grows
 * when a picture needs more room and is otherwise reused. Each call first makes room for the worst
 * case, compresses into the buffer, then copies the result out, so the returned bytes do not
 * depend on later calls.
 */
#include "BrindleCue/Screen/JpegEncoder.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

namespace brindlecue {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
    if (buffer_) tjFree(buffer_);
    if (handle_) tjDestroy(handle_);
}

int JpegEncoder::quality100(double quality) {
    if (!std::isfinite(quality)) quality = 0;
    const double clamped = std::clamp(quality, 0.0, 1.0);
    // The lower bound matters for tiny qualities: 0.004 rounds to 0 and becomes 1.
    return std::clamp(static_cast<int>(std::lround(clamped * 100.0)), 1, 100);
}

std::optional<tetherkit::Bytes> JpegEncoder::encode(const std::uint8_t* pixels, int width, int height, int stride,
                                                    Layout layout, double quality) {
    if (!handle_ || !pixels || width <= 0 || height <= 0 || stride < width * 4) return std::nullopt;
    const unsigned long needed = tjBufSize(width, height, TJSAMP_420);
    if (needed == static_cast<unsigned long>(-1)) return std::nullopt;
    if (needed > capacity_) {
        if (buffer_) tjFree(buffer_);
        buffer_ = tjAlloc(static_cast<int>(needed));
        // A failed allocation resets the capacity, so the next call allocates again.
        capacity_ = buffer_ ? needed : 0;
        if (!buffer_) return std::nullopt;
    }
    unsigned long size = capacity_;
    const int format = layout == Layout::bgrx ? TJPF_BGRX : TJPF_BGRA;
    if (tjCompress2(handle_, pixels, width, stride, height, format, &buffer_, &size, TJSAMP_420,
                    quality100(quality), TJFLAG_NOREALLOC) != 0)
        return std::nullopt;
    const auto* begin = reinterpret_cast<const std::byte*>(buffer_);
    return tetherkit::Bytes(begin, begin + size);
}

}  // namespace brindlecue
