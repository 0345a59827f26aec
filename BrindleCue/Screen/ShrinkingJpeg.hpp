#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "TetherKit/Support/Bytes.hpp"

namespace brindlecue {

/// A JPEG and its size in pixels.
struct SizedJpeg {
    tetherkit::Bytes jpeg;
    int width = 0;
    int height = 0;
};

/// Encodes a picture of `width` × `height` to fit `maxPictureBytes`, in at most three attempts.
/// The first attempt scales the picture so that its `reference` side (the width for the screen,
/// the longer side for the camera) is min(`limit`, reference); each further attempt takes 0.75 of
/// the previous target (truncated) and 0.1 off the quality (never below 0.35). Sizes are truncated
/// and at least 1. `encodeAt` (width, height, quality) gives the JPEG or none; none ends at once.
std::optional<SizedJpeg> encodeShrinking(int width, int height, int reference, std::int64_t limit, double quality,
                                         const std::function<std::optional<tetherkit::Bytes>(int, int, double)>& encodeAt);

}  // namespace brindlecue
