#pragma once

#include <cstdint>
#include <optional>

#include "BrindleCue/Screen/ScreenGrabber.hpp"
#include "TetherKit/Support/Bytes.hpp"

namespace brindlecue {

/// What the screen's video stream needs of an encoder: one picture in gives one access unit out
/// at once, in the Annex-B form the phone reads. One thread at a time.
class VideoEncoder {
public:
    struct Encoded {
        tetherkit::Bytes annexB;
        bool keyframe = false;
    };

    virtual ~VideoEncoder() = default;

    /// Encodes one picture at `ptsMs` (milliseconds, increasing). `forceKey` asks for a key frame.
    virtual std::optional<Encoded> encode(const BgrxImage& picture, std::int64_t ptsMs, bool forceKey) = 0;

    /// The coded picture size.
    virtual int width() const = 0;
    virtual int height() const = 0;
};

}  // namespace brindlecue
