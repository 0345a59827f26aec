// The drawing over the slides: command sequences against the model, the recorder's snapshot
// before a clear or close, values bounded on the way in, and the painted pixels.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QScreen>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "BrindleCue/Screen/AnnotationOverlay.hpp"
#include "BrindleCue/Screen/AnnotationPainter.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"
#include "AnnotationTestSupport.hpp"
#include "Support/SpinUntil.hpp"

namespace brindlecue {
namespace {

using tetherkit::AnnotationColor;
using tetherkit::AnnotationCommand;
using tetherkit::AnnotationKind;
using tetherkit::AnnotationObject;
using tetherkit::AnnotationTool;
using Cmd = AnnotationCommand;

// Positions are fractions of the drawing area: on 400 × 300 pixels, 0.5, 0.5 is the point (200,
// 150).
Cmd begin(AnnotationKind kind, double x, double y, double width = 0.01, AnnotationColor color = AnnotationColor::red) {
    return Cmd::Begin{AnnotationTool{kind, color, width}, x, y};
}
Cmd move(double x, double y) { return Cmd::Move{x, y}; }
Cmd end() { return Cmd::End{}; }
// x, y, w and h are fractions of the area too. For an arrow, w and h lead from its start to its
// tip: x 0.1 with w 0.8 puts the tip at 0.9, pixel 360 of 400.
AnnotationObject shape(std::string id, AnnotationObject::Kind kind, double x, double y, double w, double h,
                       std::string text = "", AnnotationColor color = AnnotationColor::blue, bool filled = false) {
    return AnnotationObject{std::move(id), kind, x, y, w, h, color, 0.005, std::move(text), 0.05, filled};
}
Cmd upsert(AnnotationObject o) { return Cmd::Upsert{std::move(o)}; }

// The overlay under test, with a recorder that runs on fake services. The tests send it the
// phone's commands through handle() and then read the model, the recorder or the pixels.
struct OverlayFixture : ::testing::Test {
    annotationtest::TempFolder folder;
    annotationtest::FakeRecorderServices services;
    std::shared_ptr<AnnotationRecorder> recorder;
    AnnotationOverlay::Options options;
    std::unique_ptr<AnnotationOverlay> overlay;

    void SetUp() override {
        // This setting lives outside the fixture, so TearDown sets it back to nullopt to keep it
        // from leaking into other tests. Without a compositor the window is cut to the pixels it
        // paints, which a test below turns on for itself.
        setCompositorRunningForTesting(true);
        services.documents = folder.path();
        // The folder has to be set before the options are taken from the services, and the
        // recorder has to exist before the overlay that is given it.
        recorder = std::make_shared<AnnotationRecorder>(services.options());
        options.screen = [] { return QGuiApplication::primaryScreen(); };
        options.displayOf = [](QScreen*) { return DisplayId{77}; };
        overlay = std::make_unique<AnnotationOverlay>(recorder, options);
    }
    // The overlay goes first, since it was given the recorder and could still hand it work. The
    // recorder is then drained while the folder and the services it was built on still exist.
    void TearDown() override {
        overlay.reset();
        recorder->drain();
        setCompositorRunningForTesting(std::nullopt);
    }
    void run(const std::vector<Cmd>& commands) {
        for (const auto& c : commands) overlay->handle(c);
    }
};

// What a list of commands must leave behind. strokes counts finished strokes; one in progress
// shows up in currentPoints alone, so an open pen stroke gives strokes 0.
struct SequenceCase {
    std::string name;
    std::vector<Cmd> commands;
    bool window;
    std::size_t strokes;
    std::optional<std::size_t> currentPoints;  // none: no stroke in progress
    std::vector<std::string> objectIDs;
    bool hasContent;
};

// Each row replays its commands and compares what is left. The first begin or upsert opens the
// window, while move, end, undo and remove do not. Close takes the window away; clear empties the
// model under a window that stays.
TEST_F(OverlayFixture, CommandSequencesLeaveTheDrawingThePhoneMeant) {
    const std::vector<SequenceCase> cases = {
        {"move before any begin", {move(0.2, 0.2), end(), Cmd::Undo{}, Cmd::Remove{"a"}}, false, 0, std::nullopt, {}, false},
        {"pen stroke", {begin(AnnotationKind::pen, 0.1, 0.1), move(0.2, 0.2), move(0.3, 0.3), end()}, true, 1,
         std::nullopt, {}, true},
        {"highlighter in progress counts for nothing yet",
         {begin(AnnotationKind::highlighter, 0.1, 0.1, 0.03, AnnotationColor::yellow), move(0.5, 0.5)}, true, 0, 2, {},
         false},
        {"a new begin discards the stroke in progress",
         {begin(AnnotationKind::pen, 0.1, 0.1), move(0.2, 0.2), begin(AnnotationKind::pen, 0.5, 0.5), end()}, true, 1,
         std::nullopt, {}, true},
        {"move after end changes nothing", {begin(AnnotationKind::pen, 0.1, 0.1), end(), move(0.9, 0.9)}, true, 1,
         std::nullopt, {}, true},
        {"laser keeps the 14 newest points", [] {
             std::vector<Cmd> c{begin(AnnotationKind::laser, 0, 0)};
             // With the begin these are 21 points; keeping 14 leaves those of moves 7 to 20.
             for (int i = 1; i <= 20; ++i) c.push_back(move(i / 20.0, 0.5));
             return c;
         }(), true, 0, 14, {}, false},
        {"laser vanishes at its end", {begin(AnnotationKind::laser, 0, 0), move(0.5, 0.5), end()}, true, 0,
         std::nullopt, {}, false},
        {"spotlight keeps one point", {begin(AnnotationKind::spotlight, 0.1, 0.1), move(0.2, 0.2), move(0.3, 0.3)},
         true, 0, 1, {}, false},
        {"undo removes strokes, never shapes",
         {begin(AnnotationKind::pen, 0.1, 0.1), end(), begin(AnnotationKind::pen, 0.2, 0.2), end(),
          upsert(shape("r", AnnotationObject::Kind::rectangle, 0.1, 0.1, 0.2, 0.2)), Cmd::Undo{}, Cmd::Undo{},
          Cmd::Undo{}},
         true, 0, std::nullopt, {"r"}, true},
        {"upsert with a known id edits in place",
         {upsert(shape("a", AnnotationObject::Kind::rectangle, 0.1, 0.1, 0.1, 0.1)),
          upsert(shape("b", AnnotationObject::Kind::ellipse, 0.3, 0.3, 0.1, 0.1)),
          upsert(shape("a", AnnotationObject::Kind::arrow, 0.5, 0.5, 0.2, 0.0))},
         true, 0, std::nullopt, {"a", "b"}, true},
        {"remove of an unknown id changes nothing",
         {upsert(shape("a", AnnotationObject::Kind::rectangle, 0.1, 0.1, 0.1, 0.1)), Cmd::Remove{"zz"}}, true, 0,
         std::nullopt, {"a"}, true},
        {"remove drops the shape", {upsert(shape("a", AnnotationObject::Kind::ellipse, 0.1, 0.1, 0.1, 0.1)),
                                    Cmd::Remove{"a"}},
         true, 0, std::nullopt, {}, false},
        {"an empty text is no content", {upsert(shape("t", AnnotationObject::Kind::text, 0.1, 0.1, 0, 0, ""))}, true, 0,
         std::nullopt, {"t"}, false},
        {"a text is content", {upsert(shape("t", AnnotationObject::Kind::text, 0.1, 0.1, 0, 0, "Olá"))}, true, 0,
         std::nullopt, {"t"}, true},
        {"clear keeps the window and empties it",
         {begin(AnnotationKind::pen, 0.1, 0.1), end(), upsert(shape("a", AnnotationObject::Kind::rectangle, 0, 0, 1, 1)),
          begin(AnnotationKind::pen, 0.4, 0.4), Cmd::Clear{}},
         true, 0, std::nullopt, {}, false},
        {"close drops the window", {begin(AnnotationKind::pen, 0.1, 0.1), end(), Cmd::Close{}}, false, 0, std::nullopt,
         {}, false},
        {"after close a stroke starts an empty drawing",
         {begin(AnnotationKind::pen, 0.1, 0.1), end(), Cmd::Close{}, begin(AnnotationKind::pen, 0.2, 0.2), end()},
         true, 1, std::nullopt, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        overlay->handle(Cmd::Close{});
        run(c.commands);
        ASSERT_EQ(overlay->window() != nullptr, c.window);
        const AnnotationModel* model = overlay->model();
        // The model comes and goes with the window: no window means a null model, which the checks
        // below would dereference.
        if (!c.window) {
            EXPECT_EQ(model, nullptr);
            continue;
        }
        ASSERT_NE(model, nullptr);
        EXPECT_TRUE(overlay->window()->isVisible());
        EXPECT_EQ(model->strokes().size(), c.strokes);
        EXPECT_EQ(model->current() ? std::optional(model->current()->points.size()) : std::nullopt, c.currentPoints);
        std::vector<std::string> ids;
        for (const auto& o : model->objects()) ids.push_back(o.id);
        // The order counts, not just the set of ids: editing "a" after "b" was added must still
        // give a, b.
        EXPECT_EQ(ids, c.objectIDs);
        EXPECT_EQ(model->hasContent(), c.hasContent);
    }
}

TEST_F(OverlayFixture, PointsKeepTheirOrderAndEditsKeepThePlace) {
    run({begin(AnnotationKind::laser, 0, 0)});
    for (int i = 1; i <= 20; ++i) overlay->handle(move(i / 20.0, 0.5));
    const auto& laser = overlay->model()->current()->points;
    // The x values are 0 for the begin and i / 20 for moves 1 to 20. The 14 newest are moves 7 to
    // 20, so the oldest kept has x = 0.35. laser refers into the current stroke and must be read
    // before the next begin replaces that stroke.
    EXPECT_DOUBLE_EQ(laser.front().x, 7 / 20.0);
    EXPECT_DOUBLE_EQ(laser.back().x, 1.0);

    run({begin(AnnotationKind::spotlight, 0.1, 0.1), move(0.2, 0.3), move(0.4, 0.6)});
    EXPECT_EQ(overlay->model()->current()->points.front(), (AnnotationModel::Point{0.4, 0.6}));

    // end() finishes the spotlight first. The second "a" replaces the kind, colour and position of
    // the first but keeps its place ahead of "b" in the list, so front() finds it.
    run({end(), upsert(shape("a", AnnotationObject::Kind::rectangle, 0.1, 0.1, 0.1, 0.1)),
         upsert(shape("b", AnnotationObject::Kind::ellipse, 0.3, 0.3, 0.1, 0.1)),
         upsert(shape("a", AnnotationObject::Kind::arrow, 0.5, 0.6, 0.2, 0.0, "", AnnotationColor::green))});
    const auto& first = overlay->model()->objects().front();
    EXPECT_EQ(first.kind, AnnotationObject::Kind::arrow);
    EXPECT_EQ(first.color, AnnotationColor::green);
    EXPECT_DOUBLE_EQ(first.y, 0.6);
}

TEST_F(OverlayFixture, ValuesFromThePhoneAreBounded) {
    // Coordinates are clamped to the range -10 to 10 and the width to at most 1. The drawing area
    // itself is 0 to 1, so 3.5, -2.0 lies outside it yet is kept as sent.
    run({begin(AnnotationKind::pen, 1e300, -1e300, 5e10), move(3.5, -2.0)});
    const auto& stroke = *overlay->model()->current();
    EXPECT_EQ(stroke.points[0], (AnnotationModel::Point{10, -10}));
    EXPECT_EQ(stroke.points[1], (AnnotationModel::Point{3.5, -2.0}));
    EXPECT_DOUBLE_EQ(stroke.tool.width, 1.0);
    // 25,000 moves on top of the two points above run past the limit, and the stroke must stop
    // growing at maxStrokePoints. The y value alternates so that successive points differ.
    for (int i = 0; i < 25'000; ++i) overlay->handle(move(0.5, i % 2 ? 0.4 : 0.6));
    EXPECT_EQ(overlay->model()->current()->points.size(), AnnotationModel::maxStrokePoints);

    auto big = shape("t", AnnotationObject::Kind::text, 1e9, -1e9, 1e9, 1e9, "x");
    big.fontSize = 1e12;
    // The lower bound counts as well: a line width of -1e12 is kept as -1, not raised to 0, so the
    // painter has to cope with a negative width.
    big.lineWidth = -1e12;
    run({end(), upsert(big)});
    const auto& kept = overlay->model()->objects().front();
    EXPECT_EQ((std::vector<double>{kept.x, kept.y, kept.w, kept.h, kept.fontSize, kept.lineWidth}),
              (std::vector<double>{10, -10, 10, 10, 1, -1}));
    // Even the largest kept values paint without trouble.
    const QImage image = overlay->render(QSize(320, 200));
    EXPECT_FALSE(image.isNull());
}

// The snapshot counter moves when there is content to lose: finishing a stroke leaves it at 0, the
// clear takes it to 1, the close of the now empty drawing leaves it there, and the close after a
// new stroke takes it to 2.
TEST_F(OverlayFixture, ClearAndCloseSnapshotTheDrawingFirst) {
    run({begin(AnnotationKind::pen, 0.1, 0.1), move(0.2, 0.2), end()});
    EXPECT_EQ(services.snapshots, 0);
    overlay->handle(Cmd::Clear{});
    EXPECT_EQ(services.snapshots, 1);
    EXPECT_NE(overlay->window(), nullptr);
    // Cleared: nothing left to snapshot at close.
    overlay->handle(Cmd::Close{});
    EXPECT_EQ(services.snapshots, 1);
    run({begin(AnnotationKind::pen, 0.1, 0.1), end(), Cmd::Close{}});
    EXPECT_EQ(services.snapshots, 2);
    // The pages are counted after drain(), which lets the recorder finish the snapshots it was
    // handed.
    recorder->drain();
    EXPECT_EQ(recorder->pages().size(), 2u);
}

TEST_F(OverlayFixture, TheWindowCoversTheScreenAboveEverythingAndTakesNoInput) {
    run({begin(AnnotationKind::pen, 0.1, 0.1)});
    QQuickWindow* window = overlay->window();
    ASSERT_NE(window, nullptr);
    const QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_EQ(window->screen(), screen);
    EXPECT_EQ(window->geometry(), screen->geometry());
    const auto flags = window->flags();
    // Checked one by one so that a failure names the missing flag. WindowTransparentForInput lets
    // clicks pass to what lies below, and X11BypassWindowManagerHint keeps the window manager from
    // placing or framing the window.
    for (auto flag : {Qt::FramelessWindowHint, Qt::WindowDoesNotAcceptFocus, Qt::WindowStaysOnTopHint,
                      Qt::X11BypassWindowManagerHint, Qt::WindowTransparentForInput})
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_EQ(overlay->display(), DisplayId{77});
    EXPECT_FALSE(window->isActive());
}

// Pixels of the painted drawing on a 400 × 300 area, checked on a transparent image.
struct PixelCase {
    std::string name;
    std::vector<Cmd> commands;
    QPoint at;
    int red, green, blue, alpha;  // -1: not checked
    int tolerance;
};

TEST_F(OverlayFixture, PaintedPixels) {
    // At 400 × 300 a line at y 0.5 runs along y = 150 from x 40 to 360. The rectangle at 0.25,
    // 0.25 with size 0.5 spans (100, 75) to (300, 225), so (100, 150) is on its left edge and
    // (200, 150) inside it. An arrow with w 0.005 is 2 pixels long. The long arrow ends at x 360,
    // so 352 lies in its head.
    const std::vector<PixelCase> cases = {
        {"pen stroke in red", {begin(AnnotationKind::pen, 0.1, 0.5, 0.02), move(0.9, 0.5), end()}, {200, 150},
         255, 43, 51, 255, 2},
        {"beside the pen stroke nothing", {begin(AnnotationKind::pen, 0.1, 0.5, 0.02), move(0.9, 0.5), end()},
         {200, 130}, -1, -1, -1, 0, 0},
        // A width of 0 is drawn 2 pixels wide: the line at y = 150 fills the rows 149 and 150 and
        // no more.
        {"a width of 0 fills the row above the line", {begin(AnnotationKind::pen, 0.1, 0.5, 0.0), move(0.9, 0.5), end()},
         {200, 149}, 255, 43, 51, 255, 2},
        {"a width of 0 fills the row below the line", {begin(AnnotationKind::pen, 0.1, 0.5, 0.0), move(0.9, 0.5), end()},
         {200, 150}, 255, 43, 51, 255, 2},
        {"a width of 0 leaves the next row up clear", {begin(AnnotationKind::pen, 0.1, 0.5, 0.0), move(0.9, 0.5), end()},
         {200, 148}, -1, -1, -1, 0, 2},
        {"a width of 0 leaves the next row down clear", {begin(AnnotationKind::pen, 0.1, 0.5, 0.0), move(0.9, 0.5), end()},
         {200, 151}, -1, -1, -1, 0, 2},
        {"a single point is a dot of the width", {begin(AnnotationKind::pen, 0.5, 0.5, 0.1), end()}, {200, 140}, 255,
         43, 51, 255, 2},
        {"highlighter is translucent", {begin(AnnotationKind::highlighter, 0.1, 0.5, 0.05, AnnotationColor::yellow),
                                        move(0.9, 0.5), end()},
         {200, 150}, -1, -1, -1, 89, 3},
        {"spotlight leaves its centre clear", {begin(AnnotationKind::spotlight, 0.5, 0.5, 0.2)}, {200, 150}, -1, -1, -1,
         0, 0},
        {"spotlight dims the corners", {begin(AnnotationKind::spotlight, 0.5, 0.5, 0.2)}, {5, 5}, 0, 0, 0, 179, 2},
        {"filled rectangle inside", {upsert(shape("r", AnnotationObject::Kind::rectangle, 0.25, 0.25, 0.5, 0.5, "",
                                                  AnnotationColor::blue, true))},
         {200, 150}, -1, -1, -1, 71, 3},
        {"rectangle outline", {upsert(shape("r", AnnotationObject::Kind::rectangle, 0.25, 0.25, 0.5, 0.5))}, {100, 150},
         51, 128, 255, 255, 3},
        {"arrow of 2 pixels draws nothing", {upsert(shape("a", AnnotationObject::Kind::arrow, 0.5, 0.5, 0.005, 0.0))},
         {200, 150}, -1, -1, -1, 0, 0},
        {"arrow head at its end", {upsert(shape("a", AnnotationObject::Kind::arrow, 0.1, 0.5, 0.8, 0.0, "",
                                                AnnotationColor::green))},
         {352, 150}, 51, 217, 89, 255, 3},
        {"laser head", {begin(AnnotationKind::laser, 0.5, 0.5)}, {200, 150}, 255, 43, 51, 255, 2},
        {"laser gone after its end", {begin(AnnotationKind::laser, 0.5, 0.5), end()}, {200, 150}, -1, -1, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        overlay->handle(Cmd::Close{});
        run(c.commands);
        // Painted off screen at a fixed size, so the pixel positions in the table hold whatever
        // the size of the screen.
        const QImage image = overlay->render(QSize(400, 300));
        const QColor pixel = image.pixelColor(c.at);
        if (c.alpha >= 0) {
            EXPECT_NEAR(pixel.alpha(), c.alpha, c.tolerance);
        }
        if (c.red >= 0) {
            EXPECT_NEAR(pixel.red(), c.red, c.tolerance);
            EXPECT_NEAR(pixel.green(), c.green, c.tolerance);
            EXPECT_NEAR(pixel.blue(), c.blue, c.tolerance);
        }
    }
}

TEST_F(OverlayFixture, TheWindowShowsTheDrawing) {
    run({begin(AnnotationKind::pen, 0.1, 0.5, 0.02, AnnotationColor::green), move(0.9, 0.5), end(),
         upsert(shape("r", AnnotationObject::Kind::rectangle, 0.6, 0.1, 0.2, 0.2, "", AnnotationColor::blue, true))});
    QQuickItem* canvas = overlay->canvasItem();
    ASSERT_NE(canvas, nullptr);
    const auto grabbed = annotationtest::grabItem(canvas);
    ASSERT_TRUE(grabbed);
    const QImage image = grabbed->convertToFormat(QImage::Format_ARGB32);
    const QSize size = overlay->window()->size();
    ASSERT_EQ(image.size(), size);
    // Three places tell the parts apart: the pen line at half the height, a clear spot above it at
    // 0.5, 0.25, left of the rectangle, and the rectangle's middle at 0.7, 0.2. The fill must have
    // the same alpha of 71 as in the off-screen painting.
    const QColor line = image.pixelColor(size.width() / 2, size.height() / 2);
    EXPECT_NEAR(line.green(), 217, 3);
    EXPECT_EQ(line.alpha(), 255);
    EXPECT_EQ(image.pixelColor(size.width() / 2, size.height() / 4).alpha(), 0);
    const QColor fill = image.pixelColor(static_cast<int>(size.width() * 0.7), static_cast<int>(size.height() * 0.2));
    EXPECT_NEAR(fill.alpha(), 71, 3);
}

// Runs events until the window has shown the frame that follows the repaint of every change
// made so far. A frame asked for earlier can come before that repaint, and shows none of them.
bool nextFrame(AnnotationOverlay& overlay) {
    QQuickWindow* window = overlay.window();
    bool swapped = false;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (!overlay.changesWaiting()) swapped = true;
    });
    const bool shown = testing::spinUntil([&] { return swapped; });
    // The lambda refers to locals of this function, so it must be disconnected before the return,
    // also when the wait gave up.
    QObject::disconnect(connection);
    return shown;
}

// The same pixels, however the two regions are cut into rectangles.
bool sameArea(const QRegion& a, const QRegion& b) { return (a ^ b).isEmpty(); }

TEST_F(OverlayFixture, WithoutACompositorTheWindowKeepsOnlyWhatItPaints) {
    setCompositorRunningForTesting(false);
    run({upsert(shape("r", AnnotationObject::Kind::rectangle, 0.25, 0.25, 0.5, 0.5, "", AnnotationColor::blue, true))});
    // The window is reshaped once per frame, for every command since the last one.
    ASSERT_TRUE(nextFrame(*overlay));
    const QSize size = overlay->window()->size();
    const QRegion mask = overlay->window()->mask();
    EXPECT_TRUE(mask.contains(QPoint(size.width() / 2, size.height() / 2)));
    EXPECT_FALSE(mask.contains(QPoint(5, 5)));
    // The shape is the painted pixels, as the full drawing paints them, also when a stroke
    // came piece by piece: each move repaints and reshapes only around its newest curve.
    EXPECT_TRUE(sameArea(mask, paintedRegion(overlay->render(size))));
    run({begin(AnnotationKind::pen, 0.1, 0.1, 0.02)});
    // x moves right by 0.025 a step while y swings between 0.1 and 0.4, so the stroke dips into
    // the rectangle and out again: at i = 16 it is near (0.5, 0.4). Where the two overlap,
    // reshaping around the newest curve must not lose the rectangle's pixels.
    for (int i = 1; i <= 30; ++i) {
        overlay->handle(move(0.1 + 0.025 * i, 0.1 + 0.3 * std::sin(0.3 * i) * std::sin(0.3 * i)));
        // A frame after each seventh move lets several moves gather before one repaint; moves 29
        // and 30 are left for the frame after the loop.
        if (i % 7 == 0) {
            ASSERT_TRUE(nextFrame(*overlay));
        }
    }
    ASSERT_TRUE(nextFrame(*overlay));
    EXPECT_TRUE(sameArea(overlay->window()->mask(), paintedRegion(overlay->render(size))));
    overlay->handle(Cmd::Undo{});  // nothing finished yet: the stroke stays
    overlay->handle(end());
    // Now the stroke is finished and the undo removes it, so the mask has to shrink back to the
    // rectangle's pixels.
    overlay->handle(Cmd::Undo{});
    ASSERT_TRUE(nextFrame(*overlay));
    EXPECT_TRUE(sameArea(overlay->window()->mask(), paintedRegion(overlay->render(size))));
    overlay->handle(Cmd::Clear{});
    ASSERT_TRUE(nextFrame(*overlay));
    // Clear keeps the window, so its mask can still be read; the centre, covered by the rectangle
    // before, must no longer be in it.
    EXPECT_FALSE(overlay->window()->mask().contains(QPoint(size.width() / 2, size.height() / 2)));
}

// Gives the window a new size and runs its queued events until the drawing has taken that size,
// but no timer: the frame that repaints the waiting changes stays due.
bool resizeBeforeTheFrame(AnnotationOverlay& overlay, QSize size) {
    overlay.window()->resize(size);
    // Measures real time, not a manual clock: the wait gives up after 20 seconds if the canvas has
    // not taken the size.
    QElapsedTimer timer;
    timer.start();
    while (overlay.canvasItem()->size() != QSizeF(size)) {
        if (timer.elapsed() > 20000) return false;
        // The repaint of waiting changes is run by a timer, so leaving timers out lets the resize
        // through and still holds the repaint back.
        QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
    }
    return true;
}

// Where the window's drawing differs from the whole drawing painted anew at the window's size by
// more than rounding; empty when the window shows the same.
std::string differenceFromAFullRepaint(const AnnotationOverlay& overlay) {
    const auto grabbed = annotationtest::grabItem(overlay.canvasItem());
    if (!grabbed) return "no picture of the window";
    // The rows are compared below as raw QRgb values, so the grabbed picture is brought to
    // premultiplied ARGB, the form in which the comparison takes render() to return its image.
    const QImage shown = grabbed->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage full = overlay.render(overlay.window()->size());
    std::ostringstream out;
    // The loop below reads both pictures by the size of the full one, so unequal sizes must end
    // here.
    if (shown.size() != full.size()) {
        out << "the window shows " << shown.width() << "x" << shown.height() << ", the drawing is " << full.width()
            << "x" << full.height();
        return out.str();
    }
    // Up to 2 steps in each channel pass as rounding, alpha included: 217 against 219 is near, 217
    // against 220 is not.
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
               std::abs(qBlue(a) - qBlue(b)) <= 2 && std::abs(qAlpha(a) - qAlpha(b)) <= 2;
    };
    long count = 0;
    for (int y = 0; y < full.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(full.constScanLine(y));
        for (int x = 0; x < full.width(); ++x) {
            if (near(a[x], b[x])) continue;
            // Just the first differing pixel is written out and the others are counted, so the
            // failure message stays short.
            if (count++ == 0)
                out << "first at (" << x << ", " << y << "): shown " << std::hex << a[x] << ", repainted " << b[x]
                    << std::dec;
        }
    }
    if (count == 0) return "";
    out << "; " << count << " pixels differ";
    return out.str();
}

// The window changes size (a monitor's mode changed, a projector came) while a pen stroke waits
// for its frame, once or more before that frame: the frame shows the whole drawing at the new
// size, the stroke included, and uses nothing measured at the old size.
struct ResizeCase {
    std::string name;
    std::vector<Cmd> stroke;  // what waits for the frame
    std::vector<QSize> sizes;  // one after another before the frame
};

TEST_F(OverlayFixture, AResizeBeforeTheFrameShowsTheWholeDrawingAtTheNewSize) {
    const QSize first(800, 600);  // squares of 256 pixels: 4 columns, 3 rows
    // Counting squares row by row from 0 shows the clashes. Narrower: the stroke starts at pixel
    // (776, 60), column 3 of row 0, number 3; with 2 columns, number 3 is row 1, column 1.
    // Smaller, then wider: it starts at (560, 540), column 2 of row 2; with 9 columns that gives 2
    // * 9 + 2 = 20, while 9 × 2 squares end at 17.
    const std::vector<ResizeCase> cases = {
        // Right of the new edge in the top row: in the grid of 2 columns that is where the square
        // of the second row, second column lies.
        {"narrower", {begin(AnnotationKind::pen, 0.97, 0.1), move(0.98, 0.3), end()}, {{500, 600}}},
        // In the bottom row, which the final grid of 2 rows does not have: counted in the final
        // grid's 9 columns it lies beyond the last square.
        {"smaller, then wider and lower",
         {begin(AnnotationKind::pen, 0.7, 0.9), move(0.9, 0.92), end()},
         {{300, 300}, {2100, 300}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new overlay each time, so that no case starts on the grid another case left behind.
        overlay = std::make_unique<AnnotationOverlay>(recorder, options);
        // A shape over the middle of every size, shown before the stroke comes.
        run({upsert(shape("r", AnnotationObject::Kind::rectangle, 0.3, 0.3, 0.65, 0.6, "", AnnotationColor::blue, true))});
        ASSERT_NE(overlay->window(), nullptr);
        ASSERT_TRUE(testing::spinUntil([&] { return !overlay->changesWaiting(); }));
        overlay->window()->resize(first);
        ASSERT_TRUE(testing::spinUntil([&] { return overlay->canvasItem()->size() == QSizeF(first); }));
        ASSERT_TRUE(testing::spinUntil([&] { return !overlay->changesWaiting(); }));
        // The baseline: window and full repaint agree at 800 × 600 before the stroke comes, so a
        // difference found later stems from the stroke or the resizing.
        ASSERT_EQ(differenceFromAFullRepaint(*overlay), "");

        run(c.stroke);
        // With no changes waiting, the resize would meet nothing pending and the case would prove
        // nothing.
        ASSERT_TRUE(overlay->changesWaiting());
        for (const QSize size : c.sizes) ASSERT_TRUE(resizeBeforeTheFrame(*overlay, size)) << size.width();
        ASSERT_TRUE(overlay->changesWaiting());  // the frame is still to come
        ASSERT_TRUE(testing::spinUntil([&] { return !overlay->changesWaiting(); }));
        EXPECT_EQ(differenceFromAFullRepaint(*overlay), "");
    }
}

}  // namespace
}  // namespace brindlecue
