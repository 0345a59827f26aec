#include "BrindleCue/Host/KeyLayout.hpp"

#include <utf8proc.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "TetherKit/Support/Text.hpp"

namespace brindlecue {

namespace {

using StatePtr = std::unique_ptr<xkb_state, decltype(&xkb_state_unref)>;

StatePtr stateFor(xkb_keymap* keymap, std::uint32_t group, bool shift) {
    StatePtr state(xkb_state_new(keymap), &xkb_state_unref);
    if (!state) return state;
    xkb_mod_mask_t shiftMask = 0;
    if (shift) {
        auto index = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
        if (index != XKB_MOD_INVALID) shiftMask = xkb_mod_mask_t{1} << index;
    }
    xkb_state_update_mask(state.get(), shiftMask, 0, 0, 0, 0, group);
    return state;
}

bool isKept(char32_t u) {
    if (u == 0 || u > 0xFFFF) return false;
    if (u >= 0xD800 && u <= 0xDFFF) return false;
    if (u != U' ' && tetherkit::text::isWhiteSpace(u)) return false;
    return true;
}

// The first code point of valid UTF-8 text, or none.
std::optional<char32_t> onlyCodePoint(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length != text.size()) return std::nullopt;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
    return value;
}

}  // namespace

KeyLayout::Table KeyLayout::build(xkb_keymap* keymap, std::uint32_t group, const KeyFilter& leaveOut) {
    Table table;
    if (keymap == nullptr) return table;
    const xkb_keycode_t lowest = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), 8);
    const xkb_keycode_t highest = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    for (bool shift : {false, true}) {
        auto state = stateFor(keymap, group, shift);
        if (!state) continue;
        for (xkb_keycode_t code = lowest; code <= highest; ++code) {
            const char32_t u = xkb_state_key_get_utf32(state.get(), code);
            if (!isKept(u)) continue;
            const XKeyCode key{static_cast<std::uint8_t>(code)};
            if (leaveOut && leaveOut(key)) continue;
            table.try_emplace(u, Hit{key, shift});
        }
    }
    return table;
}

std::uint32_t KeyLayout::asciiCapableGroup(xkb_keymap* keymap, std::uint32_t activeGroup) {
    if (keymap == nullptr) return activeGroup;
    auto givesLetters = [&](std::uint32_t group) {
        auto state = stateFor(keymap, group, false);
        if (!state) return false;
        bool seen[26] = {};
        int count = 0;
        const xkb_keycode_t highest = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= highest; ++code) {
            // Only the group's own symbols: a key without this group would wrap to another one.
            if (xkb_keymap_num_layouts_for_key(keymap, code) <= group) continue;
            const char32_t u = xkb_state_key_get_utf32(state.get(), code);
            if (u >= U'a' && u <= U'z' && !seen[u - U'a']) {
                seen[u - U'a'] = true;
                ++count;
            }
        }
        return count == 26;
    };
    const std::uint32_t groups = xkb_keymap_num_layouts(keymap);
    if (activeGroup < groups && givesLetters(activeGroup)) return activeGroup;
    for (std::uint32_t group = 0; group < groups; ++group) {
        if (givesLetters(group)) return group;
    }
    return activeGroup;
}

std::optional<KeyLayout::Hit> KeyLayout::find(const Table& table, std::string_view character) {
    auto first = onlyCodePoint(tetherkit::text::graphemePrefix(character, 1));
    if (!first) return std::nullopt;
    const char32_t lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(*first)));
    if (auto found = table.find(lower); found != table.end()) return found->second;
    if (auto found = table.find(*first); found != table.end()) return found->second;
    return std::nullopt;
}

const KeyLayout::Table& KeyLayout::current() {
    auto identifier = sink_.keyboardLayoutIdentifier();
    if (!identifier) {
        identifier_.clear();
        return empty_;
    }
    if (cachedIdentifier_ == identifier) return table_;
    auto layout = sink_.keyboardLayout();
    if (!layout || !layout->keymap) {
        identifier_.clear();
        return empty_;
    }
    table_ = build(layout->keymap.get(), asciiCapableGroup(layout->keymap.get(), layout->activeGroup), borrowed_);
    cachedIdentifier_ = *identifier;
    identifier_ = *identifier;
    ++builds_;
    return table_;
}

std::optional<KeyLayout::Hit> KeyLayout::hit(std::string_view character) {
    return find(current(), character);
}

}  // namespace brindlecue
