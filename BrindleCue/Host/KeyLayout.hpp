#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "BrindleCue/Platform/InputEventSink.hpp"

struct xkb_keymap;

namespace brindlecue {

/// Finds the key that produces a character on the keyboard layout in use, and whether Shift must
/// be held for it, so that a shortcut presses the right key on any layout (QWERTY, AZERTY,
/// Brazilian ABNT, ...). One table per layout, rebuilt when the layout changes.
class KeyLayout {
public:
    struct Hit {
        XKeyCode code;
        bool needsShift = false;
        friend bool operator==(const Hit&, const Hit&) = default;
    };
    /// From a character (one code point of the Basic Multilingual Plane) to its key.
    using Table = std::unordered_map<char32_t, Hit>;

    /// Keys that a table leaves out.
    using KeyFilter = std::function<bool(XKeyCode)>;

    /// The table of one group of a keymap: every key alone, first without and then with Shift,
    /// keys in increasing order; the first key found for a character wins. Dead keys, whitespace
    /// other than the space, characters outside the Basic Multilingual Plane and the keys that
    /// `leaveOut` names are left out.
    static Table build(xkb_keymap* keymap, std::uint32_t group, const KeyFilter& leaveOut = {});

    /// The group whose plain keys give the letters a–z: `activeGroup` when it does, else the
    /// lowest that does; `activeGroup` when none does.
    static std::uint32_t asciiCapableGroup(xkb_keymap* keymap, std::uint32_t activeGroup);

    /// The key of a character: its lower-case form first, then the character itself. Only the
    /// first user-perceived character of `character` counts.
    static std::optional<Hit> find(const Table& table, std::string_view character);

    /// The layout table of the sink's keyboard, kept while its identifier stays the same.
    /// `borrowed` names keys that hold a symbol only for a while (lent to characters that the
    /// layout lacks): a table kept for the layout must not send a shortcut to them.
    explicit KeyLayout(InputEventSink& sink, KeyFilter borrowed = {}) : sink_(sink), borrowed_(std::move(borrowed)) {}

    /// The identifier and table of the current layout (empty when the sink has none).
    const Table& current();
    const std::string& currentIdentifier() const { return identifier_; }

    /// The key of a character on the current layout, or none.
    std::optional<Hit> hit(std::string_view character);

    /// How many tables were built so far (a table is built only when the layout changed).
    int builds() const { return builds_; }

private:
    InputEventSink& sink_;
    KeyFilter borrowed_;
    std::optional<std::string> cachedIdentifier_;
    std::string identifier_;
    Table table_;
    Table empty_;
    int builds_ = 0;
};

}  // namespace brindlecue
