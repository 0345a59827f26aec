// The magnifier: where the snapshot lies for a point and a zoom, and what the window shows of a
// known picture.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QScreen>

#include <string>
#include <vector>

#include "BrindleCue/Screen/Magnifier.hpp"
#include "BrindleCue/Screen/OverlayWindow.hpp"

namespace brindlecue {
namespace {

// Checks the magnifier first as plain geometry, then as a window. layerFrame() turns a point and a
// zoom into the rectangle where the enlarged snapshot lies. The fixture replaces the screen grab
// with a four-colour picture and counts the grabs, so the tests can tell when update() opens,
// keeps or closes the window, and can read from the rendered colours which part is shown.
TEST(MagnifierRules, LayerFrame) {
    struct Case {
        std::string name;
        QSizeF size;
        double x, y, scale;
        QRectF expected;
    };
    // The offset is half the screen minus the point's place in the enlarged picture, held so that
    // the picture still covers the screen. A quarter in at zoom 2 on 1000 pixels gives 500 - 0.25
    // * 2000 = 0. The right edge on 1440 gives 720 - 2880 = -2160, held at 1440 - 2880 = -1440.
    const std::vector<Case> cases = {
        {"top left at 2", {1440, 900}, 0, 0, 2, {0, 0, 2880, 1800}},
        {"bottom right at 2", {1440, 900}, 1, 1, 2, {-1440, -900, 2880, 1800}},
        {"the centre stays in the middle", {1440, 900}, 0.5, 0.5, 4, {-2160, -1350, 5760, 3600}},
        {"a quarter in lands in the middle", {1000, 500}, 0.25, 0.75, 2, {0, -500, 2000, 1000}},
        {"outside the screen is clamped", {1000, 500}, -3, 7, 3, {0, -1000, 3000, 1500}},
    };
    for (const auto& c : cases) EXPECT_EQ(Magnifier::layerFrame(c.size, c.x, c.y, c.scale), c.expected) << c.name;
}

// Four flat quadrants: red top left, green top right, blue bottom left, white bottom right.
QImage quadrants(QSize size) {
    // A new QImage has undefined pixels, so the four rectangles must cover it fully. The right and
    // lower ones take the remainder, which fills odd sizes too: a width of 5 splits into 2 and 3.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    p.fillRect(0, 0, w, h, Qt::red);
    p.fillRect(w, 0, size.width() - w, h, Qt::green);
    p.fillRect(0, h, w, size.height() - h, Qt::blue);
    p.fillRect(w, h, size.width() - w, size.height() - h, Qt::white);
    return image;
}

struct MagnifierFixture : ::testing::Test {
    int snapshots = 0;
    bool snapshotWorks = true;
    std::unique_ptr<Magnifier> magnifier;
    QScreen* screen = QGuiApplication::primaryScreen();

    void SetUp() override {
        setCompositorRunningForTesting(true);
        Magnifier::Options o;
        o.screen = [this] { return screen; };
        // The lambda reads the fixture's members at call time, so a test can switch snapshotWorks
        // after SetUp. Counting comes before the failure return, so failed attempts count as well.
        o.snapshot = [this](QScreen* s) -> std::optional<QImage> {
            ++snapshots;
            if (!snapshotWorks) return std::nullopt;
            return quadrants(s->geometry().size());
        };
        o.fadeInSeconds = o.fadeOutSeconds = o.zoomSeconds = 0;
        magnifier = std::make_unique<Magnifier>(o);
    }
    void TearDown() override { setCompositorRunningForTesting(std::nullopt); }
};

TEST_F(MagnifierFixture, OpensAboveTheThresholdAndClosesAtIt) {
    magnifier->update(0.5, 0.5, 1.01);
    EXPECT_EQ(magnifier->window(), nullptr);
    // Below the threshold not even a picture is taken.
    EXPECT_EQ(snapshots, 0);
    magnifier->update(0.5, 0.5, 1.02);
    ASSERT_NE(magnifier->window(), nullptr);
    EXPECT_EQ(magnifier->window()->geometry(), screen->geometry());
    EXPECT_TRUE(magnifier->window()->flags().testFlag(Qt::WindowTransparentForInput));
    magnifier->update(0.5, 0.5, 20);
    // A zoom of 20 is held at 8. With zoomSeconds at 0 the frame has its final size at once.
    EXPECT_DOUBLE_EQ(magnifier->imageFrame().width(), 8.0 * screen->geometry().width());
    EXPECT_EQ(snapshots, 1);  // one still picture while open
    magnifier->update(0.5, 0.5, 1.0);
    EXPECT_EQ(magnifier->window(), nullptr);
    magnifier->hide();  // twice: nothing
    magnifier->update(0.5, 0.5, 2);
    EXPECT_EQ(snapshots, 2);  // reopening takes a new picture
}

TEST_F(MagnifierFixture, AFailedSnapshotShowsNothingAndIsTriedAgain) {
    snapshotWorks = false;
    magnifier->update(0.3, 0.3, 2);
    EXPECT_EQ(magnifier->window(), nullptr);
    magnifier->update(0.3, 0.3, 2);
    // A failure is not remembered: the second update() asks for a picture again.
    EXPECT_EQ(snapshots, 2);
}

TEST_F(MagnifierFixture, TheChosenQuarterFillsTheScreen) {
    struct Case {
        double x, y;
        QColor expected;
    };
    // At zoom 2 the points 0.25 and 0.75 bring one quadrant exactly over the screen. The corners 0
    // and 1 are held at the picture's edge and give the same frames, hence the same colours.
    for (const auto& c : std::vector<Case>{{0.25, 0.25, Qt::red}, {0.75, 0.25, Qt::green}, {0.25, 0.75, Qt::blue},
                                           {0.75, 0.75, Qt::white}, {0, 0, Qt::red}, {1, 1, Qt::white}}) {
        magnifier->update(c.x, c.y, 2);
        const QImage image = magnifier->render();
        const QSize size = image.size();
        // The outer points lie 20 pixels in, clear of the border but near enough to the corners to
        // catch a neighbouring quadrant showing through.
        for (QPoint at : {QPoint(20, 20), QPoint(size.width() / 2, size.height() / 2),
                          QPoint(size.width() - 20, size.height() - 20)})
            EXPECT_EQ(image.pixelColor(at), c.expected) << c.x << "," << c.y << " at " << at.x() << "," << at.y();
        // The violet border along the edge.
        const QColor border = image.pixelColor(2, size.height() / 2);
        // A red picture without the border would fail the first check, a green or white one the
        // second.
        EXPECT_GT(border.blue(), 150);
        EXPECT_LT(border.green(), 150);
    }
}

}  // namespace
}  // namespace brindlecue
