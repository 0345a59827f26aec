#include "BrindleCue/Host/SpareKeys.hpp"

#include <algorithm>

namespace brindlecue {

void SpareKeys::forgetLost() {
    std::erase_if(lent_, [&](const Entry& entry) { return sink_.keysymOf(entry.code) != entry.symbol; });
}

SpareKeys::Lent SpareKeys::lend(std::span<const KeySym> symbols, std::span<const XKeyCode> pressedWith) {
    Lent out;
    out.codes.resize(symbols.size());
    if (symbols.empty()) return out;
    forgetLost();

    // Free keys first, then lent keys that the same presses do not use, least recently pressed
    // first.
    std::vector<XKeyCode> candidates = sink_.freeKeys();
    std::vector<const Entry*> reclaimable;
    for (const Entry& entry : lent_) {
        if (std::find(pressedWith.begin(), pressedWith.end(), entry.code) == pressedWith.end()) {
            reclaimable.push_back(&entry);
        }
    }
    std::stable_sort(reclaimable.begin(), reclaimable.end(),
                     [](const Entry* a, const Entry* b) { return a->lastPress < b->lastPress; });
    for (const Entry* entry : reclaimable) candidates.push_back(entry->code);

    std::vector<KeyBinding> bindings;
    for (std::size_t i = 0; i < symbols.size() && i < candidates.size(); ++i) {
        bindings.push_back({candidates[i], symbols[i]});
    }
    if (bindings.empty()) return out;

    // A rebound key no longer types its old symbol, whether or not the display took the new one.
    std::erase_if(lent_, [&](const Entry& e) {
        return std::any_of(bindings.begin(), bindings.end(), [&](const KeyBinding& b) { return b.code == e.code; });
    });
    out.keymapChanged = true;
    if (!sink_.bindKeys(bindings)) return out;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        out.codes[i] = bindings[i].code;
        lent_.push_back({bindings[i].code, bindings[i].symbol, ++presses_});
    }
    return out;
}

void SpareKeys::pressed(XKeyCode code) {
    for (Entry& entry : lent_) {
        if (entry.code == code) entry.lastPress = ++presses_;
    }
}

bool SpareKeys::isLent(XKeyCode code) const {
    return std::any_of(lent_.begin(), lent_.end(), [&](const Entry& e) { return e.code == code; });
}

void SpareKeys::releaseAll() {
    if (lent_.empty()) return;
    forgetLost();
    std::vector<XKeyCode> codes;
    for (const Entry& entry : lent_) codes.push_back(entry.code);
    lent_.clear();
    sink_.unbindKeys(codes);
}

}  // namespace brindlecue
