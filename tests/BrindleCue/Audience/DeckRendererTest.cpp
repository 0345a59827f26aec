/*
 * Loads small PDFs into a DeckRenderer and checks the JPEG pages it hands back: their size and
 * colours, the empty answer for whatever lies outside the deck, and the reuse of a page until the
 * next load. Tests write their PDFs into a directory that the fixture empties before and after,
 * load one, then ask for pages through the fixture's blocking helper. What a page request yields
 * depends on the latest load, so the order of loads and requests matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "BrindleCue/Audience/DeckRenderer.hpp"
#include "Support/PdfFixtures.hpp"
#include "Support/TestPath.hpp"

using namespace brindlecue;
namespace fs = std::filesystem;

namespace {

class DeckRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = brindlecue::testing::testPath("renderer");
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    /// One page through the renderer's thread, waited for.
    std::optional<std::string> render(DeckRenderer& renderer, int index, int width) {
        // Captured by reference, which holds because get() keeps this frame alive until the
        // callback has set the value. The callback has to run even when there is no page, or this
        // waits for ever.
        std::promise<std::optional<std::string>> done;
        auto result = done.get_future();
        renderer.render(index, width, [&done](std::optional<std::string> jpeg) { done.set_value(std::move(jpeg)); });
        return result.get();
    }

    static QImage decode(const std::string& jpeg) {
        return QImage::fromData(reinterpret_cast<const uchar*>(jpeg.data()), static_cast<int>(jpeg.size()), "JPEG");
    }

    fs::path root_;
};

}  // namespace

TEST_F(DeckRendererTest, PagesAsShownOnWhite) {
    const fs::path pdf = root_ / "deck.pdf";
    const fs::path rotated = root_ / "rotated.pdf";
    brindlecue::testing::writeFixturePDF(pdf);
    brindlecue::testing::writeRotatedPDF(rotated);
    DeckRenderer renderer;
    struct Case {
        const char* what;
        fs::path deck;
        int index;
        QSize size;
    };
    // The width is fixed and the height follows the page as shown. The turned page comes out twice
    // as high as wide; with its rotation ignored it would be 1280 by 640.
    const std::vector<Case> cases{
        {"portrait A4", pdf, 0, {1280, 1811}},
        {"landscape A4", pdf, 2, {1280, 905}},
        {"a landscape page turned by a quarter", rotated, 0, {1280, 2560}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(renderer.load(c.deck), c.index);
        auto jpeg = render(renderer, c.index, 1280);
        ASSERT_TRUE(jpeg);
        ASSERT_TRUE(jpeg->starts_with("\xFF\xD8"));
        EXPECT_EQ(decode(*jpeg).size(), c.size);
    }
    // The loop left the rotated deck loaded.
    ASSERT_EQ(renderer.load(pdf), 3);
    // The red page stays red; the empty area of the second page is white, not the black that a
    // transparent background would turn into.
    QImage red = decode(*render(renderer, 0, 640));
    // Bounds instead of exact colours, since JPEG is lossy.
    EXPECT_GT(red.pixelColor(320, 450).red(), 200);
    EXPECT_LT(red.pixelColor(320, 450).green(), 60);
    QImage second = decode(*render(renderer, 1, 640));
    EXPECT_GT(second.pixelColor(500, 800).lightness(), 240);
    // A dark spot proves that the page was drawn, not just filled with white.
    EXPECT_LT(second.pixelColor(20, 20).lightness(), 40);
}

TEST_F(DeckRendererTest, NothingOutsideTheDeck) {
    DeckRenderer renderer;
    EXPECT_EQ(render(renderer, 0, 640), std::nullopt);  // nothing loaded
    EXPECT_EQ(renderer.load(root_ / "missing.pdf"), 0);
    EXPECT_EQ(renderer.url(), std::nullopt);

    const fs::path pdf = root_ / "deck.pdf";
    brindlecue::testing::writeFixturePDF(pdf);
    ASSERT_EQ(renderer.load(pdf), 3);
    EXPECT_EQ(renderer.url(), pdf);
    // Before the first page, one past the last of three, then a zero and a negative width on a
    // valid page.
    for (auto [index, width] : {std::pair{-1, 640}, {3, 640}, {0, 0}, {0, -5}}) {
        SCOPED_TRACE(std::to_string(index) + " at " + std::to_string(width));
        EXPECT_EQ(render(renderer, index, width), std::nullopt);
    }
}

TEST_F(DeckRendererTest, APageIsRenderedOnceUntilTheNextLoad) {
    const fs::path pdf = root_ / "deck.pdf";
    brindlecue::testing::writeFixturePDF(pdf);
    DeckRenderer renderer;
    ASSERT_EQ(renderer.load(pdf), 3);
    auto first = render(renderer, 1, 800);
    ASSERT_TRUE(first);
    // Cached by index: another width gives the same picture until the deck is loaded again.
    EXPECT_EQ(render(renderer, 1, 400), first);
    // Same path, other content: the cached page has to go because of the load, not because the
    // path changed.
    brindlecue::testing::writeBlankPDF(pdf, 2);
    ASSERT_EQ(renderer.load(pdf), 2);
    auto reloaded = render(renderer, 1, 400);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(decode(*reloaded).width(), 400);
}
