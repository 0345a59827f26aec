#include "BrindleCue/Platform/Linux/X11InputSink.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>

#include <algorithm>
#include <mutex>
#include <random>

namespace brindlecue {

namespace {

// Xlib's default handler ends the process on any protocol error; a refused request here (a
// keymap change racing another client, a missing extension) must cost only that request.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

void installErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(&ignoreErrors); });
}

// The level a key type gives for exactly these modifiers (level 0 when no entry says).
int levelFor(XkbKeyTypePtr type, unsigned mods) {
    for (int i = 0; i < type->map_count; ++i) {
        if (type->map[i].active && type->map[i].mods.mask == mods) return static_cast<int>(type->map[i].level);
    }
    return 0;
}

// The keysym a key gives in the group without modifiers, or with `shift` under Shift alone; none
// when it gives none, or when Shift selects no level of its own.
std::optional<::KeySym> symbolAt(XkbDescPtr map, int code, unsigned group, bool shift) {
    const int groups = XkbKeyNumGroups(map, code);
    if (groups == 0) return std::nullopt;
    const int g = static_cast<int>(group % static_cast<unsigned>(groups));
    XkbKeyTypePtr type = XkbKeyKeyType(map, code, g);
    const int level = levelFor(type, shift ? ShiftMask : 0);
    if (shift && level == levelFor(type, 0)) return std::nullopt;
    if (level >= type->num_levels) return std::nullopt;
    const ::KeySym symbol = XkbKeySymEntry(map, code, level, g);
    if (symbol == NoSymbol) return std::nullopt;
    return symbol;
}

}  // namespace

struct X11InputSink::Connection {
    Display* display = nullptr;
    Window root = 0;
    std::optional<bool> evdev;
    XkbDescPtr map = nullptr;
    Atom wmProtocols = None;
    Atom ping = None;
    // Our pings carry a number and this value of ours, which the windows' answers echo: answers
    // to the window manager's pings, or to another program's, are not taken for ours.
    std::uint32_t cookie = std::random_device{}();
    std::uint32_t pings = 0;

    ~Connection() {
        dropMap();
        if (display) XCloseDisplay(display);
    }
    void dropMap() {
        if (map) XkbFreeKeyboard(map, 0, True);
        map = nullptr;
    }
    XkbDescPtr keyboardMap() {
        if (!map) map = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        return map;
    }
    unsigned group() {
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
        return state.group;
    }
};

X11InputSink::X11InputSink(std::string display) : displayName_(std::move(display)) {}

X11InputSink::~X11InputSink() = default;

bool X11InputSink::open() {
    if (connection_) return true;
    installErrorHandler();
    Display* display = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (!display) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    int opcode = 0, xkbEvent = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor) ||
        !XkbQueryExtension(display, &opcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor)) {
        XCloseDisplay(display);
        return false;
    }
    // Our events must reach the display even while another client grabs the server.
    XTestGrabControl(display, True);
    connection_ = std::make_unique<Connection>();
    connection_->display = display;
    connection_->root = DefaultRootWindow(display);
    connection_->wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    connection_->ping = XInternAtom(display, "_NET_WM_PING", False);
    return true;
}

std::optional<PixelPoint> X11InputSink::pointer() {
    if (!connection_) return std::nullopt;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    if (!XQueryPointer(connection_->display, connection_->root, &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
        return std::nullopt;
    }
    return PixelPoint{rootX, rootY};
}

std::vector<PixelRect> X11InputSink::monitors() {
    std::vector<PixelRect> out;
    if (!connection_) return out;
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(connection_->display, connection_->root, True, &count);
    if (list) {
        for (int i = 0; i < count && i < 16; ++i) out.push_back({list[i].x, list[i].y, list[i].width, list[i].height});
        XRRFreeMonitors(list);
    }
    if (out.empty()) {
        Screen* screen = DefaultScreenOfDisplay(connection_->display);
        out.push_back({0, 0, WidthOfScreen(screen), HeightOfScreen(screen)});
    }
    return out;
}

std::optional<PixelRect> X11InputSink::mainMonitor() {
    if (!connection_) return std::nullopt;
    int count = 0;
    std::optional<PixelRect> first;
    XRRMonitorInfo* list = XRRGetMonitors(connection_->display, connection_->root, True, &count);
    if (list) {
        for (int i = 0; i < count; ++i) {
            PixelRect rect{list[i].x, list[i].y, list[i].width, list[i].height};
            if (list[i].primary) {
                XRRFreeMonitors(list);
                return rect;
            }
            if (!first) first = rect;
        }
        XRRFreeMonitors(list);
    }
    if (first) return first;
    Screen* screen = DefaultScreenOfDisplay(connection_->display);
    return PixelRect{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
}

void X11InputSink::movePointer(PixelPoint to) {
    if (connection_) XTestFakeMotionEvent(connection_->display, -1, to.x, to.y, CurrentTime);
}

void X11InputSink::button(unsigned number, bool down) {
    if (connection_) XTestFakeButtonEvent(connection_->display, number, down ? True : False, CurrentTime);
}

void X11InputSink::key(XKeyCode code, bool down) {
    if (connection_) XTestFakeKeyEvent(connection_->display, code.value, down ? True : False, CurrentTime);
}

void X11InputSink::flush() {
    if (!connection_) return;
    // A round trip: once it returns, the server has acted on every event (and reported any
    // error), so what follows (a keymap change, a clipboard step) comes after them.
    XSync(connection_->display, False);
    // Keymaps change under us (layout switches, other clients): read them afresh next time.
    connection_->dropMap();
}

bool X11InputSink::evdevKeycodes() {
    if (!connection_) return false;
    if (connection_->evdev) return *connection_->evdev;
    bool evdev = false;
    XkbDescPtr names = XkbAllocKeyboard();
    if (names && XkbGetNames(connection_->display, XkbKeycodesNameMask, names) == Success && names->names &&
        names->names->keycodes != None) {
        if (char* name = XGetAtomName(connection_->display, names->names->keycodes)) {
            evdev = std::string_view(name).substr(0, 5) == "evdev";
            XFree(name);
        }
    }
    if (names) XkbFreeKeyboard(names, 0, True);
    connection_->evdev = evdev;
    return evdev;
}

std::optional<XKeyCode> X11InputSink::keycodeFor(KeySym symbol) {
    if (!connection_) return std::nullopt;
    XkbDescPtr map = connection_->keyboardMap();
    if (!map) return std::nullopt;
    for (int code = map->min_key_code; code <= map->max_key_code; ++code) {
        const int width = XkbKeyGroupsWidth(map, code) * XkbKeyNumGroups(map, code);
        ::KeySym* symbols = XkbKeySymsPtr(map, code);
        for (int i = 0; i < width; ++i) {
            if (symbols[i] == symbol) return XKeyCode{static_cast<std::uint8_t>(code)};
        }
    }
    return std::nullopt;
}

std::optional<KeyPlace> X11InputSink::typingPlace(KeySym symbol) {
    if (!connection_) return std::nullopt;
    XkbDescPtr map = connection_->keyboardMap();
    if (!map) return std::nullopt;
    const unsigned group = connection_->group();
    for (bool shift : {false, true}) {
        for (int code = map->min_key_code; code <= map->max_key_code; ++code) {
            const auto found = symbolAt(map, code, group, shift);
            if (found && *found == symbol) return KeyPlace{XKeyCode{static_cast<std::uint8_t>(code)}, shift};
        }
    }
    return std::nullopt;
}

std::vector<XKeyCode> X11InputSink::freeKeys() {
    std::vector<XKeyCode> codes;
    if (!connection_) return codes;
    Display* display = connection_->display;
    int lowest = 0, highest = 0;
    XDisplayKeycodes(display, &lowest, &highest);
    int perCode = 0;
    ::KeySym* current = XGetKeyboardMapping(display, static_cast<KeyCode>(lowest), highest - lowest + 1, &perCode);
    if (!current) return codes;
    for (int code = highest; code >= lowest; --code) {
        const ::KeySym* row = current + static_cast<std::size_t>(code - lowest) * static_cast<std::size_t>(perCode);
        if (std::all_of(row, row + perCode, [](::KeySym s) { return s == NoSymbol; })) {
            codes.push_back(XKeyCode{static_cast<std::uint8_t>(code)});
        }
    }
    XFree(current);
    return codes;
}

bool X11InputSink::bindKeys(std::span<const KeyBinding> bindings) {
    if (!connection_) return false;
    if (bindings.empty()) return true;
    Display* display = connection_->display;
    for (const KeyBinding& binding : bindings) {
        // Both levels are always given: alone, the core rules would give a letter's capital under
        // Shift or Caps Lock.
        ::KeySym pair[2] = {binding.symbol, binding.shifted};
        XChangeKeyboardMapping(display, binding.code.value, 2, pair, 1);
    }
    XSync(display, False);
    connection_->dropMap();
    // Errors are silent: check that the server took every binding, in the keymap that clients read.
    const bool taken = std::all_of(bindings.begin(), bindings.end(), [&](const KeyBinding& binding) {
        return keysymOf(binding.code, false) == binding.symbol && keysymOf(binding.code, true) == binding.shifted;
    });
    if (!taken) {
        std::vector<XKeyCode> codes;
        for (const KeyBinding& b : bindings) codes.push_back(b.code);
        unbindKeys(codes);
    }
    return taken;
}

std::optional<KeySym> X11InputSink::keysymOf(XKeyCode code, bool shifted) {
    if (!connection_) return std::nullopt;
    XkbDescPtr map = connection_->keyboardMap();
    if (!map || code.value < map->min_key_code || code.value > map->max_key_code) return std::nullopt;
    // A key that holds one symbol at every level gives it under Shift too.
    auto symbol = symbolAt(map, code.value, 0, shifted);
    if (!symbol && shifted) symbol = symbolAt(map, code.value, 0, false);
    if (!symbol) return std::nullopt;
    return static_cast<KeySym>(*symbol);
}

void X11InputSink::unbindKeys(std::span<const XKeyCode> codes) {
    if (!connection_ || codes.empty()) return;
    for (XKeyCode code : codes) {
        ::KeySym none = NoSymbol;
        XChangeKeyboardMapping(connection_->display, code.value, 1, &none, 1);
    }
    XSync(connection_->display, False);
    connection_->dropMap();
}

std::optional<InputReader> X11InputSink::focusedReader() {
    if (!connection_) return std::nullopt;
    Display* display = connection_->display;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // Without a focus window, keys go to whatever is under the pointer: no window can be asked.
    if (focus == None || focus == PointerRoot) return std::nullopt;
    // The top-level client is the first window upward that says which protocols it speaks.
    for (Window window = focus; window != None && window != connection_->root;) {
        Atom* protocols = nullptr;
        int count = 0;
        if (XGetWMProtocols(display, window, &protocols, &count)) {
            const bool answers = std::find(protocols, protocols + count, connection_->ping) != protocols + count;
            XFree(protocols);
            if (!answers) return std::nullopt;
            return static_cast<InputReader>(window);
        }
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned childCount = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &childCount)) return std::nullopt;
        if (children) XFree(children);
        window = parent;
    }
    return std::nullopt;
}

std::vector<InputReader> X11InputSink::awaitRead(std::span<const InputReader> readers,
                                                 std::chrono::milliseconds timeout) {
    std::vector<InputReader> answered;
    if (!connection_ || readers.empty()) return answered;
    Display* display = connection_->display;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Answers go to the root: toolkits send them with either of these masks. The desktop's
    // window changes come with them, so the root is watched only during this wait.
    XSelectInput(display, connection_->root, StructureNotifyMask | SubstructureNotifyMask);
    std::vector<std::pair<InputReader, std::uint32_t>> asked;
    for (InputReader reader : readers) {
        // A window that is gone reads nothing more.
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, reader, &attributes)) {
            answered.push_back(reader);
            continue;
        }
        const std::uint32_t number = ++connection_->pings;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = reader;
        event.xclient.message_type = connection_->wmProtocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(connection_->ping);
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = static_cast<long>(reader);
        event.xclient.data.l[3] = number;
        event.xclient.data.l[4] = connection_->cookie;
        XSendEvent(display, reader, False, NoEventMask, &event);
        asked.emplace_back(reader, number);
    }
    XFlush(display);
    // Values of 32 bits come back from Xlib sign-extended into a long.
    const auto word = [](long value) { return static_cast<std::uint32_t>(value); };
    const auto takeAnswers = [&] {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.message_type != connection_->wmProtocols ||
                event.xclient.format != 32 || word(event.xclient.data.l[0]) != connection_->ping ||
                word(event.xclient.data.l[4]) != connection_->cookie) {
                continue;
            }
            for (const auto& [reader, number] : asked) {
                if (word(event.xclient.data.l[2]) == reader && word(event.xclient.data.l[3]) == number &&
                    std::find(answered.begin(), answered.end(), reader) == answered.end()) {
                    answered.push_back(reader);
                }
            }
        }
    };
    while (answered.empty()) {
        takeAnswers();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!answered.empty() || left.count() <= 0) break;
        pollfd watch{ConnectionNumber(display), POLLIN, 0};
        poll(&watch, 1, static_cast<int>(left.count()));
    }
    XSelectInput(display, connection_->root, NoEventMask);
    // Past the round trip nothing more comes: what came meanwhile is read now, not kept.
    XSync(display, False);
    takeAnswers();
    return answered;
}

// Caps Lock is the locked Lock modifier, Shift Lock the locked Shift modifier (the Shift_Lock
// key locks Shift), Num Lock the locked modifier that the keymap gives the Num_Lock key.
std::optional<KeyboardLocks> X11InputSink::locks() {
    if (!connection_) return std::nullopt;
    XkbStateRec state{};
    if (XkbGetState(connection_->display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    const unsigned numLock = XkbKeysymToModifiers(connection_->display, XK_Num_Lock);
    KeyboardLocks locks;
    locks.capsLock = (state.locked_mods & LockMask) != 0;
    locks.shiftLock = (state.locked_mods & ShiftMask) != 0;
    locks.numLock = numLock != 0 && (state.locked_mods & numLock) != 0;
    return locks;
}

void X11InputSink::setLocks(KeyboardLocks locks, KeyboardLocks which) {
    if (!connection_) return;
    const unsigned numLock = XkbKeysymToModifiers(connection_->display, XK_Num_Lock);
    const unsigned affect = (which.capsLock ? LockMask : 0u) | (which.shiftLock ? ShiftMask : 0u) |
                            (which.numLock ? numLock : 0u);
    if (affect == 0) return;
    const unsigned values = (locks.capsLock ? LockMask : 0u) | (locks.shiftLock ? ShiftMask : 0u) |
                            (locks.numLock ? numLock : 0u);
    // Requests on this connection are handled in order: the fake events sent after this one
    // already see the new locks.
    XkbLockModifiers(connection_->display, XkbUseCoreKbd, affect, values & affect);
}

std::optional<std::string> X11InputSink::keyboardLayoutIdentifier() {
    if (!connection_) return std::nullopt;
    Display* display = connection_->display;
    Atom property = XInternAtom(display, "_XKB_RULES_NAMES", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string names;
    if (XGetWindowProperty(display, connection_->root, property, 0, 1024, False, XA_STRING, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        // Five strings, each ended by a NUL: rules, model, layout, variant, options.
        names.assign(reinterpret_cast<const char*>(data), count);
        std::replace(names.begin(), names.end(), '\0', '/');
        XFree(data);
    }
    return names + ":" + std::to_string(connection_->group());
}

std::optional<KeyboardLayoutState> X11InputSink::keyboardLayout() {
    if (!connection_) return std::nullopt;
    xcb_connection_t* xcb = XGetXCBConnection(connection_->display);
    if (!xcb) return std::nullopt;
    if (!xkb_x11_setup_xkb_extension(xcb, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        return std::nullopt;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(xcb);
    if (device < 0) return std::nullopt;
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                        &xkb_context_unref);
    if (!context) return std::nullopt;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context.get(), xcb, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return std::nullopt;
    KeyboardLayoutState state;
    state.identifier = keyboardLayoutIdentifier().value_or("");
    state.keymap = std::shared_ptr<xkb_keymap>(keymap, &xkb_keymap_unref);
    state.activeGroup = connection_->group();
    return state;
}

void X11InputSink::displayOff() {
    if (!connection_) return;
    Display* display = connection_->display;
    int event = 0, error = 0;
    if (!DPMSQueryExtension(display, &event, &error) || !DPMSCapable(display)) return;
    DPMSEnable(display);
    DPMSForceLevel(display, DPMSModeOff);
    XFlush(display);
}

void X11InputSink::toggleShowDesktop() {
    if (!connection_) return;
    Display* display = connection_->display;
    Atom showing = XInternAtom(display, "_NET_SHOWING_DESKTOP", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long shown = 0;
    if (XGetWindowProperty(display, connection_->root, showing, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (count == 1 && format == 32) shown = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = connection_->root;
    event.xclient.message_type = showing;
    event.xclient.format = 32;
    event.xclient.data.l[0] = shown ? 0 : 1;
    XSendEvent(display, connection_->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

}  // namespace brindlecue
