// The floating reactions on screen: the panel's place, each bubble's flight, the emoji pictures,
// bubbles and badges driven by the stage's rules, and the panel leaving with the last bubble.
// Then the application's audience features end to end: the real hub, live features and server
// drive the real panels.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <chrono>
#include <memory>

#include "BrindleCue/Audience/AudienceComponents.hpp"
#include "BrindleCue/Audience/AudienceJSON.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "BrindleCue/Audience/AudienceOverlayPanel.hpp"
#include "BrindleCue/Audience/ReactionPanel.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"
#include "LoopbackHttp.hpp"
#include "Support/SpinUntil.hpp"

namespace brindlecue {
namespace {

using namespace std::chrono_literals;

// Walks the visual tree depth first, the item itself before its children, so matches come in tree
// order. Matches are appended and the list is never cleared, so the caller passes an empty one.
void collect(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& found) {
    if (item->objectName() == name) found.push_back(item);
    for (QQuickItem* child : item->childItems()) collect(child, name, found);
}
// A null window gives an empty list, so this can be called before a panel has made its window. The
// pointers are borrowed from the scene and hold only as long as their items do.
std::vector<QQuickItem*> findAll(QQuickWindow* window, const char* name) {
    std::vector<QQuickItem*> found;
    if (window) collect(window->contentItem(), QString::fromUtf8(name), found);
    return found;
}

// The panel is 360 wide, 20 in from the right and bottom edges, and 72% of the screen high,
// rounded: 1080 × 0.72 = 777.6 gives 778. The second and third screens start away from the origin,
// so a frame that ignored the screen's own x or y would fail there.
TEST(ReactionGeometry, ThePanelSitsAtTheRightEdgeOfItsScreen) {
    const struct {
        QRect screen, panel;
    } cases[] = {
        {QRect(0, 0, 1920, 1080), QRect(1540, 1080 - 20 - 778, 360, 778)},
        {QRect(1920, 0, 1280, 800), QRect(1920 + 1280 - 380, 800 - 20 - 576, 360, 576)},
        {QRect(0, -900, 1440, 900), QRect(1060, -20 - 648, 360, 648)},
    };
    for (const auto& c : cases) EXPECT_EQ(reactionPanelFrame(c.screen), c.panel) << c.screen.x() << "," << c.screen.y();
}

// For the first case, side 80, rise 0.8 and sway 20 on a 360 × 700 panel give x = 108, a start at
// (108, 650), control points (128, 515.2) and (88, 330.4), and an end at (100, 140). The second
// case has negative sway and tilt, which mirrors the path.
TEST(ReactionGeometry, ABubbleRisesFromTheBottomAndSwaysBack) {
    const QSizeF panel(360, 700);
    struct Case {
        ReactionStage::Bubble bubble;
        double x;
    };
    // x spreads the bubble over [0.3 W, W − 0.7 side].
    const Case cases[] = {
        {{0, {}, 1, 80, 0.0, 0.8, 20, 0.2}, 0.3 * 360},
        {{1, {}, 1, 64, 1.0, 0.7, -30, -0.15}, 360 - 0.7 * 64},
        {{2, {}, 1, 86, 0.5, 0.92, 18, 0.12}, 0.3 * 360 + 0.5 * (360 - 0.7 * 86 - 0.3 * 360)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bubble.index);
        const BubbleFlight f = bubbleFlight(c.bubble, panel);
        // The rise is a share of the panel's height, so 0.8 of 700 is a climb of 560. The control
        // points sit at 33% and 66% of that climb, on opposite sides of the starting x.
        const double top = 700 * c.bubble.rise;
        EXPECT_NEAR(f.start.x(), c.x, 1e-9);
        EXPECT_NEAR(f.start.y(), 700 - (c.bubble.side / 2 + 10), 1e-9);
        EXPECT_NEAR(f.control1.x(), c.x + c.bubble.sway, 1e-9);
        EXPECT_NEAR(f.control1.y(), 700 - 0.33 * top, 1e-9);
        EXPECT_NEAR(f.control2.x(), c.x - c.bubble.sway, 1e-9);
        EXPECT_NEAR(f.control2.y(), 700 - 0.66 * top, 1e-9);
        EXPECT_NEAR(f.end.x(), c.x - 0.4 * c.bubble.sway, 1e-9);
        EXPECT_NEAR(f.end.y(), 700 - top, 1e-9);
        // Swaying right tilts anticlockwise first: on a y-down screen a negative angle.
        EXPECT_NEAR(f.tiltDegrees, -c.bubble.tilt * 180 / M_PI, 1e-9);
    }
}

// Indexes 0 to 5 have a picture. It is 320 pixels square at a ratio of 2, so it covers 160 × 160
// logical units.
TEST(EmojiPictures, EachReactionIsDrawnInColourAndNothingElse) {
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto image = emojiImage(i);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->size(), QSize(320, 320));
        EXPECT_DOUBLE_EQ(image->devicePixelRatio(), 2.0);
        // A colour glyph, not a monochrome outline: many saturated, opaque pixels.
        int colourful = 0;
        // Every second pixel both ways makes 25,600 samples, of which more than 500 must be opaque
        // and saturated. Grey or black pixels have saturation 0, so a monochrome glyph counts none
        // however large it is.
        for (int y = 0; y < 320; y += 2)
            for (int x = 0; x < 320; x += 2) {
                const QColor c = image->pixelColor(x, y);
                if (c.alpha() > 200 && c.hsvSaturation() > 120) ++colourful;
            }
        EXPECT_GT(colourful, 500);
        // Equal cache keys mean that both calls return the same shared image data, not two
        // drawings that happen to look alike.
        EXPECT_EQ(emojiImage(i)->cacheKey(), image->cacheKey());  // drawn once
    }
    // The indexes just past either end give no value instead of a picture.
    EXPECT_FALSE(emojiImage(6).has_value());
    EXPECT_FALSE(emojiImage(-1).has_value());
}

// Drives a stage and its real panel on manual time. The timers hold a reference to the clock, so
// the clock is declared first. The stage owns the panel, and the raw pointer is valid until the
// stage is reset.
struct StageFixture : ::testing::Test {
    tetherkit::ManualClock clock;
    ManualMainTimers timers{clock};
    QScreen* screen = QGuiApplication::primaryScreen();
    ReactionPanel* panel = nullptr;
    std::unique_ptr<ReactionStage> stage;

    void SetUp() override {
        setCompositorRunningForTesting(true);
        ReactionPanel::Options o;
        // The screen is read from the fixture when the panel asks for it, so a test can change it
        // after SetUp.
        o.screen = [this] { return screen; };
        auto owned = std::make_unique<ReactionPanel>(o);
        panel = owned.get();
        stage = std::make_unique<ReactionStage>(clock, timers, std::move(owned), 3);
    }
    void TearDown() override {
        // The panel is destroyed with the stage, while the compositor override is still in force.
        // The override is then cleared so that it does not reach later tests.
        stage.reset();
        setCompositorRunningForTesting(std::nullopt);
    }
    std::vector<QQuickItem*> bubbles() { return findAll(panel->window(), "bubble"); }
};

TEST_F(StageFixture, TapsFloatAsBubblesAndRepeatsRaiseTheBadge) {
    stage->show(0);
    QQuickWindow* window = panel->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->geometry(), reactionPanelFrame(screen->geometry()));
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowTransparentForInput));
    ASSERT_EQ(bubbles().size(), 1u);
    QQuickItem* bubble = bubbles().front();
    // The expected width comes from the stage's own bubble, which ties the item on screen to the
    // stage's record without assuming a size.
    EXPECT_NEAR(bubble->width(), stage->bubbles().front().side, 1e-9);
    // Its picture is the emoji's.
    std::vector<QQuickItem*> pictures;
    collect(bubble, QStringLiteral("emoji"), pictures);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0]->property("source").toUrl(), QUrl(QStringLiteral("image://emoji/0")));
    // No events are run between the tap and this check, so the picture has to be loaded by the
    // time show returns.
    EXPECT_EQ(pictures[0]->property("status").toInt(), 1);  // Image.Ready
    std::vector<QQuickItem*> badges;
    collect(bubble, QStringLiteral("badge"), badges);
    ASSERT_EQ(badges.size(), 1u);
    EXPECT_FALSE(badges[0]->isVisible());

    // Two more taps within 0.8 s of the bubble's birth: the same bubble counts 3.
    clock.advance(300ms);
    stage->show(0);
    clock.advance(300ms);
    stage->show(0);
    ASSERT_EQ(bubbles().size(), 1u);
    // This pointer was collected before the repeats. Checking it again shows that the existing
    // bubble's badge is updated, not that a new bubble replaced it.
    EXPECT_TRUE(badges[0]->isVisible());
    std::vector<QQuickItem*> texts;
    collect(badges[0], QStringLiteral("badgeText"), texts);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->property("text").toString(), QString::fromUtf8("×3"));

    // Another emoji: a bubble of its own.
    stage->show(2);
    // This tap also falls within 0.8 s of the first, at 0.6 s, but a different emoji does not add
    // to the other's count.
    EXPECT_EQ(bubbles().size(), 2u);

    // 2.8 s after the last spawn every bubble has flown: the panel goes, and comes back.
    timers.advance(2800ms);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(stage->bubbles().empty());
    EXPECT_TRUE(bubbles().empty());
    stage->show(5);
    // The window is hidden between runs, not destroyed, so the next tap shows the same one again.
    EXPECT_EQ(panel->window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(bubbles().size(), 1u);
}

// The bubbles are born at 0 s, 1 s and 2.6 s. At the third spawn the first is 2.6 s old and is
// removed, while the second is 1.6 s old and stays. The scene, the panel's model and the stage's
// list must all agree on two.
TEST_F(StageFixture, FlownBubblesLeaveTheViewAtTheNextSpawn) {
    stage->show(0);
    clock.advance(1s);
    stage->show(1);
    clock.advance(1600ms);  // the first has flown (2.6 s), the second has not
    stage->show(2);
    EXPECT_EQ(bubbles().size(), 2u);
    EXPECT_EQ(panel->bubbles().rowCount(), 2);
    EXPECT_EQ(stage->bubbles().size(), 2u);
}

// With no screen the panel makes no window, and the stage must keep neither a bubble nor a pending
// timer for it.
TEST_F(StageFixture, WithoutAScreenNothingFloats) {
    screen = nullptr;
    stage->show(0);
    EXPECT_EQ(panel->window(), nullptr);
    EXPECT_TRUE(stage->bubbles().empty());  // nothing on screen, so nothing blocks the shared slide
    EXPECT_EQ(timers.pending(), 0u);
}

// ---- the application's audience features drive the panels

TEST(AudienceOnScreen, TheHubAndItsServerDriveTheCardsAndTheReactions) {
    setCompositorRunningForTesting(true);
    AudienceOverlayPanel* overlayPanel = nullptr;
    ReactionPanel* reactionPanel = nullptr;
    AudienceSetup setup;
    // The deck request completes at once with no file, so no export is left waiting.
    setup.services.deckPDF = [](auto completion) { completion(std::nullopt, ""); };
    setup.services.currentSlideInfo = [] { return tetherkit::message::SlideInfo{0, 0, ""}; };
    setup.services.captureScreenJPEG = [] { return std::optional<std::string>(); };
    setup.services.canCaptureScreen = [] { return false; };
    setup.listenAddress = boost::asio::ip::make_address("127.0.0.1");
    // Port 0 leaves the choice to the system, so the number has to be read from the card further
    // down.
    setup.basePort = 0;
    setup.localIPv4Address = [] { return std::optional<std::string>("127.0.0.1"); };
    // The factories hand ownership to the components and keep a plain pointer for the checks. Both
    // must have run by the time installAudienceComponents returns, as the assertions after it
    // require.
    setup.overlayPanel = [&] {
        AudienceOverlayPanel::Options o;
        o.screen = [] { return QGuiApplication::primaryScreen(); };
        o.animate = false;
        auto panel = std::make_unique<AudienceOverlayPanel>(o);
        overlayPanel = panel.get();
        return panel;
    };
    setup.reactionView = [&] {
        ReactionPanel::Options o;
        o.screen = [] { return QGuiApplication::primaryScreen(); };
        auto panel = std::make_unique<ReactionPanel>(o);
        reactionPanel = panel.get();
        return panel;
    };
    HostComponents components;
    installAudienceComponents(components, std::move(setup));
    ASSERT_NE(overlayPanel, nullptr);
    ASSERT_NE(reactionPanel, nullptr);
    std::vector<std::string> sent;
    components.audience->setSend([&](const tetherkit::TetherMessage& m) {
        sent.push_back(tetherkit::json::dump(tetherkit::encodeMessage(m)));
    });

    components.audience->handle(tetherkit::AudienceCommand(tetherkit::AudienceCommand::ShowQR{true}));
    ASSERT_NE(overlayPanel->window(), nullptr);
    EXPECT_TRUE(overlayPanel->window()->isVisible());
    // Once the server is up, the card shows the address with the port it got.
    auto address = [&] {
        auto items = findAll(overlayPanel->window(), "qrAddress");
        return items.empty() ? QString() : items.front()->property("text").toString();
    };
    // The server comes up while the GUI thread keeps running events. An address naming 8765 is not
    // accepted as the port the server got, so the wait goes on until another one is shown.
    ASSERT_TRUE(testing::spinUntil([&] {
        return address().startsWith(QStringLiteral("http://127.0.0.1:")) && address() != QStringLiteral("http://127.0.0.1:8765/");
    }));
    const auto port = static_cast<std::uint16_t>(address().section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0).toUInt());
    ASSERT_NE(port, 0);

    // A poll from the phone and a vote from a browser: the card counts it.
    components.audience->handle(tetherkit::AudienceCommand(tetherkit::AudienceCommand::StartPoll{"Qual?", {"A", "B"}}));
    components.audience->handle(tetherkit::AudienceCommand(tetherkit::AudienceCommand::ShowPollResults{true}));
    auto pollCards = findAll(overlayPanel->window(), "pollCard");
    ASSERT_EQ(pollCards.size(), 1u);
    EXPECT_TRUE(pollCards[0]->isVisible());
    // The vote has to name the running poll, so its id is taken from the state that a browser
    // would fetch. The exchange keeps the GUI thread routing while the client thread waits for the
    // reply.
    const std::string state = testing::exchange(port, testing::request("GET", "/state?v=x")).body;
    const auto pollId = Json::parse(state)["poll"]["id"].get<std::string>();
    const auto vote = testing::exchange(port, testing::request("POST", "/vote", Json{{"voter", "v1"}, {"poll", pollId}, {"option", 1}}.dump()));
    EXPECT_EQ(vote.status, 200);
    // The total is read straight after the reply with no further wait, so the card must have
    // counted the vote by then. One vote takes the singular wording.
    auto totals = findAll(overlayPanel->window(), "pollTotal");
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0]->property("text").toString(), QStringLiteral("1 voto"));

    // Reactions switched on, a tap from a browser: a bubble floats.
    components.audience->handle(tetherkit::AudienceCommand(tetherkit::AudienceCommand::Reactions{true}));
    const auto react = testing::exchange(port, testing::request("POST", "/react", Json{{"r", 1}, {"v", "v1"}}.dump()));
    EXPECT_EQ(react.status, 200);
    ASSERT_NE(reactionPanel->window(), nullptr);
    EXPECT_TRUE(reactionPanel->window()->isVisible());
    // One accepted tap makes exactly one bubble, already in the scene when the browser's reply has
    // been read.
    EXPECT_EQ(findAll(reactionPanel->window(), "bubble").size(), 1u);

    // The send callback refers to a local list declared after the components, which would
    // otherwise be destroyed before them. Resetting here ends the audience while that list still
    // exists and the compositor override is still set.
    components.audience.reset();
    components.audienceCaptions.reset();
    setCompositorRunningForTesting(std::nullopt);
}

}  // namespace
}  // namespace brindlecue
