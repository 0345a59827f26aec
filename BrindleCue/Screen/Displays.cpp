/*
 * Chooses monitors from a list and keeps a process-wide record of the display last captured. The
 * selection functions work on their arguments alone. The record holds the monitor under a mutex
 * and its id again in an atomic, so the id can be read without that mutex; readers fill it on
 * first use, and a capture replaces it.
 */
#include "BrindleCue/Screen/Displays.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "BrindleCue/Screen/XcbScreenGrabber.hpp"

namespace brindlecue {

DisplayId mainDisplay(const std::vector<Monitor>& monitors) {
    for (const auto& m : monitors)
        if (m.primary) return m.id;
    return monitors.empty() ? 0 : monitors.front().id;
}

DisplayId displayUnderPointer(const std::vector<Monitor>& monitors, std::optional<PointerPosition> pointer) {
    if (pointer)
        for (const auto& m : monitors)
            if (m.bounds.contains(pointer->x, pointer->y)) return m.id;
    return mainDisplay(monitors);
}

std::optional<Monitor> findMonitor(const std::vector<Monitor>& monitors, DisplayId id) {
    for (const auto& m : monitors)
        if (m.id == id) return m;
    return std::nullopt;
}

std::optional<CursorFraction> cursorFraction(const PixelRect& bounds, std::optional<PointerPosition> pointer) {
    if (!pointer || bounds.width <= 0 || bounds.height <= 0) return std::nullopt;
    // Converting first keeps the division from truncating: x 2400 on a 1920 px wide monitor that
    // starts at 1920 gives 0.25.
    const double x = (static_cast<double>(pointer->x) - bounds.x) / bounds.width;
    const double y = (static_cast<double>(pointer->y) - bounds.y) / bounds.height;
    return CursorFraction{std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

namespace {

struct CurrentDisplay {
    std::atomic<DisplayId> id{0};
    std::mutex mutex;
    std::optional<Monitor> monitor;
    std::once_flag initial;
};

CurrentDisplay& current() {
    static CurrentDisplay state;
    return state;
}

// On first use the main display, read once through a connection of its own.
void ensureInitial() {
    auto& state = current();
    // Other first readers wait here until the monitors are read. If none is found the record stays
    // empty until a capture sets it, as this block does not run again.
    std::call_once(state.initial, [&] {
        XcbScreenGrabber grabber;
        const auto monitors = grabber.monitors();
        const auto main = findMonitor(monitors, mainDisplay(monitors));
        // Locked only after the monitors are read, so a capture can record its display meanwhile.
        std::scoped_lock lock(state.mutex);
        if (state.monitor || !main) return;  // a capture came first
        state.monitor = main;
        state.id.store(main->id);
    });
}

}  // namespace

DisplayId currentDisplayID() {
    ensureInitial();
    return current().id.load();
}

std::optional<Monitor> currentDisplay() {
    ensureInitial();
    auto& state = current();
    std::scoped_lock lock(state.mutex);
    return state.monitor;
}

void setCurrentDisplay(const Monitor& monitor) {
    auto& state = current();
    // Both values change under one lock, so two racing captures cannot leave the id of one with
    // the monitor of the other.
    std::scoped_lock lock(state.mutex);
    state.monitor = monitor;
    state.id.store(monitor.id);
}

}  // namespace brindlecue
