#pragma once

// A private X server for the screen tests and benchmarks, and the test's own X client that
// draws on it.

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Support/Xvfb.hpp"

namespace testsupport {

/// The shared private Xvfb at a given size; `running()` is false when it could not be started,
/// so that a test can skip instead of failing.
class XvfbServer {
public:
    XvfbServer(int width = 1920, int height = 1080) {
        try {
            server_.emplace(std::to_string(width) + "x" + std::to_string(height) + "x24");
        } catch (const std::exception&) {
        }
    }

    bool running() const { return server_.has_value(); }
    const std::string& display() const {
        static const std::string none;
        return server_ ? server_->display() : none;
    }

private:
    std::optional<brindlecue::test::Xvfb> server_;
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
