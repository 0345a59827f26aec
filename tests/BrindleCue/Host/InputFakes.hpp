#pragma once

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "BrindleCue/Platform/Clipboard.hpp"
#include "BrindleCue/Platform/InputEventSink.hpp"
#include "BrindleCue/Platform/MainQueue.hpp"
#include "BrindleCue/Platform/Opener.hpp"
#include "BrindleCue/Platform/SessionControl.hpp"

namespace brindlecue {

/// Locks in test messages: the names of those on ("caps num"), or "none".
inline void PrintTo(const KeyboardLocks& locks, std::ostream* out) {
    std::string names = std::string(locks.capsLock ? " caps" : "") + (locks.shiftLock ? " shift" : "") +
                        (locks.numLock ? " num" : "");
    *out << (names.empty() ? "none" : names.substr(1));
}

}  // namespace brindlecue

namespace brindlecue::test {

/// A keymap compiled from XKB names, without a display.
inline std::shared_ptr<xkb_keymap> compiledKeymap(const char* layout, const char* variant = "") {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                        &xkb_context_unref);
    xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    return std::shared_ptr<xkb_keymap>(keymap, [](xkb_keymap* k) {
        if (k) xkb_keymap_unref(k);
    });
}

/// Records what the injector posts, as lines ("key 38 down", "button 1 up", "move 10,20"), and
/// answers from a small keymap of its own: a few keysyms typable on the US layout, free keys from
/// 255 down.
class FakeInputSink final : public InputEventSink {
public:
    FakeInputSink() {
        // keysym -> place on a US keyboard (evdev keycodes).
        typable_ = {{'a', {XKeyCode{38}, false}}, {'A', {XKeyCode{38}, true}},   {'b', {XKeyCode{56}, false}},
                    {'c', {XKeyCode{54}, false}}, {'O', {XKeyCode{32}, true}},   {'l', {XKeyCode{46}, false}},
                    {' ', {XKeyCode{65}, false}}, {'?', {XKeyCode{61}, true}},   {'/', {XKeyCode{61}, false}},
                    {'x', {XKeyCode{53}, false}}, {0xff0d, {XKeyCode{36}, false}}, {0xff09, {XKeyCode{23}, false}}};
        layout_ = compiledKeymap("us");
    }

    bool openable = true;
    bool evdev = true;
    PixelPoint position{100, 100};
    std::vector<PixelRect> monitorList{{0, 0, 1280, 800}};
    std::optional<PixelRect> main = PixelRect{0, 0, 1280, 800};
    std::map<KeySym, XKeyCode> extraKeys;  // keysyms found by keycodeFor only
    /// Keys from 255 down that hold no symbol of the layout.
    std::size_t freeKeyCount = 64;
    bool bindable = true;
    /// The keyboard's locks; `locksReadable` false makes them unreadable (they still hold).
    KeyboardLocks lockState;
    bool locksReadable = true;
    /// Pressing this key down throws, as a display that breaks mid-press.
    std::optional<XKeyCode> failingKey;
    /// Runs after each key event, on the injector's queue: the user's own keys, meanwhile.
    std::function<void(XKeyCode, bool)> onKey;
    std::string layoutId = "evdev/pc105/us//:0";

    void useLayout(const char* layout, std::string identifier, const char* variant = "") {
        layout_ = compiledKeymap(layout, variant);
        layoutId = std::move(identifier);
    }

    std::vector<std::string> events() const {
        std::scoped_lock lock(mutex_);
        return events_;
    }
    void clearEvents() {
        std::scoped_lock lock(mutex_);
        events_.clear();
    }
    /// Keys and buttons down now, from the recorded events.
    std::vector<std::string> held() const {
        std::scoped_lock lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [what, down] : down_) {
            if (down) out.push_back(what);
        }
        return out;
    }

    bool open() override { return openable; }
    std::optional<PixelPoint> pointer() override { return position; }
    std::vector<PixelRect> monitors() override { return monitorList; }
    std::optional<PixelRect> mainMonitor() override { return main; }
    void movePointer(PixelPoint to) override {
        position = to;
        record("move " + std::to_string(to.x) + "," + std::to_string(to.y));
    }
    void button(unsigned number, bool down) override {
        record("button " + std::to_string(number) + (down ? " down" : " up"));
        setDown("button " + std::to_string(number), down);
    }
    void key(XKeyCode code, bool down) override {
        if (down && failingKey == code) throw std::runtime_error("the display refused the key");
        record("key " + std::to_string(code.value) + (down ? " down" : " up"));
        setDown("key " + std::to_string(code.value), down);
        if (down) read(code);
        if (onKey) onKey(code, down);
    }
    void flush() override {}
    bool evdevKeycodes() override { return evdev; }
    std::optional<XKeyCode> keycodeFor(KeySym symbol) override {
        if (auto it = extraKeys.find(symbol); it != extraKeys.end()) return it->second;
        if (auto it = typable_.find(symbol); it != typable_.end()) return it->second.code;
        if (symbol == 0xffe1) return XKeyCode{50};  // Shift_L
        if (symbol == 0xffe3) return XKeyCode{37};  // Control_L
        if (symbol == 0xffe9) return XKeyCode{64};  // Alt_L
        if (auto place = typingPlace(symbol)) return place->code;  // a key bound meanwhile
        return std::nullopt;
    }
    std::optional<KeyPlace> typingPlace(KeySym symbol) override {
        if (auto it = typable_.find(symbol); it != typable_.end()) return it->second;
        std::scoped_lock lock(mutex_);
        for (bool shift : {false, true}) {
            for (const auto& [code, pair] : bound_) {
                if ((shift ? pair.second : pair.first) == symbol) return KeyPlace{XKeyCode{code}, shift};
            }
        }
        return std::nullopt;
    }
    std::vector<XKeyCode> freeKeys() override {
        std::scoped_lock lock(mutex_);
        std::vector<XKeyCode> codes;
        for (std::size_t i = 0; i < freeKeyCount; ++i) {
            const auto code = static_cast<std::uint8_t>(255 - i);
            if (!bound_.contains(code)) codes.push_back(XKeyCode{code});
        }
        return codes;
    }
    /// Recorded as "bind" and each binding ("bind e1->255 1002713/3b1->254": the keysym without
    /// Shift, and the one with it when it differs); refused, with nothing bound, while `bindable`
    /// is false.
    bool bindKeys(std::span<const KeyBinding> bindings) override {
        std::string text = "bind";
        for (const auto& binding : bindings) {
            if (binding.symbol == 0 || binding.shifted == 0) throw std::logic_error("a level without a symbol");
            std::ostringstream part;
            part << " " << std::hex << binding.symbol;
            if (binding.shifted != binding.symbol) part << "/" << binding.shifted;
            part << "->" << std::dec << int(binding.code.value);
            text += part.str();
        }
        record(bindable ? text : text + " refused");
        std::scoped_lock lock(mutex_);
        for (const auto& binding : bindings) {
            if (bindable) {
                bound_[binding.code.value] = {binding.symbol, binding.shifted};
            } else {
                bound_.erase(binding.code.value);
            }
        }
        return bindable;
    }
    std::optional<KeySym> keysymOf(XKeyCode code, bool shifted) override {
        std::scoped_lock lock(mutex_);
        if (auto it = bound_.find(code.value); it != bound_.end()) return shifted ? it->second.second : it->second.first;
        return std::nullopt;
    }
    /// Recorded as "unbind" and the keys ("unbind 255 254").
    void unbindKeys(std::span<const XKeyCode> codes) override {
        std::string text = "unbind";
        for (XKeyCode code : codes) text += " " + std::to_string(code.value);
        record(text);
        std::scoped_lock lock(mutex_);
        for (XKeyCode code : codes) bound_.erase(code.value);
    }
    /// The keys bound now, with the symbol each types without Shift.
    std::map<std::uint8_t, KeySym> bound() const {
        std::scoped_lock lock(mutex_);
        std::map<std::uint8_t, KeySym> out;
        for (const auto& [code, pair] : bound_) out[code] = pair.first;
        return out;
    }
    /// The window with the focus, when it can say that it has read its keys; set between
    /// messages, or from `onKey`.
    std::optional<InputReader> focus;
    std::optional<InputReader> focusedReader() override { return focus; }
    /// How windows answer when asked whether they have read their keys: by default each answers
    /// at once. Runs on the injector's queue.
    std::function<std::vector<InputReader>(std::span<const InputReader>, std::chrono::milliseconds)> answer =
        [](std::span<const InputReader> readers, std::chrono::milliseconds) {
            return std::vector<InputReader>(readers.begin(), readers.end());
        };
    /// Recorded as "ask" with the windows and the time limit ("ask 7 8 for 5000ms"), then
    /// "answered" with those that answered.
    std::vector<InputReader> awaitRead(std::span<const InputReader> readers, std::chrono::milliseconds timeout) override {
        std::string text = "ask";
        for (InputReader reader : readers) text += " " + std::to_string(reader);
        record(text + " for " + std::to_string(timeout.count()) + "ms");
        auto answered = answer(readers, timeout);
        text = "answered";
        for (InputReader reader : answered) text += " " + std::to_string(reader);
        record(text);
        return answered;
    }
    /// A new keymap from the display (a layout switch): what the keys held is gone, and the keys
    /// of `take` now hold symbols of the layout's own.
    void rewriteKeymap(std::map<std::uint8_t, KeySym> take = {}) {
        std::scoped_lock lock(mutex_);
        bound_.clear();
        for (const auto& [code, symbol] : take) bound_[code] = {symbol, symbol};
    }
    /// What a window that reads every key press at once reads: the keysym of each press of a key
    /// that is not a modifier, through the keymap as it is at the press and with Shift as held
    /// then (0 for a key without one).
    std::vector<KeySym> typed() const {
        std::scoped_lock lock(mutex_);
        return typed_;
    }
    /// Adds a line of the test's own to the events (a wait, say).
    void note(std::string line) { record(std::move(line)); }
    std::optional<KeyboardLocks> locks() override {
        if (!locksReadable) return std::nullopt;
        return lockState;
    }
    /// Recorded as "locks" and the names of those on afterwards ("locks caps num"; "locks" for
    /// none).
    void setLocks(KeyboardLocks locks, KeyboardLocks which) override {
        if (which.capsLock) lockState.capsLock = locks.capsLock;
        if (which.shiftLock) lockState.shiftLock = locks.shiftLock;
        if (which.numLock) lockState.numLock = locks.numLock;
        record(std::string("locks") + (lockState.capsLock ? " caps" : "") + (lockState.shiftLock ? " shift" : "") +
               (lockState.numLock ? " num" : ""));
    }
    std::optional<KeyboardLayoutState> keyboardLayout() override {
        ++layoutReads;
        return KeyboardLayoutState{layoutId, layout_, 0};
    }
    std::optional<std::string> keyboardLayoutIdentifier() override { return layoutId; }
    void displayOff() override { record("display off"); }
    void toggleShowDesktop() override { record("show desktop"); }

    int layoutReads = 0;

private:
    void record(std::string line) {
        std::scoped_lock lock(mutex_);
        events_.push_back(std::move(line));
    }
    void setDown(const std::string& what, bool down) {
        std::scoped_lock lock(mutex_);
        down_[what] = down;
    }
    void read(XKeyCode code) {
        static const std::set<std::uint8_t> modifiers{50, 62, 37, 105, 64, 108, 133, 134};
        std::scoped_lock lock(mutex_);
        if (modifiers.contains(code.value)) return;
        const bool shift = down_["key 50"] || down_["key 62"];
        KeySym symbol = 0;
        if (auto it = bound_.find(code.value); it != bound_.end()) {
            symbol = shift ? it->second.second : it->second.first;
        } else {
            for (const auto& [typable, place] : typable_) {
                if (place == KeyPlace{code, shift}) symbol = typable;
            }
        }
        typed_.push_back(symbol);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::map<std::string, bool> down_;
    std::map<KeySym, KeyPlace> typable_;
    std::map<std::uint8_t, std::pair<KeySym, KeySym>> bound_;
    std::vector<KeySym> typed_;
    std::shared_ptr<xkb_keymap> layout_;
};

/// Runs main-queue work at once on the calling thread; delayed work waits until `fire`.
class FakeMainQueue final : public MainQueue {
public:
    void async(std::function<void()> work) override {
        std::unique_lock lock(mutex_);
        if (!running_) {
            lock.unlock();
            work();
            return;
        }
        held_.push_back(std::move(work));
    }
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
        std::scoped_lock lock(mutex_);
        delayed_.push_back({delay, std::move(work)});
    }
    /// Runs the delayed work queued so far, oldest first.
    void fireDelayed() {
        std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> now;
        {
            std::scoped_lock lock(mutex_);
            now.swap(delayed_);
        }
        for (auto& [delay, work] : now) work();
    }
    /// Runs only the oldest delayed work.
    void fireOldest() {
        std::function<void()> work;
        {
            std::scoped_lock lock(mutex_);
            if (delayed_.empty()) return;
            work = std::move(delayed_.front().second);
            delayed_.pop_front();
        }
        work();
    }
    std::size_t delayedCount() const {
        std::scoped_lock lock(mutex_);
        return delayed_.size();
    }
    std::vector<std::chrono::milliseconds> delays() const {
        std::scoped_lock lock(mutex_);
        std::vector<std::chrono::milliseconds> out;
        for (const auto& entry : delayed_) out.push_back(entry.first);
        return out;
    }

private:
    mutable std::mutex mutex_;
    bool running_ = false;
    std::vector<std::function<void()>> held_;
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed_;
};

class FakeClipboard final : public Clipboard {
public:
    std::optional<std::string> content;
    bool transient = false;
    std::vector<std::string> log;

    std::optional<std::string> text() override { return content; }
    void setText(const std::string& text, bool isTransient) override {
        content = text;
        transient = isTransient;
        log.push_back((isTransient ? "set transient " : "set ") + text);
    }
    void clear() override {
        content.reset();
        transient = false;
        log.push_back("clear");
    }
};

class FakeOpener final : public Opener {
public:
    std::vector<std::string> urls;
    std::vector<std::filesystem::path> launched;
    void openURL(const std::string& url) override { urls.push_back(url); }
    void launchApplication(const std::filesystem::path& entry) override { launched.push_back(entry); }
};

class FakeSession final : public SessionControl {
public:
    std::vector<std::string> calls;
    void lockScreen() override { calls.push_back("lock"); }
    void suspend() override { calls.push_back("suspend"); }
};

}  // namespace brindlecue::test
