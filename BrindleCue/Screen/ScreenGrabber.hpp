#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BrindleCue/Screen/Displays.hpp"

namespace brindlecue {

/// Pixels of 4 bytes each, in the order blue, green, red and one byte of no meaning. A view: the
/// owner says how long the pixels stay valid.
struct BgrxImage {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
};

/// Reads the screen: the monitors, the pointer and the pixels of a rectangle of the root window.
/// One grabber serves one thread at a time; each streaming thread owns its own.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    /// The active monitors in the server's order, read afresh; empty when the screen cannot be read.
    virtual std::vector<Monitor> monitors() = 0;

    /// The pointer on the root window, or none when it is on another screen or cannot be read.
    virtual std::optional<PointerPosition> pointer() = 0;

    /// The pixels of `rect`, valid until the next call of `grab` or the grabber's end. None when
    /// the grab failed; `error` then says why.
    virtual std::optional<BgrxImage> grab(const PixelRect& rect, std::string& error) = 0;

    /// Whether the screen can be captured at all (the capture permission of this platform).
    virtual bool canCapture() = 0;
};

}  // namespace brindlecue
