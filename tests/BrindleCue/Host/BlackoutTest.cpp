/*
 * Checks that switching a blackout on puts one black, click-through window on each screen and
 * hides the pointer, and that switching it off undoes both. The pointer is a counting fake, so a
 * repeated hide or show can be told from a single one. Windows and screens come from Qt, so the
 * tests need a running QGuiApplication with at least one screen.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <memory>

#include "BrindleCue/Host/Blackout.hpp"
#include "BrindleCue/Host/FakeComponents.hpp"

using namespace brindlecue;

namespace {

// Counts calls apart from the flag: two hides in a row leave `hidden` as one does, and `hides`
// alone shows the difference.
struct CountingPointer final : PointerVisibility {
    void hide() override {
        ++hides;
        hidden = true;
    }
    void show() override {
        ++shows;
        hidden = false;
    }
    int hides = 0;
    int shows = 0;
    bool hidden = false;
};

TEST(Blackout, CoversEveryScreenAndHidesThePointerWhileOn) {
    auto pointer = std::make_shared<CountingPointer>();
    Blackout blackout(pointer);
    const auto screens = QGuiApplication::screens();
    ASSERT_FALSE(screens.isEmpty());

    blackout.setEnabled(true);
    // Asserted, not expected: the loop indexes `screens` by window, so a longer window list would
    // read past its end.
    ASSERT_EQ(blackout.windows().size(), static_cast<std::size_t>(screens.size()));
    for (std::size_t i = 0; i < blackout.windows().size(); ++i) {
        const auto& window = *blackout.windows()[i];
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.screen(), screens[static_cast<int>(i)]);
        EXPECT_EQ(window.geometry(), screens[static_cast<int>(i)]->geometry());
        EXPECT_EQ(window.color(), QColor(Qt::black));
        EXPECT_TRUE(window.flags().testFlag(Qt::WindowTransparentForInput));
        EXPECT_TRUE(window.flags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(window.flags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(window.flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    }
    EXPECT_TRUE(pointer->hidden);

    // On again: rebuilt, the pointer stays hidden without a second hide.
    blackout.setEnabled(true);
    EXPECT_EQ(blackout.windows().size(), static_cast<std::size_t>(screens.size()));
    EXPECT_EQ(pointer->hides, 1);

    blackout.setEnabled(false);
    EXPECT_TRUE(blackout.windows().empty());
    EXPECT_FALSE(pointer->hidden);
    EXPECT_EQ(pointer->shows, 1);

    // Off while off changes nothing.
    blackout.setEnabled(false);
    EXPECT_EQ(pointer->shows, 1);
    EXPECT_EQ(pointer->hides, 1);
}

TEST(Blackout, AnOffscreenGrabOfACoverIsBlack) {
    Blackout blackout(std::make_shared<CountingPointer>());
    blackout.setEnabled(true);
    ASSERT_FALSE(blackout.windows().empty());
    // Renders the scene into an image, so this checks painted pixels where the test above reads
    // window properties.
    QImage picture = blackout.windows()[0]->grabWindow();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(Qt::black));
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(Qt::black));
}

}  // namespace
