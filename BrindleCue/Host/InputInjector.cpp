/*
 * Turns phone messages into X input events. Messages and lost phones are queued on one input
 * queue, which works on the held keys, latched modifiers, movement remainders and lent keys;
 * clipboard, application and link work moves on to the main queue. A key press is resolved to a
 * keycode, its modifiers are synchronised, disturbing locks are set aside, and the events are
 * flushed. Text is cut into runs that are typed partly on keys lent for the purpose, or pasted
 * when it is too long. Held input is recorded by phone, so it can be let go when that phone
 * disappears.
 */
#include "BrindleCue/Host/InputInjector.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include "TetherKit/Support/Log.hpp"
#include "TetherKit/Support/Text.hpp"

namespace brindlecue {

using tetherkit::TetherMessage;
namespace message = tetherkit::message;

namespace {

// X numbers the middle button 2 and the right button 3. A value outside the enumeration falls back
// to the left button.
unsigned xButton(tetherkit::MouseButton button) {
    switch (button) {
    case tetherkit::MouseButton::left:
        return 1;
    case tetherkit::MouseButton::middle:
        return 2;
    case tetherkit::MouseButton::right:
        return 3;
    }
    return 1;
}

// Code points of valid UTF-8 text (texts from the phone are valid UTF-8).
std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length. For the bytes C3 A9, C3 shifted right by
        // 5 is 6, so the length is 2; the mask 7F >> 2 leaves 3, and 3 << 6 combined with 29 gives
        // E9, the letter é.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
        // A sequence cut off at the end of the text is dropped, and the characters before it are
        // kept.
        if (i + length > text.size()) break;
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(value);
        i += length;
    }
    return out;
}

// Characters above U+FFFF take a surrogate pair in UTF-16.
std::size_t utf16Units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// The keysym that types a code point; none for control characters.
std::optional<KeySym> keysymOf(char32_t c) {
    if (c == U'\n' || c == U'\r') return XK_Return;
    if (c == U'\t') return XK_Tab;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return std::nullopt;
    // Latin-1 keysyms equal their code points. Others are the code point plus 0x01000000, so
    // U+20AC becomes 0x010020AC.
    if (c <= 0xFF) return static_cast<KeySym>(c);
    return static_cast<KeySym>(0x01000000 + c);
}

// Rounds half away from zero into the signed 32-bit range; none for values that are not finite.
std::optional<long long> wheelValue(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    // Clamping comes first because llround has no defined result for values beyond its range. So
    // 3e9 becomes 2147483647, and -2.5 becomes -3.
    return std::llround(std::clamp(value, low, high));
}

}  // namespace

InputInjector::InputInjector(Services services) : InputInjector(std::move(services), Options{}) {}

// The layout is given a test for lent keycodes, so it can tell them from the user's own keys. The
// test reads spareKeys_ through this when it is called, so it must not run before spareKeys_ has
// been constructed.
InputInjector::InputInjector(Services services, Options options)
    : services_(std::move(services)), options_(std::move(options)), queue_(options_.queueLabel),
      layout_(*services_.sink, [this](XKeyCode code) { return spareKeys_.isLent(code); }),
      spareKeys_(*services_.sink, options_.spareKeyReadTime, options_.spareKeyAnswerBound) {}

InputInjector::~InputInjector() {
    // No job holds the injector any more, so nothing else uses the sink now.
    releaseHeldBy(std::nullopt);
    releaseSpareKeys();
}

void InputInjector::handle(const TetherMessage& message, PhoneId phone) {
    // The job owns the injector and a copy of the message until it has run. This needs the
    // injector to be owned by a shared_ptr.
    queue_.async([self = shared_from_this(), message, phone] { self->perform(message, phone); });
}

void InputInjector::phoneGone(PhoneId phone) {
    // Queued behind the messages already accepted, so a press that is still waiting is performed
    // first and then released, not left down afterwards.
    queue_.async([self = shared_from_this(), phone] { self->releaseHeldBy(phone); });
}

void InputInjector::phoneDisconnected() {
    queue_.async([self = shared_from_this()] { self->releaseHeldBy(std::nullopt); });
}

void InputInjector::releaseAll() {
    // Blocks until the queue has done the release, which is why capturing plain this is enough.
    queue_.sync([this] {
        releaseHeldBy(std::nullopt);
        releaseSpareKeys();
    });
}

void InputInjector::drain() {
    // The empty job returns once the work queued ahead of it has finished.
    queue_.sync([] {});
}

void InputInjector::perform(const TetherMessage& message, PhoneId phone) {
    using Case = TetherMessage::Case;
    // Non-input messages leave here, before the permission is asked for or the sink is opened.
    switch (message.kind()) {
    case Case::mouseMove:
    case Case::mouseButton:
    case Case::click:
    case Case::scroll:
    case Case::key:
    case Case::text:
    case Case::media:
    case Case::system:
    case Case::launchApp:
    case Case::pasteText:
    case Case::shortcut:
    case Case::mouseTo:
    case Case::setClipboard:
    case Case::openURL:
        break;
    default:
        return;
    }
    // A missing permission callback counts as a refusal.
    if (!services_.trusted || !services_.trusted()) return;
    if (!services_.sink->open()) return;

    auto self = shared_from_this();
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, message::MouseMove>) {
                moveMouse(payload.dx, payload.dy);
            } else if constexpr (std::is_same_v<T, message::MouseButton>) {
                mouseButton(payload.value, payload.pressed, 1, phone);
            } else if constexpr (std::is_same_v<T, message::Click>) {
                // The count is limited to 1 through 3 while it is still 64 bits wide, so narrowing
                // cannot change it: 0 and -5 give 1, 2 stays 2, and 7 gives 3.
                const int n = payload.count < 2 ? 1 : static_cast<int>(std::min<std::int64_t>(payload.count, 3));
                const unsigned number = xButton(payload.value);
                for (int i = 1; i <= n; ++i) {
                    if (payload.value == tetherkit::MouseButton::left) leftDown_ = true;
                    services_.sink->button(number, true);
                    if (payload.value == tetherkit::MouseButton::left) leftDown_ = false;
                    services_.sink->button(number, false);
                }
                // The click ended with the button up, so an earlier hold of the same button no
                // longer has anything to release.
                buttonsDown_.erase(number);
                services_.sink->flush();
            } else if constexpr (std::is_same_v<T, message::Scroll>) {
                scroll(payload.dx, payload.dy);
            } else if constexpr (std::is_same_v<T, message::Key>) {
                key(payload.code, payload.pressed, payload.flags, phone);
            } else if constexpr (std::is_same_v<T, message::Text>) {
                typeText(payload.value);
            } else if constexpr (std::is_same_v<T, message::Media>) {
                pressMediaKey(payload.value);
            } else if constexpr (std::is_same_v<T, message::System>) {
                systemCommand(payload.value);
            } else if constexpr (std::is_same_v<T, message::LaunchApp>) {
                services_.main->async([self, id = payload.bundleID] { self->openApp(id); });
            } else if constexpr (std::is_same_v<T, message::PasteText>) {
                pasteText(payload.value);
            } else if constexpr (std::is_same_v<T, message::Shortcut>) {
                pressShortcut(payload.character, payload.flags);
            } else if constexpr (std::is_same_v<T, message::MouseTo>) {
                moveMouseTo(payload.x, payload.y);
            } else if constexpr (std::is_same_v<T, message::SetClipboard>) {
                services_.main->async([self, text = payload.value] { self->setClipboard(text); });
            } else if constexpr (std::is_same_v<T, message::OpenURL>) {
                services_.main->async([self, text = payload.value] { self->openURL(text); });
            }
        },
        message.payload());
}

// ---- pointer ----

PixelRect InputInjector::desktopBounds() {
    auto monitors = services_.sink->monitors();
    // Monitors after the sixteenth do not count towards the bounds.
    if (monitors.size() > 16) monitors.resize(16);
    PixelRect bounds;
    bool any = false;
    for (const auto& monitor : monitors) {
        if (monitor.isEmpty()) continue;
        // The first usable monitor is taken as it is. Merging it with the default rectangle could
        // pull in an origin that no monitor covers.
        if (!any) {
            bounds = monitor;
            any = true;
            continue;
        }
        const int left = std::min(bounds.x, monitor.x);
        const int top = std::min(bounds.y, monitor.y);
        const int right = std::max(bounds.x + bounds.width, monitor.x + monitor.width);
        const int bottom = std::max(bounds.y + bounds.height, monitor.y + monitor.height);
        // Two monitors of 1920x1080 at (0, 0) and 1280x1024 at (1920, 0) give bounds at (0, 0) of
        // 3200x1080. The box can therefore contain areas that no monitor shows.
        bounds = {left, top, right - left, bottom - top};
    }
    return bounds;
}

void InputInjector::moveMouse(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    const PixelPoint at = services_.sink->pointer().value_or(PixelPoint{});
    // Fractions of a pixel add up while the pointer stays where we put it.
    if (lastPosted_ != at) moveRemainderX_ = moveRemainderY_ = 0;
    // From 100, a move of 0.4 gives 100.4: the pointer stays at 100 and 0.4 is kept. The next 0.4
    // gives 100.8, which posts 101 and keeps -0.2, so slow movement is not lost to rounding.
    double x = at.x + dx + moveRemainderX_;
    double y = at.y + dy + moveRemainderY_;
    const PixelRect bounds = desktopBounds();
    if (!bounds.isEmpty()) {
        // Clamping happens before the remainder is taken, so pushing against an edge stores
        // nothing that would have to be undone on the way back. The last valid column of a 1920
        // pixel desktop at 0 is 1919.
        x = std::min(std::max(x, double(bounds.x)), double(bounds.x + bounds.width - 1));
        y = std::min(std::max(y, double(bounds.y)), double(bounds.y + bounds.height - 1));
    }
    const PixelPoint to{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
    moveRemainderX_ = x - to.x;
    moveRemainderY_ = y - to.y;
    services_.sink->movePointer(to);
    services_.sink->flush();
    // The next move compares this with the real pointer position. If something else moved the
    // pointer, the two differ and the old fractions are discarded.
    lastPosted_ = to;
}

void InputInjector::mouseButton(tetherkit::MouseButton button, bool pressed, int /*clickState*/, PhoneId phone) {
    // X reads double clicks from timing; there is no click-state field to set.
    if (button == tetherkit::MouseButton::left) leftDown_ = pressed;
    const unsigned number = xButton(button);
    services_.sink->button(number, pressed);
    services_.sink->flush();
    if (pressed) {
        // One owner is kept per button. If a second phone presses a button already held, it
        // becomes the owner, and a release from either phone ends the entry.
        buttonsDown_[number] = phone;
    } else {
        buttonsDown_.erase(number);
    }
}

void InputInjector::moveMouseTo(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    std::optional<PixelRect> display;
    if (services_.displayGeometry) display = services_.displayGeometry();
    // The main monitor stands in when no display geometry is supplied or it is empty. Without
    // either, the message is ignored.
    if (!display || display->isEmpty()) display = services_.sink->mainMonitor();
    if (!display || display->isEmpty()) return;
    // The coordinates are fractions of the display. On one at x 1920 with width 1280, 0.5 lands on
    // 2560, while 1.0 would be 3200 and is held to 3199.
    x = std::clamp(x, 0.0, 1.0);
    y = std::clamp(y, 0.0, 1.0);
    // The far edge is the display's last pixel, not the first one past it.
    const int px = std::min(display->x + static_cast<int>(std::floor(display->width * x)), display->x + display->width - 1);
    const int py = std::min(display->y + static_cast<int>(std::floor(display->height * y)), display->y + display->height - 1);
    services_.sink->movePointer({px, py});
    services_.sink->flush();
    lastPosted_ = PixelPoint{px, py};
    // Since lastPosted_ now matches the pointer, moveMouse would not clear the old fractions
    // itself, and they would shift the next relative move.
    moveRemainderX_ = moveRemainderY_ = 0;
}

void InputInjector::scroll(double dx, double dy) {
    // Core X scrolls in wheel notches: pixels add up per axis until they make a notch.
    auto notches = [&](double value, double& remainder) {
        auto pixels = wheelValue(value);
        if (!pixels) return 0LL;
        // A turn of direction starts afresh.
        if ((remainder > 0 && *pixels < 0) || (remainder < 0 && *pixels > 0)) remainder = 0;
        remainder += static_cast<double>(*pixels);
        // The cast cuts towards zero, so both directions behave alike. If a notch were 40 pixels,
        // two messages of 30 would give no notch and then one, with 20 left over; two of -30 would
        // give none and then -1, with -20 left.
        const auto whole = static_cast<long long>(remainder / options_.pixelsPerNotch);
        remainder -= static_cast<double>(whole) * options_.pixelsPerNotch;
        const long long limit = options_.maxNotchesPerMessage;
        // A jump beyond the limit is cut to it and its remainder is dropped, so one huge value
        // neither floods the display with presses nor spills into later messages.
        if (whole > limit || whole < -limit) {
            remainder = 0;
            return whole > 0 ? limit : -limit;
        }
        return whole;
    };
    const long long vertical = notches(dy, scrollRemainderY_);
    const long long horizontal = notches(dx, scrollRemainderX_);
    auto press = [&](unsigned number, long long count) {
        for (long long i = 0; i < count; ++i) {
            services_.sink->button(number, true);
            services_.sink->button(number, false);
        }
    };
    // X expresses wheel movement as buttons: 4 and 5 are vertical, 6 and 7 horizontal. A count of
    // zero selects a button number, but the loop then presses nothing.
    press(vertical > 0 ? 4 : 5, std::llabs(vertical));
    press(horizontal > 0 ? 6 : 7, std::llabs(horizontal));
    services_.sink->flush();
}

// ---- keys ----

std::optional<XKeyCode> InputInjector::resolve(const MacKey& key) {
    // The fixed code names a physical key and holds only when the display uses evdev keycodes.
    // Otherwise, or when the key has no such code, the key is looked up by its US keysym.
    if (key.evdevCode != 0 && services_.sink->evdevKeycodes()) return XKeyCode{key.evdevCode};
    return services_.sink->keycodeFor(key.usKeysym);
}

// Sends the event without flushing; the callers flush once their whole sequence is out.
void InputInjector::pressKey(XKeyCode code, bool down) { services_.sink->key(code, down); }

namespace {

// Puts back the locks that were set aside, however the press ends (an exception included).
// Only the locks changed for the press go back, and only those still as they were set: a lock
// the user pressed meanwhile stays as the user left it.
class LocksPutBack {
public:
    LocksPutBack(InputEventSink& sink, KeyboardLocks user, KeyboardLocks set, KeyboardLocks changed)
        : sink_(sink), user_(user), set_(set), changed_(changed) {}
    ~LocksPutBack() {
        // Suppose the user's Caps Lock was on and was switched off for the press. If it still
        // reads off, it goes back on; if it reads on, the user has pressed it meanwhile and it is
        // left alone. When the locks cannot be read, all the changed ones go back.
        KeyboardLocks back = changed_;
        if (const auto now = sink_.locks()) {
            back.capsLock = back.capsLock && now->capsLock == set_.capsLock;
            back.shiftLock = back.shiftLock && now->shiftLock == set_.shiftLock;
            back.numLock = back.numLock && now->numLock == set_.numLock;
        }
        // An empty set means there is nothing to restore, so no request is sent.
        if (back != KeyboardLocks{}) sink_.setLocks(user_, back);
    }
    LocksPutBack(const LocksPutBack&) = delete;
    LocksPutBack& operator=(const LocksPutBack&) = delete;

private:
    // Held by reference, so the sink must outlive this object.
    InputEventSink& sink_;
    const KeyboardLocks user_;
    // The state in force during the press, against which later changes by the user are detected.
    const KeyboardLocks set_;
    // Marks which locks to touch, not whether they are on or off.
    const KeyboardLocks changed_;
};

}  // namespace

// Runs the press exactly once on each path, with Caps Lock and shift lock off where the locks can
// be read.
void InputInjector::withLocksSetAside(bool keypadDigits, const std::function<void()>& press) {
    // Locks that cannot be read are left alone: setting them blind could turn the user's own
    // locks off for good.
    const auto user = services_.sink->locks();
    if (!user) {
        press();
        return;
    }
    // Num Lock is switched on for keypad digits and otherwise keeps the user's state; it is not
    // turned off here.
    const KeyboardLocks wanted{false, false, keypadDigits || user->numLock};
    const KeyboardLocks changed{wanted.capsLock != user->capsLock, wanted.shiftLock != user->shiftLock,
                                wanted.numLock != user->numLock};
    // Nothing changes (no request, no flicker of the lights) while the locks are already right.
    if (changed == KeyboardLocks{}) {
        press();
        return;
    }
    services_.sink->setLocks(wanted, changed);
    // Declared before the press so that its destructor runs after it, on return or on an
    // exception.
    LocksPutBack putBack(*services_.sink, *user, wanted, changed);
    press();
}

// Brings the modifiers that are really down, kept in heldModifiers_, to the wanted set, optionally
// joined with those latched by the phones. Only the differences are sent: with Shift held and
// Control wanted, Shift goes up and then Control goes down.
void InputInjector::syncModifiers(const std::vector<Modifier>& wanted, bool withLatched) {
    std::map<XKeyCode, Modifier> target;
    if (withLatched) {
        for (const auto& [phone, keys] : latched_) target.insert(keys.begin(), keys.end());
    }
    for (Modifier modifier : wanted) {
        // A latched key that already supplies the modifier is enough. With the right Shift
        // latched, a wish for Shift does not press the left one too.
        const bool covered = std::any_of(target.begin(), target.end(),
                                         [&](const auto& entry) { return entry.second == modifier; });
        if (covered) continue;
        if (auto code = resolve(modifierKey(modifier))) target.emplace(*code, modifier);
    }
    for (auto it = heldModifiers_.begin(); it != heldModifiers_.end();) {
        if (target.contains(*it)) {
            ++it;
            continue;
        }
        pressKey(*it, false);
        it = heldModifiers_.erase(it);
    }
    for (const auto& [code, modifier] : target) {
        // The insertion succeeds only for a key not yet held, so one that is already down gets no
        // second press.
        if (heldModifiers_.insert(code).second) pressKey(code, true);
    }
}

void InputInjector::key(std::uint16_t code, bool pressed, std::uint32_t flags, PhoneId phone) {
    const auto mac = macKey(code);
    if (!mac) return;
    const auto x = resolve(*mac);
    if (!x) return;

    auto wanted = modifiersOfFlags(flags);
    if (auto modifier = modifierOfMacKey(code)) {
        // A modifier key of its own stays down until the phone lets it go.
        if (pressed) {
            // Recorded by phone, so the key stays down as long as one phone still latches it.
            // syncModifiers below sends the actual press.
            latched_[phone][*x] = *modifier;
        } else {
            if (auto it = latched_.find(phone); it != latched_.end()) {
                it->second.erase(*x);
                if (it->second.empty()) latched_.erase(it);
            }
            // The flags of the release may still name this modifier, and without the removal
            // syncModifiers would keep it down or press it again.
            std::erase(wanted, *modifier);
        }
        syncModifiers(wanted, true);
        services_.sink->flush();
        return;
    }

    // The modifiers must be down before the key, or the application would see the key without
    // them.
    syncModifiers(wanted, true);
    withLocksSetAside(mac->needsNumLock, [&] { pressKey(*x, pressed); });
    if (pressed) {
        keysDown_[*x] = phone;
    } else {
        keysDown_.erase(*x);
        // Modifiers taken from the flags stay down between press and release. Once the key is up
        // they go too, and only the latched ones remain.
        syncModifiers({}, true);
    }
    services_.sink->flush();
}

void InputInjector::pressShortcut(std::string_view character, std::uint32_t flags) {
    if (character.empty()) return;
    auto hit = layout_.hit(character);
    if (!hit) return;
    // The layout has this character only together with Shift, so Shift joins the requested
    // modifiers.
    if (hit->needsShift) flags |= flag::shift;
    syncModifiers(modifiersOfFlags(flags), true);
    withLocksSetAside(false, [&] {
        pressKey(hit->code, true);
        pressKey(hit->code, false);
    });
    syncModifiers({}, true);
    services_.sink->flush();
}

// Each turn has spareKeys_ find places for the front part of the remaining symbols, presses those
// places, and then waits until lent keys may be used again. Callers must restore the latched
// modifiers afterwards, because the typing lifts them.
void InputInjector::typeRun(const std::vector<KeySym>& symbols, bool shiftAllowed) {
    using Duration = std::chrono::steady_clock::duration;
    auto& sink = *services_.sink;
    std::span<const KeySym> rest(symbols);
    while (!rest.empty()) {
        const auto step = spareKeys_.place(rest, options_.clock(), shiftAllowed);
        if (step.leftOut) logOnce("PocketSteer: no free key to type some characters");
        if (step.leftOutUnread) {
            logOnce("PocketSteer: a window did not say in time that it had read its keys; some characters were left out");
        }
        // The windows that get presses on lent places: the one with the focus before them, and
        // the one after should the focus move meanwhile.
        const bool lent = std::any_of(step.places.begin(), step.places.end(),
                                      [&](const auto& place) { return place && spareKeys_.isLent(place->code); });
        SpareKeys::Readers readers;
        const auto noteReader = [&](std::optional<InputReader> reader) {
            if (!reader) {
                // With no known window there is nothing that could confirm the reading, so the
                // round is marked as silent.
                readers.silent = true;
            } else if (std::find(readers.answering.begin(), readers.answering.end(), *reader) ==
                       readers.answering.end()) {
                readers.answering.push_back(*reader);
            }
        };
        const auto focused = lent || step.keymapChanged ? sink.focusedReader() : std::nullopt;
        // Must come before the presses: a window still using the old keymap would turn a newly
        // lent keycode into the wrong character.
        if (step.keymapChanged) settleKeymap(focused);
        if (lent) noteReader(focused);
        std::vector<KeyPlace> pressed;
        for (const auto& place : step.places) {
            if (!place) continue;
            // Latched modifiers are left out on purpose. A Control held on the phone would
            // otherwise turn the typed letters into shortcuts.
            syncModifiers(place->shift ? std::vector{Modifier::shift} : std::vector<Modifier>{}, false);
            pressKey(place->code, true);
            pressKey(place->code, false);
            pressed.push_back(*place);
        }
        // The step's size includes symbols that got no place, so those are passed over and not
        // tried again.
        rest = rest.subspan(step.places.size());
        // Nothing stays held while the rest of the text waits for keys.
        if (!rest.empty()) syncModifiers({}, false);
        // After the round trip the display has the presses: windows may read them from now on.
        sink.flush();
        // The focus is read a second time because it may have moved during the presses. Either
        // window may have received them, so both are noted.
        if (lent) noteReader(sink.focusedReader());
        spareKeys_.pressed(pressed, options_.clock(), readers);
        if (rest.empty()) break;
        // No wait when no lent place will be ready by waiting: the next step leaves out what
        // needs one.
        const auto wait = spareKeys_.nextWait(options_.clock(), shiftAllowed);
        if (!wait) continue;
        // A deadline that has already passed gives zero instead of a negative wait.
        const auto left = std::max(wait->until - options_.clock(), Duration::zero());
        if (!wait->readers.empty()) {
            // An answer ends the wait early. Rounding up keeps a remainder below one millisecond
            // from becoming a wait of zero.
            spareKeys_.answered(sink.awaitRead(wait->readers, std::chrono::ceil<std::chrono::milliseconds>(left)));
        } else if (left > Duration::zero()) {
            options_.sleep(left);
        }
    }
    spareKeysUsed();
}

// Waits until the focused window can be expected to know the changed keymap. It must finish before
// a key from the new keymap is pressed.
void InputInjector::settleKeymap(std::optional<InputReader> focused) {
    // The settle time gives clients that load a changed keymap in the background the time to do
    // so. A window answers a ping only once it has handled every event before it, the change too:
    // its answer ends the wait.
    if (focused && !spareKeys_.hung(*focused, options_.clock())) {
        spareKeys_.answered(services_.sink->awaitRead(std::span(&*focused, 1), options_.settleTime));
        return;
    }
    if (options_.settle) {
        options_.settle();
    } else {
        options_.sleep(options_.settleTime);
    }
}

void InputInjector::spareKeysUsed() {
    if (spareKeys_.empty()) return;
    lastSpareUse_ = options_.clock();
    // One timer is enough. Later uses only move lastSpareUse_, and the timer works out the rest
    // when it fires.
    if (spareReleaseArmed_) return;
    spareReleaseArmed_ = true;
    armSpareRelease(options_.spareKeyIdle);
}

void InputInjector::armSpareRelease(std::chrono::steady_clock::duration delay) {
    // The timer does not keep the injector alive: its end gives the keys back itself.
    queue_.asyncAfter(delay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // If the idle time were 10 seconds, with uses at 0 and 7, the timer would fire at 10, find
        // 3 seconds of idleness and arm itself for another 7.
        const auto idle = self->options_.clock() - self->lastSpareUse_;
        if (idle < self->options_.spareKeyIdle) {
            self->armSpareRelease(self->options_.spareKeyIdle - idle);
            return;
        }
        // Cleared before the release, so the next use of a lent key arms a new timer.
        self->spareReleaseArmed_ = false;
        self->releaseSpareKeys();
    });
}

void InputInjector::releaseSpareKeys() {
    if (spareKeys_.empty()) return;
    spareKeys_.releaseAll();
    services_.sink->flush();
}

void InputInjector::typeText(std::string_view text) {
    const auto characters = codePoints(text);
    if (characters.empty()) return;
    std::size_t units = 0;
    // The limit is measured in UTF-16 units, so a letter followed by an emoji counts as 3.
    for (char32_t c : characters) units += utf16Units(c);
    if (units > options_.typedTextLimit) {
        pasteText(std::string(text));
        return;
    }
    // The locks are set aside once around the whole text, not for each run, so they change at most
    // once each way.
    withLocksSetAside(false, [&] {
        // Runs of at most 16 UTF-16 units; a character outside the Basic Multilingual Plane is
        // never cut in two.
        std::vector<KeySym> run;
        std::size_t runUnits = 0;
        for (std::size_t i = 0; i < characters.size(); ++i) {
            const char32_t c = characters[i];
            // With 15 units collected, an emoji would make 17, so the run is typed first and the
            // emoji opens the next one.
            if (runUnits + utf16Units(c) > 16) {
                typeRun(run);
                run.clear();
                runUnits = 0;
            }
            runUnits += utf16Units(c);
            // The pair of carriage return and line feed gives one Return, from the line feed. The
            // skipped character still counts towards the run's units.
            if (c == U'\r' && i + 1 < characters.size() && characters[i + 1] == U'\n') continue;
            if (auto symbol = keysymOf(c)) run.push_back(*symbol);
        }
        if (!run.empty()) typeRun(run);
        // Typing lifted the latched modifiers, and here they go down again for the phones that
        // still hold them.
        syncModifiers({}, true);
    });
    // Comes after the block above has ended, so the request that puts the locks back is sent out
    // too.
    services_.sink->flush();
}

// ---- clipboard ----

void InputInjector::pasteText(std::string text) {
    if (!services_.clipboard || !services_.main) return;
    // Shared with the queued job because this function may give up waiting first, and the job must
    // still find a valid promise to fulfil.
    auto placed = std::make_shared<std::promise<void>>();
    auto done = placed->get_future();
    services_.main->async([self = shared_from_this(), text = std::move(text), placed] {
        auto& clipboard = *self->services_.clipboard;
        // The user's own text is saved once; a paste that follows another before its restore
        // must not save the first paste's text as the user's.
        if (!self->restorePending_) self->savedClipboard_ = clipboard.text();
        self->restorePending_ = true;
        // Numbers this paste, so the restore timer of an earlier one can see that it has been
        // overtaken.
        const std::uint64_t generation = ++self->pasteGeneration_;
        clipboard.setText(text, true);
        self->services_.main->asyncAfter(self->options_.restoreDelay,
                                         [self, generation] { self->restoreClipboard(generation); });
        placed->set_value();
    });
    // The shortcut is sent only once the text is in the clipboard, or the old content would be
    // pasted. This must not run on the main queue, where it would hold up the very job it waits
    // for. After a timeout the keystroke is skipped, but the queued job and its restore still run.
    if (done.wait_for(options_.clipboardWait) != std::future_status::ready) {
        logOnce("PocketSteer: the clipboard was not ready in time for a paste");
        return;
    }
    std::optional<XKeyCode> v;
    // The key that types v in the active layout is preferred, so layouts that move the letter
    // still work. The fixed key position is used when there is no such key or it needs Shift.
    if (auto hit = layout_.hit("v"); hit && !hit->needsShift) v = hit->code;
    if (!v) v = resolve(*macKey(9));
    if (!v) return;
    // Control alone is held. A latched Shift or Alt would make this a different shortcut.
    syncModifiers({Modifier::control}, false);
    withLocksSetAside(false, [&] {
        pressKey(*v, true);
        pressKey(*v, false);
    });
    syncModifiers({}, true);
    services_.sink->flush();
}

void InputInjector::restoreClipboard(std::uint64_t generation) {
    // After two quick pastes, the first timer carries 1 while the counter stands at 2, so it does
    // nothing. The second timer matches and puts the user's text back.
    if (generation != pasteGeneration_ || !restorePending_) return;
    auto& clipboard = *services_.clipboard;
    // Clearing first means that when no text was saved, the pasted text does not stay behind.
    clipboard.clear();
    if (savedClipboard_) clipboard.setText(*savedClipboard_, false);
    savedClipboard_.reset();
    restorePending_ = false;
}

void InputInjector::setClipboard(const std::string& text) {
    if (services_.clipboard) services_.clipboard->setText(text, false);
}

// ---- media, system, applications, links ----

void InputInjector::pressMediaKey(tetherkit::MediaKey key) {
    KeySym symbol = 0;
    switch (key) {
    case tetherkit::MediaKey::playPause:
        symbol = XF86XK_AudioPlay;
        break;
    case tetherkit::MediaKey::next:
        symbol = XF86XK_AudioNext;
        break;
    case tetherkit::MediaKey::previous:
        symbol = XF86XK_AudioPrev;
        break;
    case tetherkit::MediaKey::volumeUp:
        symbol = XF86XK_AudioRaiseVolume;
        break;
    case tetherkit::MediaKey::volumeDown:
        symbol = XF86XK_AudioLowerVolume;
        break;
    case tetherkit::MediaKey::mute:
        symbol = XF86XK_AudioMute;
        break;
    case tetherkit::MediaKey::brightnessUp:
        symbol = XF86XK_MonBrightnessUp;
        break;
    case tetherkit::MediaKey::brightnessDown:
        symbol = XF86XK_MonBrightnessDown;
        break;
    }
    // A lent key is refused here even if it carries the symbol, because it has to go through
    // typeRun, which records its use and waits for its readers.
    if (auto code = services_.sink->keycodeFor(symbol); code && !spareKeys_.isLent(*code)) {
        pressKey(*code, true);
        pressKey(*code, false);
        services_.sink->flush();
        return;
    }
    // A key lent to the symbol, now or before. Programs grab media keys without modifiers, so it
    // is never a Shift place.
    typeRun({symbol}, false);
    syncModifiers({}, true);
    services_.sink->flush();
}

void InputInjector::systemCommand(tetherkit::SystemCommand command) {
    switch (command) {
    case tetherkit::SystemCommand::lockScreen:
        if (services_.session) services_.session->lockScreen();
        break;
    case tetherkit::SystemCommand::displaySleep:
        services_.sink->displayOff();
        break;
    case tetherkit::SystemCommand::sleep:
        if (services_.session) services_.session->suspend();
        break;
    case tetherkit::SystemCommand::showDesktop:
        services_.sink->toggleShowDesktop();
        break;
    case tetherkit::SystemCommand::missionControl:
        logOnce("PocketSteer: Mission Control has no counterpart on this desktop");
        break;
    case tetherkit::SystemCommand::launchpad:
        // Handed to the main queue, where the reading of the application list also resumes the
        // step if it was put off.
        if (services_.main) services_.main->async([self = shared_from_this()] { self->openLaunchpad(); });
        break;
    }
}

// True means the caller may go on now. False means the step has been stored and will repeat the
// call later, so the caller must return. Callers check beforehand that services_.apps is set.
bool InputInjector::whenAppsRead(std::function<void(InputInjector&)> step) {
    if (services_.apps->current()) return true;
    // Just after start the folders may not have been read yet: the step runs on the main queue
    // again once they have, rather than reading them here.
    // A pending step does not keep the injector alive.
    services_.apps->whenReady([weak = weak_from_this(), step = std::move(step)] {
        auto self = weak.lock();
        if (self && self->services_.main) self->services_.main->async([self, step] { step(*self); });
    });
    return false;
}

void InputInjector::openLaunchpad() {
    if (!services_.apps || !whenAppsRead([](InputInjector& self) { self.openLaunchpad(); })) return;
    const auto apps = services_.apps->current();
    // Tried in order, and the first one that is installed is opened.
    for (const char* id : {"com.apple.apps.launcher", "com.apple.launchpad.launcher"}) {
        if (apps->find(id)) {
            openApp(id);
            return;
        }
    }
    logOnce("PocketSteer: Launchpad has no counterpart on this desktop");
}

void InputInjector::openApp(const std::string& bundleID) {
    if (!services_.apps || !services_.opener) return;
    // The identifier is copied into the step because the reference may no longer be valid when the
    // step runs.
    if (!whenAppsRead([bundleID](InputInjector& self) { self.openApp(bundleID); })) return;
    if (auto entry = services_.apps->current()->find(bundleID)) services_.opener->launchApplication(*entry);
}

std::optional<std::string> InputInjector::cleanURL(std::string_view text) {
    std::string link = tetherkit::text::trimWhiteSpace(text);
    // Text without a scheme separator is taken as a web address and gets https in front; mail
    // links are exempt because they have no slashes after the colon.
    if (link.find("://") == std::string::npos && link.rfind("mailto:", 0) != 0) link = "https://" + link;
    const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty()) return std::nullopt;
    // Only web and mail links pass. Other schemes, such as file, give none, and openURL then does
    // nothing.
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::nullopt;
    return url.toString(QUrl::FullyEncoded).toStdString();
}

void InputInjector::openURL(const std::string& text) {
    if (!services_.opener) return;
    if (auto url = cleanURL(text)) services_.opener->openURL(*url);
}

std::vector<tetherkit::AppEntry> InputInjector::installedApps() {
    return services_.apps ? services_.apps->list() : std::vector<tetherkit::AppEntry>{};
}

// ---- held input ----

void InputInjector::releaseHeldBy(std::optional<PhoneId> phone) {
    if (!services_.sink) return;
    bool any = false;
    // Without a phone given, the entries of every phone match. The loops advance through the
    // iterator that erase returns, since the erased one is no longer valid.
    for (auto it = keysDown_.begin(); it != keysDown_.end();) {
        if (phone && it->second != *phone) {
            ++it;
            continue;
        }
        pressKey(it->first, false);
        it = keysDown_.erase(it);
        any = true;
    }
    for (auto it = buttonsDown_.begin(); it != buttonsDown_.end();) {
        if (phone && it->second != *phone) {
            ++it;
            continue;
        }
        services_.sink->button(it->first, false);
        if (it->first == 1) leftDown_ = false;
        it = buttonsDown_.erase(it);
        any = true;
    }
    // The latches must go before syncModifiers runs, which then releases the modifiers that no
    // remaining phone latches.
    if (phone) {
        latched_.erase(*phone);
    } else {
        latched_.clear();
    }
    // Modifiers can be down with no key or button recorded, for example a latched Shift alone, so
    // they are tested separately.
    if (any || !heldModifiers_.empty()) {
        syncModifiers({}, true);
        services_.sink->flush();
    }
}

void InputInjector::logOnce(const std::string& what) {
    {
        // Messages come from both the input queue and the main queue, so the set needs its own
        // lock. It is released before the log is written.
        std::scoped_lock lock(logMutex_);
        if (!logged_.insert(what).second) return;
    }
    tetherkit::log(what);
}

}  // namespace brindlecue
