#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Host/InstalledApps.hpp"
#include "BrindleCue/Host/KeyCodeTable.hpp"
#include "BrindleCue/Host/KeyLayout.hpp"
#include "BrindleCue/Host/SpareKeys.hpp"
#include "BrindleCue/Platform/Clipboard.hpp"
#include "BrindleCue/Platform/InputEventSink.hpp"
#include "BrindleCue/Platform/MainQueue.hpp"
#include "BrindleCue/Platform/Opener.hpp"
#include "BrindleCue/Platform/SessionControl.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

namespace brindlecue {

/// Turns the phone's input messages into input on this computer: pointer, buttons, scrolling,
/// keys with modifiers, typed and pasted text, shortcuts, media keys, system commands, opening
/// applications and links, and the clipboard. Every message runs on the serial queue
/// "pocketsteer.input" in arrival order, and only while the display is trusted with synthetic
/// input. Owned through a shared_ptr: a queued message keeps the injector alive.
class InputInjector final : public InputInjection, public std::enable_shared_from_this<InputInjector> {
public:
    /// Which phone sent a message, so that what it holds down is let go when it goes away.
    using PhoneId = std::uint64_t;

    struct Services {
        std::shared_ptr<InputEventSink> sink;
        /// Whether synthetic input may be posted; asked for every message, on the input queue.
        std::function<bool()> trusted;
        /// The display that absolute pointer positions refer to; the sink's main monitor when
        /// empty or when it answers none.
        std::function<std::optional<PixelRect>()> displayGeometry;
        /// Clipboard, opener and the main queue: the clipboard and the opener are used on the
        /// main queue only.
        std::shared_ptr<Clipboard> clipboard;
        std::shared_ptr<Opener> opener;
        std::shared_ptr<SessionControl> session;
        std::shared_ptr<MainQueue> main;
        /// The index of the desktop's applications: opening one is a lookup in it.
        std::shared_ptr<const InstalledApps> apps;
    };

    struct Options {
        /// Time the display's clients get to load a changed keymap before the keys are pressed. A
        /// focused window that answers pings cuts it short: its answer says it has read the change.
        std::chrono::milliseconds settleTime{20};
        /// How that time is waited where the focused window cannot say so; empty: the input queue
        /// sleeps `settleTime`.
        std::function<void()> settle;
        /// Keys lent to characters the layout lacks are given back once none has been pressed for
        /// this long: a window that was busy reads its keys only later, through the keymap as it
        /// is then.
        std::chrono::milliseconds spareKeyIdle{10'000};
        /// A lent key takes another character only once the windows that got its presses have
        /// read them: a window that answers pings says so; for any other, this long after the
        /// last press. A text with more such characters than the keys can hold waits for them.
        std::chrono::milliseconds spareKeyReadTime{250};
        /// A window that has not answered this long after it was asked is taken for hung: what
        /// would need its lent keys is left out instead of typed on keys it may still read.
        /// Desktops take a window for not responding after about as long.
        std::chrono::milliseconds spareKeyAnswerBound{5000};
        /// The clock that measures those times, and the wait for a lent key on the input queue.
        std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
        std::function<void(std::chrono::steady_clock::duration)> sleep = [](std::chrono::steady_clock::duration d) {
            std::this_thread::sleep_for(d);
        };
        /// A pasted text is replaced by the user's own clipboard text this long after the paste.
        std::chrono::milliseconds restoreDelay{600};
        /// How long the input queue waits for the main queue to put a text on the clipboard.
        std::chrono::milliseconds clipboardWait{2000};
        /// Texts longer than this (UTF-16 units) are pasted instead of typed, so that typing
        /// never holds the input queue for long.
        std::size_t typedTextLimit = 512;
        /// Pixels of scrolling per wheel notch.
        int pixelsPerNotch = 15;
        /// Wheel notches of one scroll message per axis, at most.
        int maxNotchesPerMessage = 20;
        std::string queueLabel = "pocketsteer.input";
    };

    InputInjector(Services services, Options options);
    explicit InputInjector(Services services);
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    /// Queues the message; returns at once. Any thread.
    void handle(const tetherkit::TetherMessage& message, PhoneId phone);
    /// The same for a phone that is not told apart from the others (phone 0).
    void handle(const tetherkit::TetherMessage& message) override { handle(message, 0); }
    /// Lets go of the keys, modifiers and buttons this phone holds down. Any thread; queued
    /// behind its messages.
    void phoneGone(PhoneId phone);
    /// A phone's connection ended; phones are not told apart, so everything held is let go
    /// (queued behind the messages already received).
    void phoneDisconnected() override;
    /// Lets go of everything held for any phone and gives the lent keys back; waits until done (on
    /// quitting). A paste waiting for the GUI thread holds it up to `clipboardWait` when called
    /// there.
    void releaseAll();
    /// Waits until every message queued so far has run. Not from the input queue, and not from
    /// the GUI thread while a paste may be queued (it waits for that thread).
    void drain();

    /// Runs one message; on the input queue.
    void perform(const tetherkit::TetherMessage& message, PhoneId phone);

    // ---- the steps (on the input queue unless said otherwise) ----
    void moveMouse(double dx, double dy);
    void mouseButton(tetherkit::MouseButton button, bool pressed, int clickState, PhoneId phone = 0);
    void moveMouseTo(double x, double y);
    void scroll(double dx, double dy);
    void typeText(std::string_view text);
    void pasteText(std::string text);
    /// On the main queue: puts back the text saved by the paste of this generation, unless a later
    /// paste is pending.
    void restoreClipboard(std::uint64_t generation);
    void pressShortcut(std::string_view character, std::uint32_t flags);
    void pressMediaKey(tetherkit::MediaKey key);
    void systemCommand(tetherkit::SystemCommand command);
    /// On the main queue.
    void openLaunchpad();
    /// On the main queue.
    void openApp(const std::string& bundleID);
    /// On the main queue.
    void setClipboard(const std::string& text);
    static std::optional<std::string> cleanURL(std::string_view text);
    /// On the main queue.
    void openURL(const std::string& text);
    PixelRect desktopBounds();

    /// The applications a user can launch, sorted by name. Any thread.
    std::vector<tetherkit::AppEntry> installedApps() override;

    bool leftDown() const { return leftDown_; }

private:
    void key(std::uint16_t code, bool pressed, std::uint32_t flags, PhoneId phone);
    std::optional<XKeyCode> resolve(const MacKey& key);
    /// Presses and releases modifier keys so that exactly `wanted` (plus what phones latched)
    /// is held.
    void syncModifiers(const std::vector<Modifier>& wanted, bool withLatched);
    void pressKey(XKeyCode code, bool down);
    /// Runs `press` with Caps Lock and Shift Lock off, and Num Lock on when `keypadDigits`
    /// (else as the user left it), so that the keys give what the phone asked for, whatever the
    /// locks say. Afterwards, also when `press` throws, the locks changed here are put back
    /// unless the user changed them meanwhile; when the locks cannot be read, none is touched.
    void withLocksSetAside(bool keypadDigits, const std::function<void()>& press);
    /// Types the symbols in order, waiting for lent keys where the text needs more than are free;
    /// with `shiftAllowed` false, never on a lent key's Shift place.
    void typeRun(const std::vector<KeySym>& symbols, bool shiftAllowed = true);
    /// After a keymap change, before the presses: waits the settle time, or until the focused
    /// window has said that it has read the change.
    void settleKeymap(std::optional<InputReader> focused);
    /// After presses that may have used lent keys: their release waits for a quiet time again.
    void spareKeysUsed();
    void armSpareRelease(std::chrono::steady_clock::duration delay);
    void releaseSpareKeys();
    void releaseHeldBy(std::optional<PhoneId> phone);
    void logOnce(const std::string& what);
    /// On the main queue: true when the applications have been read; else `step` is queued to
    /// the main queue again for when they have been, and false.
    bool whenAppsRead(std::function<void(InputInjector&)> step);

    Services services_;
    Options options_;
    tetherkit::SerialQueue queue_;
    KeyLayout layout_;
    SpareKeys spareKeys_;

    // Input queue state.
    bool leftDown_ = false;
    std::set<XKeyCode> heldModifiers_;
    std::map<PhoneId, std::map<XKeyCode, Modifier>> latched_;
    std::map<XKeyCode, PhoneId> keysDown_;
    std::map<unsigned, PhoneId> buttonsDown_;
    double scrollRemainderX_ = 0;
    double scrollRemainderY_ = 0;
    std::optional<PixelPoint> lastPosted_;
    double moveRemainderX_ = 0;
    double moveRemainderY_ = 0;
    std::chrono::steady_clock::time_point lastSpareUse_;
    bool spareReleaseArmed_ = false;
    std::mutex logMutex_;
    std::set<std::string> logged_;

    // Main queue state of the pastes: the user's own text is saved once while a restore is
    // pending, and only the last paste's restore puts it back.
    std::uint64_t pasteGeneration_ = 0;
    bool restorePending_ = false;
    std::optional<std::string> savedClipboard_;
};

}  // namespace brindlecue
