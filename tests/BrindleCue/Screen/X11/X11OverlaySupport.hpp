#pragma once

// What the overlay tests on a real X server share: a window beneath that counts its clicks, the
// test's own X client, the screen's pixels, and a wait that keeps Qt's events flowing.
#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QPoint>
#include <QRasterWindow>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "BrindleCue/Platform/PixelRect.hpp"
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"

namespace brindlecue::x11test {

/// Runs Qt's events until `done` holds; false after a guard against hangs.
inline bool settle(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

/// An ordinary red window that counts the clicks it receives.
class RedWindow final : public QRasterWindow {
public:
    int presses = 0;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Qt::red); }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

/// The test's own X client. Keep it for the whole test: closing it right after a request can
/// cut the request off.
class XClient {
public:
    XClient() : connection_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~XClient() { xcb_disconnect(connection_); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool overrideRedirect(xcb_window_t window) {
        auto* reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool result = reply && reply->override_redirect;
        std::free(reply);
        return result;
    }
    // WM_HINTS: flags, then input; InputHint is bit 0.
    std::optional<bool> acceptsInputHint(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
        std::optional<bool> result;
        if (reply && xcb_get_property_value_length(reply) >= 8) {
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            if (values[0] & 1u) result = values[1] != 0;
        }
        std::free(reply);
        return result;
    }
    int shapeRectangles(xcb_window_t window, xcb_shape_kind_t kind) {
        auto* reply = xcb_shape_get_rectangles_reply(connection_, xcb_shape_get_rectangles(connection_, window, kind), nullptr);
        const int count = reply ? static_cast<int>(reply->rectangles_len) : -1;
        std::free(reply);
        return count;
    }
    /// From now on, counts the changes of the window's visible shape (`reshapes`).
    void watchShape(xcb_window_t window) {
        auto* version = xcb_shape_query_version_reply(connection_, xcb_shape_query_version(connection_), nullptr);
        std::free(version);
        xcb_shape_select_input(connection_, window, 1);
        xcb_flush(connection_);
    }
    /// The changes of the bounding shape reported since the last call, after a round trip (so
    /// every change the server made before the call is in).
    int reshapes() {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        const auto* shape = xcb_get_extension_data(connection_, &xcb_shape_id);
        int count = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if (shape && (event->response_type & 0x7f) == shape->first_event + XCB_SHAPE_NOTIFY &&
                reinterpret_cast<xcb_shape_notify_event_t*>(event)->shape_kind == XCB_SHAPE_SK_BOUNDING)
                ++count;
            std::free(event);
        }
        return count;
    }
    xcb_window_t focus() {
        auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        const xcb_window_t window = reply ? reply->focus : 0;
        std::free(reply);
        return window;
    }
    void click(QPoint p) {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(p.x()),
                            static_cast<std::int16_t>(p.y()), 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(connection_);
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

/// Red, green and blue of the screen's pixel at `p`.
inline std::optional<QColor> screenPixel(XcbScreenGrabber& grabber, QPoint p) {
    std::string error;
    const auto image = grabber.grab(PixelRect{p.x(), p.y(), 1, 1}, error);
    if (!image) return std::nullopt;
    return QColor(image->pixels[2], image->pixels[1], image->pixels[0]);
}

}  // namespace brindlecue::x11test
