// Overlay windows on a real X server (a private Xvfb, no window manager, no compositor): what
// the recipe asks of X, clicks reaching the window beneath, and the window beneath staying
// visible where an overlay paints nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScreen>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>

#include "BrindleCue/Screen/OverlayWindow.hpp"
#include "BrindleCue/Screen/PaintedOverlayItem.hpp"
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"
#include "Support/Xvfb.hpp"

namespace brindlecue {
namespace {

// One X server and one GUI application on it for the whole program.
class X11QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        xvfb_ = std::make_unique<test::Xvfb>("1280x800x24");
        setenv("DISPLAY", xvfb_->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override {
        app_.reset();
        xvfb_.reset();
    }

private:
    std::unique_ptr<test::Xvfb> xvfb_;
    std::unique_ptr<QGuiApplication> app_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new X11QtEnvironment);

bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// An ordinary red window that counts the clicks it receives.
class Beneath final : public QRasterWindow {
public:
    int presses = 0;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Qt::red); }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// The test's own X client.
class XClient {
public:
    XClient() : connection_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~XClient() { xcb_disconnect(connection_); }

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
    xcb_window_t focus() {
        auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        const xcb_window_t window = reply ? reply->focus : 0;
        std::free(reply);
        return window;
    }
    void click(int x, int y) {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                            static_cast<std::int16_t>(y), 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(connection_);
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

// Red, green and blue of the screen's pixel at (x, y).
std::optional<QColor> screenPixel(XcbScreenGrabber& grabber, int x, int y) {
    std::string error;
    const auto image = grabber.grab(PixelRect{x, y, 1, 1}, error);
    if (!image) return std::nullopt;
    return QColor(image->pixels[2], image->pixels[1], image->pixels[0]);
}

TEST(OverlayOnX11, ClickThroughUnfocusedAboveAndCutToItsPainting) {
    ASSERT_FALSE(compositorRunning());  // a bare Xvfb has none
    Beneath beneath;
    beneath.setFlags(Qt::Window | Qt::FramelessWindowHint);
    beneath.setGeometry(100, 100, 400, 300);
    beneath.show();
    ASSERT_TRUE(waitFor([&] { return beneath.isExposed(); }));

    QScreen* screen = screenUnderMouse();
    ASSERT_NE(screen, nullptr);
    auto overlay = makeOverlayPanel(screen, QRect(50, 50, 600, 500), OverlayLevel::panel, false);
    const QRect painted(0, 0, 200, 200);  // window coordinates: the screen's (50, 50) to (250, 250)
    auto* item = new PaintedOverlayItem([&](QPainter& p, QSizeF) { p.fillRect(painted, Qt::blue); },
                                        overlay->contentItem());
    item->setSize(QSizeF(600, 500));
    QImage shape(600, 500, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    QPainter(&shape).fillRect(painted, Qt::blue);
    shapeToPainted(*overlay, paintedRegion(shape));
    orderFront(*overlay);
    ASSERT_TRUE(waitFor([&] { return overlay->isExposed(); }));

    XClient x;
    const auto id = static_cast<xcb_window_t>(overlay->winId());
    EXPECT_TRUE(x.overrideRedirect(id));
    EXPECT_EQ(x.acceptsInputHint(id), std::optional<bool>(false));
    EXPECT_EQ(x.shapeRectangles(id, XCB_SHAPE_SK_INPUT), 0);
    EXPECT_GT(x.shapeRectangles(id, XCB_SHAPE_SK_BOUNDING), 0);
    EXPECT_NE(x.focus(), id);

    // The drawing shows where it paints, the red window everywhere else.
    XcbScreenGrabber grabber;
    ASSERT_TRUE(waitFor([&] {
        const auto drawn = screenPixel(grabber, 150, 150);
        const auto beside = screenPixel(grabber, 400, 300);
        return drawn == QColor(Qt::blue) && beside == QColor(Qt::red);
    })) << "drawn " << screenPixel(grabber, 150, 150).value_or(QColor()).name().toStdString() << ", beside "
        << screenPixel(grabber, 400, 300).value_or(QColor()).name().toStdString();

    // Clicks pass through, also on the painted part.
    x.click(400, 300);
    ASSERT_TRUE(waitFor([&] { return beneath.presses == 1; }));
    x.click(150, 150);
    ASSERT_TRUE(waitFor([&] { return beneath.presses == 2; }));
    EXPECT_FALSE(overlay->isActive());
}

// A compositing manager on the test's display, ended by its pid.
class Compositor {
public:
    Compositor() {
        char program[] = "/usr/bin/xcompmgr";
        char* argv[] = {program, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Compositor() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            usleep(10'000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

TEST(OverlayOnX11, WithACompositorTranslucentPixelsShowTheWindowBeneath) {
    Compositor compositor;
    ASSERT_TRUE(compositor.started());
    ASSERT_TRUE(waitFor([] {
        setCompositorRunningForTesting(std::nullopt);  // ask the display afresh
        return compositorRunning();
    }));
    Beneath beneath;
    beneath.setFlags(Qt::Window | Qt::FramelessWindowHint);
    beneath.setGeometry(100, 100, 400, 300);
    beneath.show();
    ASSERT_TRUE(waitFor([&] { return beneath.isExposed(); }));

    auto overlay = makeOverlayPanel(screenUnderMouse(), QRect(50, 50, 600, 500), OverlayLevel::panel, false);
    // Half-transparent blue on the left, nothing on the right.
    auto* item = new PaintedOverlayItem([](QPainter& p, QSizeF) { p.fillRect(QRect(0, 0, 200, 500), QColor(0, 0, 255, 128)); },
                                        overlay->contentItem());
    item->setSize(QSizeF(600, 500));
    shapeToPainted(*overlay, QRegion());  // with a compositor: no shape at all
    EXPECT_TRUE(overlay->mask().isEmpty());
    orderFront(*overlay);
    ASSERT_TRUE(waitFor([&] { return overlay->isExposed(); }));

    XcbScreenGrabber grabber;
    ASSERT_TRUE(waitFor([&] {
        const auto mixed = screenPixel(grabber, 150, 150);
        const auto clear = screenPixel(grabber, 400, 300);
        return mixed && clear && clear == QColor(Qt::red) && std::abs(mixed->red() - 127) < 12 &&
               std::abs(mixed->blue() - 128) < 12 && mixed->green() < 8;
    })) << "mixed " << screenPixel(grabber, 150, 150).value_or(QColor()).name().toStdString() << ", clear "
        << screenPixel(grabber, 400, 300).value_or(QColor()).name().toStdString();
    overlay.reset();
    setCompositorRunningForTesting(std::nullopt);
}

}  // namespace
}  // namespace brindlecue
