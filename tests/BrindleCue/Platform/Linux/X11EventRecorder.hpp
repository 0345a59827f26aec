#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace brindlecue::test {

/// A window covering the screen of a test display that records the key and button events it
/// receives, each key with the keysym the client reads for it at that moment.
class X11EventRecorder {
public:
    struct Event {
        int type = 0;           // KeyPress, KeyRelease, ButtonPress, ButtonRelease
        unsigned detail = 0;    // keycode or button
        unsigned long keysym = 0;
        unsigned state = 0;     // modifier and button mask before the event
    };

    explicit X11EventRecorder(const std::string& display) {
        display_ = XOpenDisplay(display.c_str());
        control_ = XOpenDisplay(display.c_str());
        if (!display_ || !control_) throw std::runtime_error("cannot open " + display);
        marker_ = XInternAtom(display_, "BRINDLECUE_TEST_MARKER", False);
        wmProtocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
        ping_ = XInternAtom(display_, "_NET_WM_PING", False);
        Screen* screen = DefaultScreenOfDisplay(display_);
        window_ = XCreateSimpleWindow(display_, RootWindowOfScreen(screen), 0, 0, WidthOfScreen(screen),
                                      HeightOfScreen(screen), 0, 0, 0);
        XSelectInput(display_, window_,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask |
                         PropertyChangeMask);
        XMapRaised(display_, window_);
        for (XEvent event;;) {
            XNextEvent(display_, &event);
            if (event.type == MapNotify) break;
        }
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        // Xlib reads the keymap on its first lookup of a key and only then asks for notices of
        // keymap changes; a change that reaches the server in between is in neither, and that
        // key stays unknown. Like any toolkit, the window sets up its keymap before the test
        // begins, and the round trip lands the request for notices.
        XkbKeycodeToKeysym(display_, 38, 0, 0);
        XSync(display_, False);
        // The server's clock beside ours: a property change reports the server's time, and it
        // arrives after that time, so an event's time read through this is never late.
        XChangeProperty(display_, window_, marker_, XA_INTEGER, 32, PropModeReplace, nullptr, 0);
        for (XEvent event;;) {
            XNextEvent(display_, &event);
            if (event.type != PropertyNotify) continue;
            serverTime_ = event.xproperty.time;
            localTime_ = std::chrono::steady_clock::now();
            break;
        }
        if (pipe(wake_) != 0) throw std::runtime_error("pipe failed");
        thread_ = std::thread([this] { loop(); });
    }

    ~X11EventRecorder() {
        {
            std::scoped_lock lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        (void)!write(wake_[1], "x", 1);
        thread_.join();
        close(wake_[0]);
        close(wake_[1]);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
        XCloseDisplay(control_);
    }

    /// Returns once the window has handled every event the server sent it before this call.
    void barrier() {
        long number = 0;
        {
            std::scoped_lock lock(controlMutex_);
            number = ++sent_;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window_;
            event.xclient.message_type = marker_;
            event.xclient.format = 32;
            event.xclient.data.l[0] = number;
            XSendEvent(control_, window_, False, NoEventMask, &event);
            XSync(control_, False);
        }
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_ >= number; })) {
            throw std::runtime_error("the test window did not answer");
        }
    }

    /// The window stops reading its events, as a program that is busy; the server keeps them for
    /// it. Returns once the window reads nothing more.
    void hold() {
        std::unique_lock lock(mutex_);
        held_ = true;
        (void)!write(wake_[1], "h", 1);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return parked_; })) {
            throw std::runtime_error("the test window did not stop reading");
        }
    }

    /// The window reads its events again, oldest first.
    void resume() {
        {
            std::scoped_lock lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    /// From now on the window looks each key event up only `lag` after the server sent it, as a
    /// program that is always that far behind (0: at once).
    void lag(std::chrono::milliseconds lag) {
        std::scoped_lock lock(mutex_);
        lag_ = lag;
    }

    /// From now on the window lists the window manager's ping among its protocols; with `answer`,
    /// it answers each ping once it has handled every event before it, as toolkits do, else never.
    void answerPings(bool answer = true) {
        {
            std::scoped_lock lock(mutex_);
            answer_ = answer;
        }
        std::scoped_lock lock(controlMutex_);
        Atom protocols[] = {ping_};
        XSetWMProtocols(control_, window_, protocols, 1);
        XSync(control_, False);
    }

    /// Pings the window as the window manager does: with a time of its own and no more.
    void pingAsWindowManager() {
        std::scoped_lock lock(controlMutex_);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window_;
        event.xclient.message_type = wmProtocols_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping_);
        event.xclient.data.l[1] = 4242;
        event.xclient.data.l[2] = static_cast<long>(window_);
        XSendEvent(control_, window_, False, NoEventMask, &event);
        XSync(control_, False);
    }

    /// The events that some client selects on the root window now.
    long rootEventMasks() {
        std::scoped_lock lock(controlMutex_);
        XWindowAttributes attributes{};
        XGetWindowAttributes(control_, DefaultRootWindow(control_), &attributes);
        return attributes.all_event_masks;
    }

    /// Pings the window answered so far.
    int pingsAnswered() {
        std::scoped_lock lock(mutex_);
        return answered_;
    }

    /// From now on the window paints after each key press it reads and waits for the server to
    /// have done so, as a terminal shows each character; meanwhile the server may send it more.
    void paintEachKey() {
        std::scoped_lock lock(mutex_);
        paint_ = true;
    }

    /// The events recorded so far; forgets them.
    std::vector<Event> take() {
        barrier();
        std::scoped_lock lock(mutex_);
        return std::exchange(events_, {});
    }

    /// Keycodes held down now, as the server sees it.
    std::vector<unsigned> keysDown() {
        std::scoped_lock lock(controlMutex_);
        char keys[32] = {};
        XQueryKeymap(control_, keys);
        std::vector<unsigned> out;
        for (unsigned code = 0; code < 256; ++code) {
            if (keys[code / 8] & (1 << (code % 8))) out.push_back(code);
        }
        return out;
    }

    struct Pointer {
        int x = 0;
        int y = 0;
        unsigned mask = 0;
    };
    Pointer pointer() {
        std::scoped_lock lock(controlMutex_);
        Window root = 0, child = 0;
        int winX = 0, winY = 0;
        Pointer at;
        XQueryPointer(control_, DefaultRootWindow(control_), &root, &child, &at.x, &at.y, &winX, &winY, &at.mask);
        return at;
    }

    /// The keys that hold no symbol now, as the server has them.
    std::vector<unsigned> freeKeys() {
        std::scoped_lock lock(controlMutex_);
        int lowest = 0, highest = 0, width = 0;
        XDisplayKeycodes(control_, &lowest, &highest);
        ::KeySym* symbols = XGetKeyboardMapping(control_, static_cast<KeyCode>(lowest), highest - lowest + 1, &width);
        std::vector<unsigned> out;
        for (int code = lowest; symbols && code <= highest; ++code) {
            const ::KeySym* row = symbols + static_cast<std::size_t>(code - lowest) * static_cast<std::size_t>(width);
            if (std::all_of(row, row + width, [](::KeySym s) { return s == NoSymbol; })) out.push_back(code);
        }
        if (symbols) XFree(symbols);
        return out;
    }

    /// Binds the key to a symbol, as another program would.
    void bind(unsigned keycode, unsigned long keysym) {
        std::scoped_lock lock(controlMutex_);
        ::KeySym symbol = keysym;
        XChangeKeyboardMapping(control_, static_cast<int>(keycode), 1, &symbol, 1);
        XSync(control_, False);
    }

    /// The keysyms bound to a key now, as the server has them.
    std::vector<unsigned long> symbolsOf(unsigned keycode) {
        std::scoped_lock lock(controlMutex_);
        int width = 0;
        ::KeySym* symbols = XGetKeyboardMapping(control_, static_cast<KeyCode>(keycode), 1, &width);
        std::vector<unsigned long> out;
        for (int i = 0; symbols && i < width; ++i) {
            if (symbols[i] != NoSymbol) out.push_back(symbols[i]);
        }
        if (symbols) XFree(symbols);
        return out;
    }

private:
    void loop() {
        while (true) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                handle(event);
            }
            {
                std::unique_lock lock(mutex_);
                if (held_ && !stop_) {
                    parked_ = true;
                    changed_.notify_all();
                    changed_.wait(lock, [&] { return !held_ || stop_; });
                    parked_ = false;
                }
                if (stop_) return;
            }
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            poll(fds, 2, 200);
            if (fds[1].revents & POLLIN) {
                char drained[16];
                (void)!read(wake_[0], drained, sizeof drained);
            }
        }
    }

    void handle(XEvent& event) {
        switch (event.type) {
        case MappingNotify:
            XRefreshKeyboardMapping(&event.xmapping);
            break;
        case KeyPress:
        case KeyRelease: {
            std::chrono::milliseconds lag{};
            {
                std::scoped_lock lock(mutex_);
                lag = lag_;
            }
            if (lag.count() > 0) {
                // Server times are milliseconds that wrap around at 2^32.
                const auto since = static_cast<std::int32_t>(static_cast<std::uint32_t>(event.xkey.time) -
                                                             static_cast<std::uint32_t>(serverTime_));
                std::this_thread::sleep_until(localTime_ + std::chrono::milliseconds(since) + lag);
            }
            char text[32];
            ::KeySym symbol = NoSymbol;
            XLookupString(&event.xkey, text, sizeof text, &symbol, nullptr);
            record({event.type, event.xkey.keycode, symbol, event.xkey.state});
            bool paint = false;
            {
                std::scoped_lock lock(mutex_);
                paint = paint_;
            }
            if (paint && event.type == KeyPress) {
                XClearArea(display_, window_, 0, 0, 8, 16, False);
                XSync(display_, False);
            }
            break;
        }
        case ButtonPress:
        case ButtonRelease:
            record({event.type, event.xbutton.button, 0, event.xbutton.state});
            break;
        case ClientMessage:
            if (event.xclient.message_type == wmProtocols_ && static_cast<Atom>(event.xclient.data.l[0]) == ping_) {
                std::unique_lock lock(mutex_);
                if (!answer_) break;
                ++answered_;
                lock.unlock();
                // To the root, as GTK and browsers answer (Qt uses another mask of the two).
                XEvent reply = event;
                reply.xclient.window = DefaultRootWindow(display_);
                XSendEvent(display_, reply.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask,
                           &reply);
                XFlush(display_);
            } else if (event.xclient.message_type == marker_) {
                std::scoped_lock lock(mutex_);
                seen_ = event.xclient.data.l[0];
                changed_.notify_all();
            }
            break;
        default:
            break;
        }
    }

    void record(Event event) {
        std::scoped_lock lock(mutex_);
        events_.push_back(event);
    }

    Display* display_ = nullptr;
    Display* control_ = nullptr;
    Window window_ = 0;
    Atom marker_ = 0;
    Atom wmProtocols_ = 0;
    Atom ping_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex controlMutex_;
    long sent_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    long seen_ = 0;
    bool stop_ = false;
    bool held_ = false;
    bool parked_ = false;
    std::vector<Event> events_;
    std::chrono::milliseconds lag_{};
    bool paint_ = false;
    bool answer_ = false;
    int answered_ = 0;
    Time serverTime_ = 0;
    std::chrono::steady_clock::time_point localTime_;
};

}  // namespace brindlecue::test
