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

#include <cstdlib>
#include <functional>
#include <memory>

#include "BrindleCue/Screen/OverlayWindow.hpp"
#include "BrindleCue/Screen/PaintedOverlayItem.hpp"
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"
#include "BrindleCue/Screen/X11/X11OverlaySupport.hpp"
#include "Support/Compositor.hpp"
#include "Support/XvfbQtEnvironment.hpp"

namespace brindlecue {
namespace {

// One X server and one GUI application on it for the whole program; this program's other
// files share it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(
    new test::XvfbQtEnvironment<>([] { setenv("QT_QUICK_BACKEND", "software", 1); }));

using test::Compositor;
using x11test::RedWindow;
using x11test::screenPixel;
using x11test::XClient;
bool waitFor(const std::function<bool()>& done) { return x11test::settle(done); }

TEST(OverlayOnX11, ClickThroughUnfocusedAboveAndCutToItsPainting) {
    ASSERT_FALSE(compositorRunning());  // a bare Xvfb has none
    RedWindow beneath;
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
        const auto drawn = screenPixel(grabber, QPoint(150, 150));
        const auto beside = screenPixel(grabber, QPoint(400, 300));
        return drawn == QColor(Qt::blue) && beside == QColor(Qt::red);
    })) << "drawn " << screenPixel(grabber, QPoint(150, 150)).value_or(QColor()).name().toStdString() << ", beside "
        << screenPixel(grabber, QPoint(400, 300)).value_or(QColor()).name().toStdString();

    // Clicks pass through, also on the painted part.
    x.click(QPoint(400, 300));
    ASSERT_TRUE(waitFor([&] { return beneath.presses == 1; }));
    x.click(QPoint(150, 150));
    ASSERT_TRUE(waitFor([&] { return beneath.presses == 2; }));
    EXPECT_FALSE(overlay->isActive());
}

TEST(OverlayOnX11, WithACompositorTranslucentPixelsShowTheWindowBeneath) {
    Compositor compositor;
    ASSERT_TRUE(compositor.started());
    ASSERT_TRUE(waitFor([] {
        setCompositorRunningForTesting(std::nullopt);  // ask the display afresh
        return compositorRunning();
    }));
    RedWindow beneath;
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
        const auto mixed = screenPixel(grabber, QPoint(150, 150));
        const auto clear = screenPixel(grabber, QPoint(400, 300));
        return mixed && clear && clear == QColor(Qt::red) && std::abs(mixed->red() - 127) < 12 &&
               std::abs(mixed->blue() - 128) < 12 && mixed->green() < 8;
    })) << "mixed " << screenPixel(grabber, QPoint(150, 150)).value_or(QColor()).name().toStdString() << ", clear "
        << screenPixel(grabber, QPoint(400, 300)).value_or(QColor()).name().toStdString();
    overlay.reset();
    setCompositorRunningForTesting(std::nullopt);
}

}  // namespace
}  // namespace brindlecue
