#include "BrindleCue/Host/SpareKeys.hpp"

#include <algorithm>
#include <utility>

namespace brindlecue {

const SpareKeys::Entry* SpareKeys::entryAt(KeyPlace place) const {
    auto it = std::find_if(lent_.begin(), lent_.end(), [&](const Entry& e) { return e.place == place; });
    return it == lent_.end() ? nullptr : &*it;
}

void SpareKeys::forgetLost() {
    // A lent key holds its symbol without Shift, and under Shift either a symbol of its own or the
    // same one again; anything else is not ours any more.
    std::vector<XKeyCode> lost;
    for (const Entry& entry : lent_) {
        if (entry.place.shift) continue;
        const Entry* shifted = entryAt({entry.place.code, true});
        const KeySym underShift = shifted ? shifted->symbol : entry.symbol;
        if (sink_.keysymOf(entry.place.code, false) != entry.symbol ||
            sink_.keysymOf(entry.place.code, true) != underShift) {
            lost.push_back(entry.place.code);
        }
    }
    std::erase_if(lent_, [&](const Entry& e) { return std::find(lost.begin(), lost.end(), e.place.code) != lost.end(); });
    // A window that no place waits for any more need not be asked again.
    std::erase_if(asked_, [&](const auto& asked) {
        return std::none_of(lent_.begin(), lent_.end(), [&](const Entry& e) {
            return std::find(e.unread.begin(), e.unread.end(), asked.first) != e.unread.end();
        });
    });
}

bool SpareKeys::ready(const Entry& entry, Clock::time_point now) const {
    return entry.unread.empty() && (!entry.pressedAt || now - *entry.pressedAt >= readTime_);
}

bool SpareKeys::hung(InputReader reader, Clock::time_point now) const {
    auto it = asked_.find(reader);
    if (it == asked_.end()) return false;
    const auto waited = now - it->second;
    return waited >= answerBound_ && waited < 2 * answerBound_;
}

bool SpareKeys::awaitable(const Entry& entry, Clock::time_point now) const {
    return !ready(entry, now) &&
           std::none_of(entry.unread.begin(), entry.unread.end(), [&](InputReader r) { return hung(r, now); });
}

SpareKeys::Step SpareKeys::place(std::span<const KeySym> symbols, Clock::time_point now, bool shiftAllowed) {
    Step step;
    if (symbols.empty()) return step;
    forgetLost();

    std::vector<KeyPlace> used;                      // lent places this step presses
    std::vector<std::pair<KeySym, KeyPlace>> fresh;  // places that take a new symbol in this step
    std::optional<std::vector<XKeyCode>> free;       // read once, when a symbol needs a place
    auto isFresh = [&](KeyPlace place) {
        return std::any_of(fresh.begin(), fresh.end(), [&](const auto& f) { return f.second == place; });
    };
    auto isUsed = [&](KeyPlace place) { return std::find(used.begin(), used.end(), place) != used.end(); };
    auto shiftPlaceFree = [&](XKeyCode code) {
        return shiftAllowed && !entryAt({code, true}) && !isFresh({code, true});
    };

    // Free keys first, then the Shift places of keys lent with one symbol, then the lent place
    // pressed longest ago, once the windows that got its presses have read them.
    auto nextPlace = [&]() -> std::optional<KeyPlace> {
        if (!free) free = sink_.freeKeys();
        for (XKeyCode code : *free) {
            if (!isFresh({code, false})) return KeyPlace{code, false};
        }
        for (const Entry& entry : lent_) {
            if (!entry.place.shift && shiftPlaceFree(entry.place.code)) return KeyPlace{entry.place.code, true};
        }
        for (const auto& [symbol, place] : fresh) {
            if (!place.shift && shiftPlaceFree(place.code)) return KeyPlace{place.code, true};
        }
        const Entry* oldest = nullptr;
        for (const Entry& entry : lent_) {
            if (entry.place.shift && !shiftAllowed) continue;
            if (isUsed(entry.place) || isFresh(entry.place)) continue;
            if (!ready(entry, now)) continue;
            if (!oldest || entry.order < oldest->order) oldest = &entry;
        }
        if (oldest) return oldest->place;
        return std::nullopt;
    };

    for (KeySym symbol : symbols) {
        std::optional<KeyPlace> at;
        if (auto it = std::find_if(fresh.begin(), fresh.end(), [&](const auto& f) { return f.first == symbol; });
            it != fresh.end()) {
            at = it->second;
        } else if (auto found = sink_.typingPlace(symbol);
                   found && !isFresh(*found) && (shiftAllowed || !found->shift || !isLent(found->code))) {
            at = found;
        } else if ((at = nextPlace())) {
            fresh.emplace_back(symbol, *at);
        }
        if (at) {
            if (isLent(at->code) || isFresh(*at)) used.push_back(*at);
            step.places.push_back(at);
            continue;
        }
        // Every place the display has is pressed in this step or waits for windows to read it:
        // the rest of the text waits too. A display with no key to lend leaves the symbol out, and
        // so do places that wait only for hung windows, which must not read it as another.
        const auto candidate = [&](const Entry& e) { return shiftAllowed || !e.place.shift; };
        const bool freed = !fresh.empty() || std::any_of(lent_.begin(), lent_.end(), [&](const Entry& e) {
            return candidate(e) && (isUsed(e.place) || awaitable(e, now));
        });
        if (freed) break;
        const bool unread = std::any_of(lent_.begin(), lent_.end(), [&](const Entry& e) { return candidate(e); });
        step.places.push_back(std::nullopt);
        (unread ? step.leftOutUnread : step.leftOut) = true;
    }
    if (fresh.empty()) return step;

    // One binding per key, with the symbols its places keep.
    std::vector<KeyBinding> bindings;
    for (const auto& [symbol, place] : fresh) {
        auto it = std::find_if(bindings.begin(), bindings.end(), [&](const KeyBinding& b) { return b.code == place.code; });
        if (it == bindings.end()) {
            const Entry* plain = entryAt({place.code, false});
            const Entry* shifted = entryAt({place.code, true});
            bindings.push_back({place.code, plain ? plain->symbol : 0, shifted ? shifted->symbol : 0});
            it = std::prev(bindings.end());
        }
        (place.shift ? it->shifted : it->symbol) = symbol;
    }
    for (KeyBinding& binding : bindings) {
        if (binding.shifted == 0) binding.shifted = binding.symbol;
    }
    step.keymapChanged = true;
    auto rebound = [&](XKeyCode code) {
        return std::any_of(bindings.begin(), bindings.end(), [&](const KeyBinding& b) { return b.code == code; });
    };
    if (!sink_.bindKeys(bindings)) {
        // The display left those keys without symbols: what this step would type on them is lost.
        std::erase_if(lent_, [&](const Entry& e) { return rebound(e.place.code); });
        for (auto& place : step.places) {
            if (place && rebound(place->code)) {
                place.reset();
                step.leftOut = true;
            }
        }
        return step;
    }
    for (const auto& [symbol, place] : fresh) {
        std::erase_if(lent_, [&](const Entry& e) { return e.place == place; });
        lent_.push_back({place, symbol, ++order_, std::nullopt, {}});
    }
    return step;
}

void SpareKeys::pressed(std::span<const KeyPlace> places, Clock::time_point now, const Readers& readers) {
    for (KeyPlace place : places) {
        for (Entry& entry : lent_) {
            if (entry.place != place) continue;
            entry.order = ++order_;
            if (readers.silent) entry.pressedAt = now;
            for (InputReader reader : readers.answering) {
                if (std::find(entry.unread.begin(), entry.unread.end(), reader) == entry.unread.end()) {
                    entry.unread.push_back(reader);
                }
            }
        }
    }
}

std::optional<SpareKeys::Wait> SpareKeys::nextWait(Clock::time_point now, bool shiftAllowed) {
    std::optional<Clock::time_point> until;
    std::vector<InputReader> readers;
    const auto sooner = [&](Clock::time_point t) {
        if (!until || t < *until) until = t;
    };
    for (const Entry& entry : lent_) {
        if (entry.place.shift && !shiftAllowed) continue;
        if (ready(entry, now)) {
            sooner(now);
        } else if (!awaitable(entry, now)) {
            continue;
        } else if (entry.unread.empty()) {
            sooner(*entry.pressedAt + readTime_);
        } else {
            for (InputReader reader : entry.unread) {
                if (std::find(readers.begin(), readers.end(), reader) == readers.end()) readers.push_back(reader);
            }
        }
    }
    for (InputReader reader : readers) sooner(ask(reader, now));
    if (!until) return std::nullopt;
    return Wait{*until, std::move(readers)};
}

SpareKeys::Clock::time_point SpareKeys::ask(InputReader reader, Clock::time_point now) {
    auto [it, first] = asked_.try_emplace(reader, now);
    // Taken for hung for as long as it was waited for: now it is asked again.
    if (!first && now - it->second >= 2 * answerBound_) it->second = now;
    return it->second + answerBound_;
}

void SpareKeys::answered(std::span<const InputReader> readers) {
    for (InputReader reader : readers) {
        for (Entry& entry : lent_) std::erase(entry.unread, reader);
        asked_.erase(reader);
    }
}

bool SpareKeys::isLent(XKeyCode code) const {
    return std::any_of(lent_.begin(), lent_.end(), [&](const Entry& e) { return e.place.code == code; });
}

void SpareKeys::releaseAll() {
    if (lent_.empty()) return;
    forgetLost();
    std::vector<XKeyCode> codes;
    for (const Entry& entry : lent_) {
        if (!entry.place.shift) codes.push_back(entry.place.code);
    }
    lent_.clear();
    asked_.clear();
    sink_.unbindKeys(codes);
}

}  // namespace brindlecue
