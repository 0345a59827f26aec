#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "BrindleCue/Platform/InputEventSink.hpp"

namespace brindlecue {

/// Keys without symbols of their own, lent to the keysyms that the keyboard layout lacks: two
/// places to a key, one typed without Shift and one with it.
///
/// An X client looks a key press up in the keymap as the server has it when the client reads the
/// event, not when the key went down: a window that is busy for a moment reads a key that was
/// unbound or rebound meanwhile as nothing, or as another character. So a lent place keeps its
/// symbol until the owner gives every key back after a quiet time, and the symbol is typed on the
/// same place again meanwhile. A lent place gets another symbol only when no free place is left,
/// the one pressed longest ago first, and never sooner than `readTime` after its last press: a
/// text that needs more places than the display has waits for them, a step at a time, instead of
/// having a window read one character as another.
///
/// Not thread-safe: used on the input queue only.
class SpareKeys {
public:
    using Clock = std::chrono::steady_clock;

    /// `readTime`: how long after a press a window may still look the key up.
    SpareKeys(InputEventSink& sink, Clock::duration readTime) : sink_(sink), readTime_(readTime) {}
    SpareKeys(const SpareKeys&) = delete;
    SpareKeys& operator=(const SpareKeys&) = delete;

    struct Step {
        /// Where to press each symbol of the start of the text that this step covers, in order;
        /// none for a symbol left out because the display has no key to lend.
        std::vector<std::optional<KeyPlace>> places;
        /// True when the keymap changed: clients need a moment to load it before the presses.
        bool keymapChanged = false;
        /// True when a symbol was left out.
        bool leftOut = false;
    };

    /// Places for the longest start of `symbols` that can be typed at `now`: the layout's keys,
    /// places lent before and places lent now. The rest waits for `nextReady` once these presses
    /// are noted; a step covers no symbol only while every lent place waits. With `shiftAllowed`
    /// false, only places typed without Shift are lent (keys that programs grab by themselves).
    Step place(std::span<const KeySym> symbols, Clock::time_point now, bool shiftAllowed = true);

    /// Notes that these places were pressed and that the display has the presses, at `now`;
    /// places that are not lent are ignored.
    void pressed(std::span<const KeyPlace> places, Clock::time_point now);

    /// When the first lent place that was pressed may take another symbol (possibly past); none
    /// when no lent place was pressed. With `shiftAllowed` false, places typed with Shift do not
    /// count.
    std::optional<Clock::time_point> nextReady(bool shiftAllowed = true) const;

    /// Gives every lent key whose places still hold their symbols back to no symbol.
    void releaseAll();

    bool empty() const { return lent_.empty(); }
    /// True while the key is lent.
    bool isLent(XKeyCode code) const;

private:
    struct Entry {
        KeyPlace place;
        KeySym symbol = 0;
        /// When it was lent or last pressed, in order: the least recent is taken back first.
        std::uint64_t order = 0;
        std::optional<Clock::time_point> pressedAt;
    };

    /// Forgets the keys that no longer hold their symbols: a layout switch rewrites the whole
    /// keymap, and whatever is on such a key now is not ours to take back.
    void forgetLost();
    const Entry* entryAt(KeyPlace place) const;

    InputEventSink& sink_;
    Clock::duration readTime_;
    std::vector<Entry> lent_;
    std::uint64_t order_ = 0;
};

}  // namespace brindlecue
