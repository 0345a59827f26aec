// The overlay recipe: which screen a new overlay takes, the window it makes, its fades.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <string>
#include <vector>

#include "BrindleCue/Screen/OverlayWindow.hpp"

namespace brindlecue {
namespace {

// Checks the helpers that overlay windows are built from. A screen is picked by index from plain
// rectangles, then a panel is made hidden, brought forward, faded through its content item's
// opacity and finally released. Fades with a duration need the event loop, so waitFor() runs it.
// The compositor setting is a global override, which the shaping test puts back at its end.
TEST(OverlayScreenChoice, TheScreenUnderThePointer) {
    // Two side by side (the second the primary) and one below the first.
    const std::vector<QRect> frames = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 800), QRect(0, 1080, 1920, 1080)};
    struct Case {
        std::string name;
        QPoint point;
        int primary;
        int expected;
    };
    // A QRect 1920 wide from 0 covers columns 0 to 1919, so a point on a shared edge belongs to
    // exactly one screen. The primary index is chosen to differ from the expected one in the edge
    // cases, so a fallback cannot pass for a hit.
    const std::vector<Case> cases = {
        {"inside the first", {100, 100}, 1, 0},
        {"inside the second", {2000, 10}, 1, 1},
        {"the shared vertical edge belongs to the right-hand screen", {1920, 500}, 0, 1},
        {"the last column of the left screen is its own", {1919, 500}, 1, 0},
        {"the shared horizontal edge belongs to the lower screen", {500, 1080}, 1, 2},
        {"outside every screen: the primary", {5000, 5000}, 1, 1},
        {"outside every screen without a primary: the first", {-10, -10}, -1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(screenIndexAt(frames, c.point, c.primary), c.expected) << c.name;
    // With no screens there is no index to give, so callers must expect -1.
    EXPECT_EQ(screenIndexAt({}, QPoint(0, 0), 0), -1);
}

TEST(OverlayPanel, MadeByTheRecipe) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screenUnderMouse(), screen);
    const QRect frame(screen->geometry().right() - 300, screen->geometry().bottom() - 200, 268, 150);
    auto panel = makeOverlayPanel(screen, frame, OverlayLevel::panel, true);
    const auto flags = panel->flags();
    // Qt::Tool is made of several bits, and testFlag() is true only when all of them are set.
    for (auto flag : {Qt::FramelessWindowHint, Qt::WindowDoesNotAcceptFocus, Qt::WindowStaysOnTopHint,
                      Qt::X11BypassWindowManagerHint, Qt::WindowTransparentForInput, Qt::Tool})
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    // Qt's platform plugin reads this dynamic property when it shows the window, to leave the
    // focus where it is.
    EXPECT_EQ(panel->property("_q_showWithoutActivating").toBool(), true);
    EXPECT_EQ(panel->format().alphaBufferSize(), 8);
    EXPECT_EQ(panel->color(), QColor(Qt::transparent));
    EXPECT_EQ(panel->screen(), screen);
    EXPECT_EQ(panel->geometry(), frame);
    // The last argument true makes the content start transparent, so bringing the window forward
    // shows nothing until a fade raises the opacity.
    EXPECT_EQ(panel->contentItem()->opacity(), 0.0);
    EXPECT_FALSE(panel->isVisible());
    orderFront(*panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->isActive());

    auto opaque = makeOverlayPanel(screen, screen->geometry(), OverlayLevel::magnifier, false);
    EXPECT_EQ(opaque->contentItem()->opacity(), 1.0);
}

// Runs the event loop in short turns until the condition holds or 10 seconds pass. The condition
// is asked once more at the end, so a change made by the last turn still counts.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(OverlayPanel, FadesAndReleases) {
    QScreen* screen = QGuiApplication::primaryScreen();
    auto panel = makeOverlayPanel(screen, QRect(0, 0, 100, 100), OverlayLevel::panel, true);
    orderFront(*panel);
    bool faded = false;
    fadeWindow(*panel, 0.05, 1.0, [&] { faded = true; });
    ASSERT_TRUE(waitFor([&] { return faded; }));
    EXPECT_DOUBLE_EQ(panel->contentItem()->opacity(), 1.0);

    // Hiding during a fade-in: the fade-out starts at once, and the window goes when it ends.
    QPointer<QQuickWindow> watched = panel.get();
    // This fade alone takes as long as waitFor() will wait, so the test fails if the fade-out
    // queues behind it.
    fadeWindow(*panel, 10.0, 1.0);
    // Ownership moves into the call, and only the QPointer, which does not own the window, can
    // still tell when it is deleted.
    fadeOutAndRelease(std::move(panel), 0.05);
    ASSERT_TRUE(waitFor([&] { return watched.isNull(); }));

    // No time: at once.
    auto instant = makeOverlayPanel(screen, QRect(0, 0, 10, 10), OverlayLevel::panel, true);
    bool done = false;
    fadeWindow(*instant, 0, 1.0, [&] { done = true; });
    // No events are processed in between, so the callback must have run inside fadeWindow().
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(instant->contentItem()->opacity(), 1.0);
}

TEST(OverlayPanel, ShapedToItsPaintingOnlyWithoutACompositor) {
    QScreen* screen = QGuiApplication::primaryScreen();
    auto panel = makeOverlayPanel(screen, QRect(0, 0, 200, 100), OverlayLevel::panel, false);
    setCompositorRunningForTesting(false);
    shapeToPainted(*panel, QRegion(10, 10, 50, 20));
    EXPECT_EQ(panel->mask(), QRegion(10, 10, 50, 20));
    shapeToPainted(*panel, QRegion());
    // With nothing painted, no part of the 200 by 100 window may remain in the shape.
    EXPECT_FALSE(panel->mask().intersects(QRegion(0, 0, 200, 100)));
    setCompositorRunningForTesting(true);
    shapeToPainted(*panel, QRegion(10, 10, 50, 20));
    // An empty mask means an unshaped window in Qt, so the earlier shape has to be removed once a
    // compositor runs.
    EXPECT_TRUE(panel->mask().isEmpty());
    setCompositorRunningForTesting(std::nullopt);
}

}  // namespace
}  // namespace brindlecue
