#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "BrindleCue/Platform/InputEventSink.hpp"

namespace brindlecue {

/// Keys without symbols of their own, lent to the keysyms that the keyboard layout lacks.
///
/// An X client looks a key press up in the keymap as the server has it when the client reads the
/// event, not when the key went down: a window that is busy for a moment reads a key that was
/// unbound or rebound meanwhile as nothing, or as another character. So a lent key keeps its
/// symbol until the owner gives every key back after a quiet time, and the symbol is typed on the
/// same key again meanwhile; a lent key gets another symbol only when no free key is left, the one
/// pressed longest ago first.
///
/// Not thread-safe: used on the input queue only.
class SpareKeys {
public:
    explicit SpareKeys(InputEventSink& sink) : sink_(sink) {}
    SpareKeys(const SpareKeys&) = delete;
    SpareKeys& operator=(const SpareKeys&) = delete;

    struct Lent {
        /// The key of each symbol asked for, in order; none where no key could be had.
        std::vector<std::optional<XKeyCode>> codes;
        /// True when the keymap changed: clients need a moment to load it before the presses.
        bool keymapChanged = false;
    };

    /// Keys for `symbols` (each once), which no key of the keymap types now: a symbol lent
    /// before is found through the keymap, on its key. `pressedWith` are keys that the same
    /// presses use, which keep their symbols whatever else is asked.
    Lent lend(std::span<const KeySym> symbols, std::span<const XKeyCode> pressedWith);

    /// Notes a press of the key, for the order in which lent keys are taken back; keys that are
    /// not lent are ignored.
    void pressed(XKeyCode code);

    /// Gives every lent key that still holds its symbol back to no symbol.
    void releaseAll();

    bool empty() const { return lent_.empty(); }
    /// True while the key is lent.
    bool isLent(XKeyCode code) const;

private:
    struct Entry {
        XKeyCode code;
        KeySym symbol = 0;
        std::uint64_t lastPress = 0;
    };

    /// Forgets the keys that no longer hold their symbol: a layout switch rewrites the whole
    /// keymap, and whatever is on such a key now is not ours to take back.
    void forgetLost();

    InputEventSink& sink_;
    std::vector<Entry> lent_;
    std::uint64_t presses_ = 0;
};

}  // namespace brindlecue
