#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BrindleCue/Platform/PixelRect.hpp"

struct xkb_keymap;

namespace brindlecue {

/// A key of the display's keyboard (an X keycode, 8–255). Distinct from the phone's key codes,
/// which name keys by their place on a Mac keyboard.
struct XKeyCode {
    std::uint8_t value = 0;
    friend auto operator<=>(const XKeyCode&, const XKeyCode&) = default;
};

/// A keysym: the symbol a key produces (X11 numbering; Unicode characters are 0x01000000 + code
/// point).
using KeySym = std::uint32_t;

struct PixelPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

/// Where a keysym can be typed in the keyboard's current group: its key, and whether Shift
/// selects it (the second level).
struct KeyPlace {
    XKeyCode code;
    bool shift = false;
    friend bool operator==(const KeyPlace&, const KeyPlace&) = default;
};

/// A key bound to keysyms that the layout lacks: one typed without Shift and one with it (the same
/// keysym twice when the key holds one).
struct KeyBinding {
    XKeyCode code;
    KeySym symbol = 0;
    KeySym shifted = 0;
    friend bool operator==(const KeyBinding&, const KeyBinding&) = default;
};

/// A window that can say when it has read the input sent to it: an X window that answers pings.
using InputReader = std::uint32_t;

/// The keyboard's locks that change what a key types.
struct KeyboardLocks {
    /// Letters give their capitals.
    bool capsLock = false;
    /// Every key gives its shifted symbol, as with Shift held.
    bool shiftLock = false;
    /// The keypad gives digits.
    bool numLock = false;
    friend bool operator==(const KeyboardLocks&, const KeyboardLocks&) = default;
};

/// Every lock, for naming which locks a change affects.
inline constexpr KeyboardLocks everyLock{true, true, true};

/// The keyboard layout in use: the identity of its description, and the compiled keymap with the
/// group the user has selected.
struct KeyboardLayoutState {
    std::string identifier;
    std::shared_ptr<xkb_keymap> keymap;
    std::uint32_t activeGroup = 0;
};

/// Where synthetic pointer and keyboard input goes: the display's input, as if it came from the
/// hardware. Used by one thread (or serial queue) at a time. Every call on a sink that could not
/// open its connection does nothing and answers empty.
class InputEventSink {
public:
    virtual ~InputEventSink() = default;

    /// Opens the connection on first use; false while the display cannot be reached or cannot
    /// take synthetic input.
    virtual bool open() = 0;

    /// The pointer's position on the desktop, read afresh; none when it cannot be read.
    virtual std::optional<PixelPoint> pointer() = 0;
    /// The active monitors' rectangles (at most 16).
    virtual std::vector<PixelRect> monitors() = 0;
    /// The main monitor's rectangle (the primary one, else the first).
    virtual std::optional<PixelRect> mainMonitor() = 0;

    virtual void movePointer(PixelPoint to) = 0;
    /// Presses or releases an X pointer button (1 left, 2 middle, 3 right, 4–7 wheel).
    virtual void button(unsigned number, bool down) = 0;
    virtual void key(XKeyCode code, bool down) = 0;
    /// Sends what was queued to the display.
    virtual void flush() = 0;

    /// True when the display's keycodes follow the kernel's key numbering (plus 8), as on Xorg
    /// and Xvfb with the "evdev" keycodes.
    virtual bool evdevKeycodes() = 0;
    /// A key that produces the keysym at any level, or none.
    virtual std::optional<XKeyCode> keycodeFor(KeySym symbol) = 0;
    /// A key that produces the keysym at the first or second level of the current group.
    virtual std::optional<KeyPlace> typingPlace(KeySym symbol) = 0;
    /// Keys that produce no symbol at all, highest first: free to lend to a keysym.
    virtual std::vector<XKeyCode> freeKeys() = 0;
    /// Binds each key to its two keysyms, and waits until the display has the new keymap. False
    /// when the display did not take every binding; the keys of the call then hold no symbol.
    virtual bool bindKeys(std::span<const KeyBinding> bindings) = 0;
    /// The keysym a key produces without modifiers, or with `shifted` under Shift, as the display
    /// has it now; none when it produces none.
    virtual std::optional<KeySym> keysymOf(XKeyCode code, bool shifted) = 0;
    /// Returns the keys to no symbol.
    virtual void unbindKeys(std::span<const XKeyCode> codes) = 0;

    /// The top-level window that has the keyboard focus now, when it can say that it has read its
    /// input; none when no window has the focus or it cannot say.
    virtual std::optional<InputReader> focusedReader() = 0;
    /// Asks each window to say when it has read every event sent to it before this call, and waits
    /// until at least one has answered or `timeout` has passed. Returns those that answered (none
    /// at the timeout). A window that no longer exists reads nothing more: it counts as answered.
    virtual std::vector<InputReader> awaitRead(std::span<const InputReader> readers,
                                               std::chrono::milliseconds timeout) = 0;

    /// The locks as the keyboard has them now; none when they cannot be read.
    virtual std::optional<KeyboardLocks> locks() = 0;
    /// Sets the locks that `which` names to their values in `locks`, as their keys would; the
    /// others stay as they are. The events that follow see them.
    virtual void setLocks(KeyboardLocks locks, KeyboardLocks which) = 0;

    /// The keyboard layout, for finding a character's key.
    virtual std::optional<KeyboardLayoutState> keyboardLayout() = 0;
    /// Only the layout's identifier, cheaper than `keyboardLayout`.
    virtual std::optional<std::string> keyboardLayoutIdentifier() = 0;

    /// Turns the monitors off (power saving) until the next input.
    virtual void displayOff() = 0;
    /// Shows the desktop, or the windows again when it is shown.
    virtual void toggleShowDesktop() = 0;
};

}  // namespace brindlecue
