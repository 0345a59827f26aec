#pragma once

#include <cstdint>

namespace brindlecue {

/// Size and rate of a screen video stream for a display of `displayWidth` × `displayHeight`.
struct StreamConfiguration {
    int width = 0;   // even, at least 2
    int height = 0;  // even, at least 2
    /// The requested rate clamped to 5…60.
    double rate = 0;
    /// Frames per second of the capture's minimum interval: trunc(rate).
    int captureRate = 0;

    friend bool operator==(const StreamConfiguration&, const StreamConfiguration&) = default;
};

/// The width is limited to max(`maxWidth`, 320), never enlarged; each side is rounded down to an
/// even number (2 when smaller than 4).
StreamConfiguration streamConfiguration(std::int64_t maxWidth, int displayWidth, int displayHeight, double fps);

/// Bits per second for the encoder: 0.07 per pixel per frame at `fps` clamped to 5…60, at least
/// 600,000 and at most 8,000,000, truncated.
std::int64_t videoBitRate(int width, int height, double fps);

}  // namespace brindlecue
