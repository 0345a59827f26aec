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
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"

namespace brindlecue {
namespace {

using namespace std::chrono_literals;

bool settle(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class RedWindow final : public QRasterWindow {
public:
    int presses = 0;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Qt::red); }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

std::optional<QColor> pixelAt(XcbScreenGrabber& grabber, QPoint p) {
    std::string error;
    const auto image = grabber.grab(PixelRect{p.x(), p.y(), 1, 1}, error);
    if (!image) return std::nullopt;
    return QColor(image->pixels[2], image->pixels[1], image->pixels[0]);
}

// The test's own X client, kept for the whole test so that no request is cut off by a close.
class Pointer {
public:
    Pointer() : connection_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~Pointer() { xcb_disconnect(connection_); }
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
    ASSERT_TRUE(settle([&] { return isCard(pixelAt(grabber, inBanner)) && isRed(pixelAt(grabber, middle)); }))
        << "banner " << pixelAt(grabber, inBanner).value_or(QColor()).name().toStdString() << ", middle "
        << pixelAt(grabber, middle).value_or(QColor()).name().toStdString();
    Pointer pointer;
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
    EXPECT_TRUE(isRed(pixelAt(grabber, stageTop)));

    // Without cards the panel goes a moment later, and the screen is the window beneath.
    overlay.update([](AudienceOverlayModel& m) { m.question.reset(); });
    timers.advance(600ms);
    EXPECT_FALSE(panel->window()->isVisible());
    EXPECT_TRUE(settle([&] { return isRed(pixelAt(grabber, inBanner)); }));
}

}  // namespace
}  // namespace brindlecue
