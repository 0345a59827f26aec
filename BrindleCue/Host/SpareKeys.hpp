#pragma once

#include <chrono>
#include <cstdint>
#include <map>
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
/// the one pressed longest ago first, and only once every window that got its presses has read
/// them: a window that can say so (it answers pings) has said it, and for any other window
/// `readTime` has passed since the last press. A text that needs more places than the display has
/// waits for them, a step at a time, instead of having a window read one character as another.
///
/// A window that does not answer within `answerBound` of being asked is taken for hung for as long
/// again: its places are not waited for meanwhile, and what would need them is left out.
///
/// Not thread-safe: used on the input queue only.
class SpareKeys {
public:
    using Clock = std::chrono::steady_clock;

    /// `readTime`: how long after a press a window that cannot say when it has read it may still
    /// look the key up. `answerBound`: how long a window that can say so may take to answer.
    SpareKeys(InputEventSink& sink, Clock::duration readTime, Clock::duration answerBound)
        : sink_(sink), readTime_(readTime), answerBound_(answerBound) {}
    SpareKeys(const SpareKeys&) = delete;
    SpareKeys& operator=(const SpareKeys&) = delete;

    struct Step {
        /// Where to press each symbol of the start of the text that this step covers, in order;
        /// none for a symbol left out because the display has no key to lend.
        std::vector<std::optional<KeyPlace>> places;
        /// True when the keymap changed: clients need a moment to load it before the presses.
        bool keymapChanged = false;
        /// True when a symbol was left out because the display has no key to lend.
        bool leftOut = false;
        /// True when a symbol was left out because the only places for it wait for hung windows.
        bool leftOutUnread = false;
    };

    /// The windows that get a step's presses.
    struct Readers {
        /// Those that can say when they have read them.
        std::vector<InputReader> answering;
        /// True when a window that cannot say so may get them too: the read time applies.
        bool silent = false;
    };

    /// What the rest of a text waits for: the first of `until` and an answer of one of `readers`.
    struct Wait {
        Clock::time_point until;
        /// Windows to ask whether they have read their presses; none to wait for the time alone.
        std::vector<InputReader> readers;
    };

    /// Places for the longest start of `symbols` that can be typed at `now`: the layout's keys,
    /// places lent before and places lent now. The rest waits for `nextWait` once these presses
    /// are noted; a step covers no symbol only while a lent place waits. With `shiftAllowed`
    /// false, only places typed without Shift are lent (keys that programs grab by themselves).
    Step place(std::span<const KeySym> symbols, Clock::time_point now, bool shiftAllowed = true);

    /// Notes that these places were pressed, and that the display has the presses, at `now`, for
    /// `readers`; places that are not lent are ignored.
    void pressed(std::span<const KeyPlace> places, Clock::time_point now, const Readers& readers);

    /// What to wait for before a lent place may take another symbol, from `now`; none when no
    /// place will be ready by waiting. Notes the windows it names as asked from `now` on, unless
    /// they were asked before. With `shiftAllowed` false, places typed with Shift do not count.
    std::optional<Wait> nextWait(Clock::time_point now, bool shiftAllowed = true);

    /// Notes that the window is asked from `now` on, unless it was asked before and has not
    /// answered yet; returns until when its answer is awaited.
    Clock::time_point ask(InputReader reader, Clock::time_point now);
    /// Notes that these windows have read every press made before they were asked.
    void answered(std::span<const InputReader> readers);
    /// True when the window was asked and has not answered in time: for as long again, it is not
    /// waited for.
    bool hung(InputReader reader, Clock::time_point now) const;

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
        /// The last press that a window which cannot say when it has read it may have got.
        std::optional<Clock::time_point> pressedAt;
        /// Windows that have yet to say they have read a press of the place.
        std::vector<InputReader> unread;
    };

    /// Forgets the keys that no longer hold their symbols: a layout switch rewrites the whole
    /// keymap, and whatever is on such a key now is not ours to take back.
    void forgetLost();
    const Entry* entryAt(KeyPlace place) const;
    /// True when every window that got the place's presses has read them.
    bool ready(const Entry& entry, Clock::time_point now) const;
    /// True when the place is not ready, but will be by waiting.
    bool awaitable(const Entry& entry, Clock::time_point now) const;

    InputEventSink& sink_;
    Clock::duration readTime_;
    Clock::duration answerBound_;
    std::vector<Entry> lent_;
    /// Since when each window has been asked and has not answered.
    std::map<InputReader, Clock::time_point> asked_;
    std::uint64_t order_ = 0;
};

}  // namespace brindlecue
