#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "BrindleCue/Platform/InputEventSink.hpp"

namespace brindlecue {

/// The phone names keys by their place on a Mac keyboard. Places match the kernel's key numbers,
/// so on displays with evdev keycodes a key is found by its keycode; elsewhere by the symbol it
/// has on a US layout.
struct MacKey {
    std::uint16_t macCode = 0;
    /// The evdev X keycode, 0 when the key has none (found by its keysym only).
    std::uint8_t evdevCode = 0;
    KeySym usKeysym = 0;
    /// Keypad digits and the decimal point, which need Num Lock to give their digits.
    bool needsNumLock = false;
};

/// The key for a Mac key code; none for keys that are not pressed (Caps Lock, which would
/// toggle a lock, fn, and codes without a key here).
std::optional<MacKey> macKey(std::uint16_t macCode);

/// Modifier kinds of the phone's flag word.
enum class Modifier { shift, control, alt };

/// The modifier a Mac key code stands for when it is a modifier key (Command is Control).
std::optional<Modifier> modifierOfMacKey(std::uint16_t macCode);

/// The modifiers in a flag word: Shift 0x20000, Control 0x40000, Option 0x80000 (Alt),
/// Command 0x100000 (Control, so that copy, paste, cut and undo keep their job). Other bits are
/// ignored.
std::vector<Modifier> modifiersOfFlags(std::uint32_t flags);

/// The left-hand key that stands for a modifier kind.
MacKey modifierKey(Modifier modifier);

namespace flag {
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;
inline constexpr std::uint32_t command = 0x100000;
}  // namespace flag

}  // namespace brindlecue
