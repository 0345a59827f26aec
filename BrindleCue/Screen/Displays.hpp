#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BrindleCue/Platform/PixelRect.hpp"

namespace brindlecue {

/// A monitor's id: the X id of its first RandR output, or 0x80000000 | its name atom when it has
/// no output (both are 29-bit values, so the two kinds never collide). 0 means none.
using DisplayId = std::uint32_t;

struct Monitor {
    DisplayId id = 0;
    PixelRect bounds;
    bool primary = false;
    std::string name;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

/// The pointer's place on the root window, in pixels.
struct PointerPosition {
    int x = 0;
    int y = 0;
};

/// The pointer as fractions 0…1 of a monitor, x from its left edge and y from its top edge.
struct CursorFraction {
    double x = 0;
    double y = 0;
    friend bool operator==(const CursorFraction&, const CursorFraction&) = default;
};

/// The main display: the monitor flagged primary, else the first; 0 without monitors.
DisplayId mainDisplay(const std::vector<Monitor>& monitors);

/// The display under the pointer: the first monitor whose bounds hold it, else the main display.
DisplayId displayUnderPointer(const std::vector<Monitor>& monitors, std::optional<PointerPosition> pointer);

/// The monitor with this id, or none.
std::optional<Monitor> findMonitor(const std::vector<Monitor>& monitors, DisplayId id);

/// The pointer as fractions of the monitor, each clamped to 0…1; none for a zero-sized monitor or
/// an unknown pointer.
std::optional<CursorFraction> cursorFraction(const PixelRect& bounds, std::optional<PointerPosition> pointer);

/// The display on which absolute pointer positions are mapped: the main display until the first
/// capture, then the display each capture (a JPEG picture, the start of a video stream) took.
/// Readable from any thread without a lock.
DisplayId currentDisplayID();

/// The geometry of `currentDisplayID()` as last seen: a consistent snapshot for threads that map
/// positions onto it (the input injector). None when no display is known.
std::optional<Monitor> currentDisplay();

/// Records the display a capture took. Called by the capture paths only.
void setCurrentDisplay(const Monitor& monitor);

}  // namespace brindlecue
