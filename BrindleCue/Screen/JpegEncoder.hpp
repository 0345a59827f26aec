#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "TetherKit/Support/Bytes.hpp"

namespace brindlecue {

/// The one JPEG encoder of the application (TurboJPEG, 4:2:0). One instance per thread: it keeps
/// its compressor handle and its output buffer between pictures of the same size.
class JpegEncoder {
public:
    /// Byte order of the 4-byte input pixels: blue, green, red, then x (ignored) or alpha (opaque).
    enum class Layout { bgrx, bgra };

    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    /// The JPEG of the pixels at `quality` (0 to 1, clamped; non-finite counts as 0), or none when
    /// the pixels cannot be encoded.
    std::optional<tetherkit::Bytes> encode(const std::uint8_t* pixels, int width, int height, int stride,
                                           Layout layout, double quality);

    /// TurboJPEG's 1…100 for a quality of 0…1.
    static int quality100(double quality);

private:
    void* handle_ = nullptr;
    unsigned char* buffer_ = nullptr;
    unsigned long capacity_ = 0;
};

}  // namespace brindlecue
