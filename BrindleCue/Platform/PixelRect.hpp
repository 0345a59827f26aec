#pragma once

namespace brindlecue {

/// A rectangle in root-window pixels, origin top left, y downwards. Half-open:
/// [x, x + width) × [y, y + height), so a shared vertical edge belongs to the right-hand monitor
/// and a shared horizontal edge to the lower one.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool contains(int px, int py) const {
        return px >= x && py >= y && static_cast<long long>(px) < static_cast<long long>(x) + width &&
               static_cast<long long>(py) < static_cast<long long>(y) + height;
    }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

}  // namespace brindlecue
