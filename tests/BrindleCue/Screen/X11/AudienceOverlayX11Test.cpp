// The audience cards and the reactions on a real X server without a compositor: the
// full-screen panel shows its cards and leaves the rest of the screen to the window beneath,
// which still gets every click.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScreen>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "BrindleCue/Audience/AudienceOverlayPanel.hpp"
#include "BrindleCue/Audience/ReactionPanel.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"
#include "BrindleCue/Screen/X11/X11OverlaySupport.hpp"
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"

namespace brindlecue {
namespace {

using namespace std::chrono_literals;

using x11test::RedWindow;
using x11test::settle;
using x11test::screenPixel;
using x11test::XClient;

bool isRed(const std::optional<QColor>& c) { return c && *c == QColor(Qt::red); }
// The cards' dark body.
bool isCard(const std::optional<QColor>& c) { return c && c->red() < 60 && c->green() < 60 && c->blue() < 80; }

TEST(AudienceOverlayOnX11, WithoutACompositorOnlyTheCardsCoverTheScreen) {
    ASSERT_FALSE(compositorRunning());
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect frame = screen->geometry();
    RedWindow beneath;
    beneath.setFlags(Qt::Window | Qt::FramelessWindowHint);
    beneath.setGeometry(frame);
    beneath.show();
    ASSERT_TRUE(settle([&] { return beneath.isExposed(); }));

    tetherkit::ManualClock clock;
    ManualMainTimers timers(clock);
    AudienceOverlayPanel::Options o;
    o.screen = [screen] { return screen; };
    o.animate = false;
    auto owned = std::make_unique<AudienceOverlayPanel>(o);
    AudienceOverlayPanel* panel = owned.get();
    AudienceOverlay overlay(timers, std::move(owned));
    overlay.update([](AudienceOverlayModel& m) { m.question = AudienceOverlayModel::ShownQuestion{"q", "Vale a pena?", "Ana"}; });
    ASSERT_NE(panel->window(), nullptr);

    // The banner's middle shows the card; the middle of the screen stays the window beneath.
    const double u = panel->view()->property("u").toDouble();
    const QPoint inBanner(frame.center().x(), frame.bottom() - static_cast<int>(64 * u) - 20);
    const QPoint middle = frame.center();
    XcbScreenGrabber grabber;
    ASSERT_TRUE(settle([&] { return isCard(screenPixel(grabber, inBanner)) && isRed(screenPixel(grabber, middle)); }))
        << "banner " << screenPixel(grabber, inBanner).value_or(QColor()).name().toStdString() << ", middle "
        << screenPixel(grabber, middle).value_or(QColor()).name().toStdString();
    XClient pointer;
    pointer.click(middle);
    ASSERT_TRUE(settle([&] { return beneath.presses == 1; }));
    pointer.click(inBanner);
    ASSERT_TRUE(settle([&] { return beneath.presses == 2; }));

    // A reaction: its panel at the right edge covers only its bubble.
    ReactionPanel::Options ro;
    ro.screen = [screen] { return screen; };
    auto reactions = std::make_unique<ReactionPanel>(ro);
    ReactionPanel* reactionPanel = reactions.get();
    ReactionStage stage(clock, timers, std::move(reactions), 5);
    stage.show(0);
    QQuickWindow* stageWindow = reactionPanel->window();
    ASSERT_NE(stageWindow, nullptr);
    const QRect stageFrame = reactionPanelFrame(frame);
    EXPECT_EQ(stageWindow->geometry(), stageFrame);
    // Shaped to the bubble once it is drawn: a piece of the panel, not all of it.
    ASSERT_TRUE(settle([&] {
        const QRegion mask = stageWindow->mask();
        return stageWindow->isExposed() && !mask.isEmpty() && mask.boundingRect().top() >= 0 &&
               mask.boundingRect().height() < stageFrame.height() / 2;
    }));
    const QPoint stageTop(stageFrame.center().x(), stageFrame.top() + 4);  // no bubble is up there yet
    EXPECT_TRUE(isRed(screenPixel(grabber, stageTop)));

    // Without cards the panel goes a moment later, and the screen is the window beneath.
    overlay.update([](AudienceOverlayModel& m) { m.question.reset(); });
    timers.advance(600ms);
    EXPECT_FALSE(panel->window()->isVisible());
    EXPECT_TRUE(settle([&] { return isRed(screenPixel(grabber, inBanner)); }));
}

}  // namespace
}  // namespace brindlecue
