#pragma once

// A private X server for one test: Xvfb picks a free display number itself (-displayfd), the
// server is ended by its pid within a bounded time.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class XvfbServer {
public:
    XvfbServer(int width = 1920, int height = 1080) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid_ = fork();
        if (pid_ == 0) {
            // -displayfd writes the display number to descriptor 3. The read end goes first: it
            // may be descriptor 3 itself (in a process with nothing else open), and closing it
            // after the dup2 would close the write end again.
            ::close(fds[0]);
            if (fds[1] == 3)
                fcntl(3, F_SETFD, 0);  // keep it across exec
            else
                dup2(fds[1], 3);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XvfbServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

/// Draws on the root window of a display and moves its pointer: the test's own X client.
class RootPainter {
public:
    explicit RootPainter(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) return;
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, root_, 0, nullptr);
    }
    ~RootPainter() { xcb_disconnect(connection_); }

    /// Puts 4-byte pixels (blue, green, red, x) at (x, y) and waits until the server has them.
    void put(const std::vector<std::uint8_t>& bgrx, int width, int height, int x = 0, int y = 0) {
        // As few requests as the server takes, so a grab rarely sees half a picture.
        const std::size_t maxBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(connection_)) * 4;
        const int rowsPerRequest =
            std::max(1, static_cast<int>((maxBytes > 1024 ? maxBytes - 1024 : 1024) / (static_cast<std::size_t>(width) * 4)));
        for (int row = 0; row < height; row += rowsPerRequest) {
            const int rows = std::min(rowsPerRequest, height - row);
            xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, gc_, static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y + row), 0, 24,
                          static_cast<std::uint32_t>(rows * width * 4), bgrx.data() + static_cast<std::size_t>(row) * width * 4);
        }
        sync();
    }

    void movePointer(int x, int y) {
        xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                         static_cast<std::int16_t>(y));
        sync();
    }

    void sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_gcontext_t gc_ = 0;
};

}  // namespace testsupport
