// The pure rules of the screen streams: display choice and fractions, stream sizes and rates,
// the JPEG stream's waits and signatures, the Annex-B layout, the shrinking JPEG under the cap.
#include <gtest/gtest.h>

#include "BrindleCue/Screen/AnnexB.hpp"
#include "BrindleCue/Screen/Displays.hpp"
#include "BrindleCue/Screen/PictureCap.hpp"
#include "BrindleCue/Screen/ScreenStreamer.hpp"
#include "BrindleCue/Screen/ShrinkingJpeg.hpp"
#include "BrindleCue/Screen/StreamConfiguration.hpp"

using namespace brindlecue;
using namespace std::chrono_literals;

namespace {

// Checks calculations that need no screen, thread or connection, mostly as tables of inputs with
// the exact result expected. The cases sit on the limits where a result switches: monitor edges,
// smallest and largest sizes and rates, pointer cells and the picture cap. For the shrinking
// encoder a lambda stands in for the JPEG encoder, recording each attempt and returning bytes of a
// chosen size, so the table decides when an attempt fits.
TEST(DisplayChoice, PointerEdgesOutsidePrimaryFirstNone) {
    const std::vector<Monitor> twoSideBySide = {{11, {0, 0, 1920, 1080}, false, "A"},
                                                {22, {1920, 0, 1280, 1024}, true, "B"}};
    const std::vector<Monitor> stacked = {{11, {0, 0, 1920, 1080}, false, "A"}, {33, {0, 1080, 1920, 1080}, false, "C"}};
    struct Case {
        const char* name;
        const std::vector<Monitor>* monitors;
        std::optional<PointerPosition> pointer;
        DisplayId expected;
    };
    const std::vector<Monitor> none;
    // A monitor covers its left and top edge but not the column or row after its last one: with a
    // width of 1920, x = 1919 belongs to monitor 11 and x = 1920 to monitor 22. The stacked pair
    // has no primary, which forces the fallback to the first entry, and 0 stands for no display.
    const Case cases[] = {
        {"inside the first", &twoSideBySide, PointerPosition{100, 100}, 11},
        {"left edge belongs", &twoSideBySide, PointerPosition{0, 0}, 11},
        {"shared vertical edge goes right", &twoSideBySide, PointerPosition{1920, 10}, 22},
        {"last column of the left one", &twoSideBySide, PointerPosition{1919, 10}, 11},
        {"shared horizontal edge goes down", &stacked, PointerPosition{10, 1080}, 33},
        {"outside: the primary", &twoSideBySide, PointerPosition{5000, 5000}, 22},
        {"outside, no primary: the first", &stacked, PointerPosition{-1, 5}, 11},
        {"unknown pointer: the primary", &twoSideBySide, std::nullopt, 22},
        {"no monitors: none", &none, PointerPosition{1, 1}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(displayUnderPointer(*c.monitors, c.pointer), c.expected) << c.name;
}

TEST(DisplayChoice, CursorFractionsClampAndNeedASize) {
    const PixelRect right{1920, 0, 1280, 1024};
    // Fractions count from the monitor's own corner: (2560 - 1920) / 1280 = 0.5 and 256 / 1024 =
    // 0.25.
    EXPECT_EQ(cursorFraction(right, PointerPosition{1920 + 640, 256}), (CursorFraction{0.5, 0.25}));
    // This pointer is left of the monitor and below it, so x clamps to 0 and 2000 / 1024 clamps to
    // 1.
    EXPECT_EQ(cursorFraction(right, PointerPosition{0, 2000}), (CursorFraction{0.0, 1.0}));
    // A side of zero gives no fraction, since there is nothing to divide by.
    EXPECT_FALSE(cursorFraction({0, 0, 0, 1080}, PointerPosition{0, 0}));
    EXPECT_FALSE(cursorFraction({0, 0, 1920, 0}, PointerPosition{0, 0}));
    EXPECT_FALSE(cursorFraction(right, std::nullopt));
}

TEST(StreamConfiguration, SizesAndRates) {
    struct Case {
        std::int64_t maxWidth;
        int displayWidth;
        int displayHeight;
        double fps;
        StreamConfiguration expected;
    };
    // The expected values are width, height, the rate held between 5 and 60, and that rate's whole
    // part, which is why 29.97 is followed by 29. Sides are rounded down to even numbers, so 1511
    // x 983 becomes 1510 x 982.
    const Case cases[] = {
        {1280, 1512, 982, 30, {1280, 830, 30, 30}},   // 831.3 truncated, then even
        {200, 1920, 1080, 30, {320, 180, 30, 30}},    // the width limit is at least 320
        {5000, 1511, 983, 30, {1510, 982, 30, 30}},   // never enlarged; even sides
        {1280, 1920, 1080, 3, {1280, 720, 5, 5}},     // 5 at least
        {1280, 1920, 1080, 120, {1280, 720, 60, 60}}, // 60 at most
        {1280, 1920, 1080, 29.97, {1280, 720, 29.97, 29}},
        {1280, 3, 3, 30, {2, 2, 30, 30}},             // 2 when smaller than 4
    };
    for (const auto& c : cases)
        EXPECT_EQ(streamConfiguration(c.maxWidth, c.displayWidth, c.displayHeight, c.fps), c.expected)
            << c.maxWidth << " " << c.displayWidth << "x" << c.displayHeight << " @" << c.fps;
    // The result here equals 0.07 bits per pixel and frame: 1280 * 800 * 30 * 0.07 = 2,150,400. By
    // the same measure 640 x 400 at 5 would give 89,600 and is raised to 600,000, while 1920 x
    // 1080 at 60 would give 8,709,120 and is cut to 8,000,000.
    EXPECT_EQ(videoBitRate(1280, 800, 30), 2'150'400);
    EXPECT_EQ(videoBitRate(640, 400, 5), 600'000);
    EXPECT_EQ(videoBitRate(1920, 1080, 60), 8'000'000);
    EXPECT_EQ(videoBitRate(640, 400, 2), 600'000);  // the rate counts as 5
}

TEST(ScreenStreamerRules, PollWaitsByRateAndBoost) {
    struct Case {
        double fps;
        std::chrono::nanoseconds wait;
        std::chrono::nanoseconds boosted;
    };
    // The wait is one second divided by the rate, kept between 125 ms and 2 s: 4 gives 250 ms, and
    // 30 would give 33 ms but stays at 125. Zero and negative rates take the longest wait.
    // Boosting shortens a wait to 150 ms but does not lengthen one that is already shorter.
    const Case cases[] = {
        {-3, 2s, 150ms}, {0, 2s, 150ms}, {0.5, 2s, 150ms}, {1, 1s, 150ms},
        {2, 500ms, 150ms}, {4, 250ms, 150ms}, {8, 125ms, 125ms}, {30, 125ms, 125ms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScreenStreamer::pollWait(c.fps, false), c.wait) << c.fps;
        EXPECT_EQ(ScreenStreamer::pollWait(c.fps, true), c.boosted) << c.fps;
    }
}

TEST(ScreenStreamerRules, SignatureChangesWithThePointersCellOnly) {
    const tetherkit::Bytes jpeg = tetherkit::toBytes("jpeg bytes");
    const auto base = ScreenStreamer::frameSignature(jpeg, CursorFraction{0.5, 0.5});
    EXPECT_EQ(ScreenStreamer::frameSignature(jpeg, CursorFraction{0.5012, 0.5012}), base);  // same 1/400 cell
    // 0.5 * 400 is 200 and 0.503 * 400 is 201.2, so the pointer has entered the next cell; 0.5012
    // gives 200.48 and stays in the old one.
    EXPECT_NE(ScreenStreamer::frameSignature(jpeg, CursorFraction{0.503, 0.5}), base);
    EXPECT_NE(ScreenStreamer::frameSignature(jpeg, CursorFraction{0.5, 0.503}), base);
    EXPECT_NE(ScreenStreamer::frameSignature(tetherkit::toBytes("jpeg bytez"), CursorFraction{0.5, 0.5}), base);
    EXPECT_NE(ScreenStreamer::frameSignature(jpeg, std::nullopt), base);
}

TEST(AnnexB, ParameterSetsBeforeKeyFramesAndFourByteCodesEverywhere) {
    auto b = [](std::initializer_list<int> v) {
        tetherkit::Bytes out;
        for (int x : v) out.push_back(static_cast<std::byte>(x));
        return out;
    };
    // Both sets are passed without start codes; the expected output shows a four-byte code put
    // before each.
    const auto sps = b({0x67, 0x4d, 0x40, 0x1f});
    const auto pps = b({0x68, 0xee});
    // An encoder packet mixing 3- and 4-byte codes, with an SEI first.
    const auto packet = b({0, 0, 1, 0x06, 5, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 1, 0x65, 0x11});
    EXPECT_EQ(annexBAccessUnit(packet, true, sps, pps),
              b({0, 0, 0, 1, 0x67, 0x4d, 0x40, 0x1f, 0, 0, 0, 1, 0x68, 0xee, 0, 0, 0, 1, 0x06, 5, 0x80, 0, 0, 0, 1,
                 0x65, 0x88, 0x84, 0, 0, 0, 1, 0x65, 0x11}));
    // Without the key frame flag the parameter sets are left out although they are passed in. The
    // run 0, 0, 3, 1 is payload, not a start code, so it must not split the unit.
    EXPECT_EQ(annexBAccessUnit(b({0, 0, 0, 1, 0x41, 0x9a, 0, 0, 3, 1}), false, sps, pps),
              b({0, 0, 0, 1, 0x41, 0x9a, 0, 0, 3, 1}));  // emulation prevention kept
}

TEST(ShrinkingJpeg, PictureCapFitsOneSecureFrame) {
    // Pictures as large as a channel frame allows after base64 and JSON must stay below the cap;
    // the cap of 800,000 bytes would not fit.
    EXPECT_LE(16 + 256 + 4 * ((maxPictureBytes + 2) / 3), tetherkit::Protocol::maxFrameSize);
    // Base64 turns each started group of three bytes into four characters, so 800,000 bytes become
    // 1,066,668.
    EXPECT_GT(16 + 4 * ((800'000 + 2) / 3), tetherkit::Protocol::maxFrameSize);
}

TEST(ShrinkingJpeg, AttemptsTradeWidthAndQualityForSize) {
    struct Attempt {
        int width;
        int height;
        double quality;
    };
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;  // what the encoder yields at each attempt
        std::vector<Attempt> attempts;
        std::optional<int> chosenWidth;
    };
    // Each further attempt takes three quarters of the width and 0.1 less quality: 1280, 960, 720
    // with 0.6, 0.5, 0.4. A picture has to be smaller than the cap, so one of exactly that size is
    // tried again, and after the third failure there is no result.
    const Case cases[] = {
        {"fits at once", {300'000}, {{1280, 720, 0.6}}, 1280},
        {"just under the cap", {maxPictureBytes - 1}, {{1280, 720, 0.6}}, 1280},
        {"at the cap: shrinks", {maxPictureBytes, 10}, {{1280, 720, 0.6}, {960, 540, 0.5}}, 960},
        {"between cap and 800,000: shrinks", {790'000, 10}, {{1280, 720, 0.6}, {960, 540, 0.5}}, 960},
        {"three attempts then none",
         {900'000, 900'000, 900'000},
         {{1280, 720, 0.6}, {960, 540, 0.5}, {720, 405, 0.4}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<Attempt> seen;
        const auto result = encodeShrinking(1920, 1080, 1920, 1280, 0.6, [&](int w, int h, double q) {
            // Recording comes first because the number of attempts so far selects the size to
            // return. A fourth attempt would make at() throw instead of passing unnoticed.
            seen.push_back({w, h, q});
            return std::optional<tetherkit::Bytes>(tetherkit::Bytes(c.sizes.at(seen.size() - 1)));
        });
        // This has to stop the test on a mismatch, since the loop below indexes both lists by the
        // same count.
        ASSERT_EQ(seen.size(), c.attempts.size()) << c.name;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].width, c.attempts[i].width) << c.name << " " << i;
            EXPECT_EQ(seen[i].height, c.attempts[i].height) << c.name << " " << i;
            EXPECT_NEAR(seen[i].quality, c.attempts[i].quality, 1e-9) << c.name << " " << i;
        }
        EXPECT_EQ(result ? std::optional<int>(result->width) : std::nullopt, c.chosenWidth) << c.name;
    }
    // The quality floor: 0.2 becomes 0.35 at the second attempt.
    std::vector<double> qualities;
    (void)encodeShrinking(100, 100, 100, 100, 0.2, [&](int, int, double q) {
        qualities.push_back(q);
        // Returning exactly the cap makes each attempt fail, so all three qualities are recorded.
        return std::optional<tetherkit::Bytes>(tetherkit::Bytes(maxPictureBytes));
    });
    EXPECT_EQ(qualities, (std::vector<double>{0.2, 0.35, 0.35}));
    // The camera's rule: the longer side is limited, between 240 and 1280.
    struct Camera {
        std::int64_t limit;
        int width;
        int height;
    };
    for (const Camera c : {Camera{1280, 1280, 720}, Camera{640, 640, 360}, Camera{240, 240, 135}}) {
        const auto r = encodeShrinking(1920, 1080, 1920, c.limit, 0.6,
                                       [](int, int, double) { return std::optional<tetherkit::Bytes>(tetherkit::Bytes(5)); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->width, c.width);
        EXPECT_EQ(r->height, c.height);
    }
    // The third argument is the side the limit applies to, here the height: 1280 / 1920 scales
    // 1080 down to 720.
    const auto portrait = encodeShrinking(1080, 1920, 1920, 1280, 0.6,
                                          [](int, int, double) { return std::optional<tetherkit::Bytes>(tetherkit::Bytes(5)); });
    ASSERT_TRUE(portrait);
    EXPECT_EQ(portrait->width, 720);
    EXPECT_EQ(portrait->height, 1280);
}

}  // namespace
