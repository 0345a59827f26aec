// The drawing overlay on a real X server: the pen's last point reaches the screen at the next
// frame without any further command, a burst of moves reshapes the window once, and a
// compositing manager that starts or ends while the drawing is up changes how it is shaped.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <memory>
#include <optional>

#include "BrindleCue/Screen/AnnotationOverlay.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"
#include "BrindleCue/Screen/X11/X11OverlaySupport.hpp"
#include "Support/Compositor.hpp"
#include "BrindleCue/Screen/AnnotationTestSupport.hpp"

namespace brindlecue {
namespace {

using tetherkit::AnnotationColor;
using tetherkit::AnnotationCommand;
using tetherkit::AnnotationKind;
using tetherkit::AnnotationTool;
using x11test::screenPixel;
using x11test::settle;
using x11test::XClient;

// The overlay on this program's Xvfb (no compositor unless a test starts one), with a
// recorder that keeps nothing.
struct DrawingOnX11 : ::testing::Test {
    annotationtest::TempFolder folder;
    annotationtest::FakeRecorderServices services;
    std::shared_ptr<AnnotationRecorder> recorder;
    std::unique_ptr<AnnotationOverlay> overlay;
    XcbScreenGrabber grabber;
    QSize size;

    void SetUp() override {
        setCompositorRunningForTesting(std::nullopt);
        services.documents = folder.path();
        services.canCapture = false;
        recorder = std::make_shared<AnnotationRecorder>(services.options());
        AnnotationOverlay::Options options;
        options.screen = [] { return QGuiApplication::primaryScreen(); };
        options.displayOf = [](QScreen*) { return DisplayId{1}; };
        overlay = std::make_unique<AnnotationOverlay>(recorder, options);
        size = QGuiApplication::primaryScreen()->geometry().size();
    }
    void TearDown() override {
        overlay.reset();
        recorder->drain();
    }
    QPoint at(double x, double y) const {
        return QPoint(static_cast<int>(x * size.width()), static_cast<int>(y * size.height()));
    }
    bool redAt(QPoint p) {
        const auto c = screenPixel(grabber, p);
        return c && c->red() > 200 && c->green() < 80 && c->blue() < 80;
    }
    // Starts a red pen stroke at (x, y) and waits until the overlay is on screen.
    QQuickWindow* beginStroke(double x, double y) {
        overlay->handle(AnnotationCommand::Begin{AnnotationTool{AnnotationKind::pen, AnnotationColor::red, 0.01}, x, y});
        QQuickWindow* window = overlay->window();
        if (!window || !settle([&] { return window->isExposed() && redAt(at(x, y)); })) return nullptr;
        return window;
    }
};

TEST_F(DrawingOnX11, TheLastPointOfAStrokeIsOnScreenAtTheNextFrame) {
    ASSERT_TRUE(settle([] { return !compositorRunning(); }));
    QQuickWindow* window = beginStroke(0.1, 0.5);
    ASSERT_NE(window, nullptr);
    // The whole stroke arrives at once, then nothing more.
    for (int i = 1; i <= 20; ++i) overlay->handle(AnnotationCommand::Move{0.1 + 0.02 * i, 0.5});
    overlay->handle(AnnotationCommand::End{});
    const QPoint last = at(0.5, 0.5);
    int frames = 0;
    std::optional<bool> shapedAtFirstFrame;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        // A frame asked for earlier may come before the stroke is repainted, and shows the
        // drawing as it was; the frame after the repaint is the one that must show the end.
        if (overlay->changesWaiting()) return;
        if (++frames == 1) shapedAtFirstFrame = window->mask().contains(last);
    });
    ASSERT_TRUE(settle([&] { return redAt(last) && redAt(at(0.3, 0.5)); }))
        << "frames after the end: " << frames;
    ASSERT_TRUE(shapedAtFirstFrame.has_value());
    EXPECT_TRUE(*shapedAtFirstFrame) << "the first frame after the end left the last point outside the window";
    EXPECT_FALSE(redAt(at(0.6, 0.5)));
}

TEST_F(DrawingOnX11, MovesBetweenTwoFramesReshapeTheWindowOnce) {
    ASSERT_TRUE(settle([] { return !compositorRunning(); }));
    QQuickWindow* window = beginStroke(0.1, 0.3);
    ASSERT_NE(window, nullptr);
    XClient x;
    x.watchShape(static_cast<xcb_window_t>(window->winId()));
    EXPECT_EQ(x.reshapes(), 0);
    for (int i = 1; i <= 20; ++i) overlay->handle(AnnotationCommand::Move{0.1 + 0.02 * i, 0.3});
    ASSERT_TRUE(settle([&] { return redAt(at(0.5, 0.3)); }));
    EXPECT_EQ(x.reshapes(), 1);
    // The shape holds the stroke and nothing far from it.
    EXPECT_TRUE(window->mask().contains(at(0.3, 0.3)));
    EXPECT_FALSE(window->mask().contains(at(0.3, 0.4)));
}

TEST_F(DrawingOnX11, ACompositorStartingOrEndingWhileTheDrawingIsUpReshapesIt) {
    ASSERT_TRUE(settle([] { return !compositorRunning(); }));
    QQuickWindow* window = beginStroke(0.2, 0.6);
    ASSERT_NE(window, nullptr);
    overlay->handle(AnnotationCommand::Move{0.4, 0.6});
    ASSERT_TRUE(settle([&] { return redAt(at(0.4, 0.6)) && !window->mask().isEmpty(); }));
    XClient x;
    const auto id = static_cast<xcb_window_t>(window->winId());
    {
        test::Compositor compositor;
        ASSERT_TRUE(compositor.started());
        // With a compositor the window is whole again: one rectangle, the window itself.
        ASSERT_TRUE(settle([&] { return window->mask().isEmpty() && x.shapeRectangles(id, XCB_SHAPE_SK_BOUNDING) == 1; }))
            << "shape rectangles: " << x.shapeRectangles(id, XCB_SHAPE_SK_BOUNDING);
        EXPECT_TRUE(compositorRunning());
        compositor.stop();
        // Without it again, cut to the drawing.
        ASSERT_TRUE(settle([&] { return !window->mask().isEmpty(); }));
    }
    EXPECT_FALSE(compositorRunning());
    EXPECT_TRUE(window->mask().contains(at(0.3, 0.6)));
    EXPECT_FALSE(window->mask().contains(at(0.3, 0.2)));
    EXPECT_TRUE(settle([&] { return redAt(at(0.3, 0.6)); }));
}

}  // namespace
}  // namespace brindlecue
