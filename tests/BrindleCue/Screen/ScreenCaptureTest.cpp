// Captures of a known pattern on a private Xvfb screen of 1920 × 1080, through the grabber, the
// scaler and the JPEG encoder the streams use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "BrindleCue/Screen/Displays.hpp"
#include "BrindleCue/Screen/ScreenCapture.hpp"
#include "BrindleCue/Screen/ScreenStreamer.hpp"
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"
#include "ScreenTestSupport.hpp"
#include "Support/XvfbServer.hpp"

using namespace brindlecue;
using namespace screentest;

namespace {

// Paints a block pattern on the root window of a real X server and compares it with what comes out
// of grabbing, scaling, JPEG encoding and streaming. Each test gets its own server, painter and
// pattern from the fixture, and the capture side reaches that server through its display name.
// Repainting or moving the pointer has to come before the capture that checks it. If the server
// cannot start, the tests are skipped, not failed.
class ScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so painter is not
        // used while it is still null.
        if (!server.running()) GTEST_SKIP() << "Xvfb could not be started";
        painter = std::make_unique<testsupport::RootPainter>(server.display());
        pattern = blockPattern(1920, 1080);
        painter->put(pattern, 1920, 1080);
    }
    // Declared before painter and therefore destroyed after it, so the server is still there while
    // the painter goes away.
    testsupport::XvfbServer server{1920, 1080};
    std::unique_ptr<testsupport::RootPainter> painter;
    std::vector<std::uint8_t> pattern;
};

TEST_F(ScreenCaptureTest, GrabberReadsTheExactPixelsOfTheMonitor) {
    XcbScreenGrabber grabber(server.display());
    const auto monitors = grabber.monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].bounds, (PixelRect{0, 0, 1920, 1080}));
    EXPECT_NE(monitors[0].id, 0u);
    ASSERT_TRUE(grabber.canCapture());
    std::string error;
    const auto image = grabber.grab(monitors[0].bounds, error);
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(grabber.usesSharedMemory());
    // One count over 6,220,800 colour bytes gives a single failure instead of one per pixel. Image
    // rows are stepped by the image's own stride, and the fourth byte is left out because it holds
    // no colour.
    std::size_t differing = 0;
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            for (int c = 0; c < 3; ++c)
                differing += image->pixels[y * image->stride + x * 4 + c] != pattern[(y * 1920 + x) * 4 + c];
    EXPECT_EQ(differing, 0u);
    // A rectangle outside the root is refused, and the grabber goes on afterwards.
    EXPECT_FALSE(grabber.grab({1900, 0, 100, 100}, error));
    EXPECT_TRUE(grabber.grab({0, 0, 64, 64}, error));
}

TEST_F(ScreenCaptureTest, JpegDecodesToThePatternAtTheRequestedSize) {
    ScreenCapture capture(std::make_unique<XcbScreenGrabber>(server.display()));
    struct Case {
        std::int64_t maxWidth;
        int width;
        int height;
    };
    // A limit above the screen width does not enlarge, so 5000 still gives 1920. Below it the
    // height follows the width, 960 * 1080 / 1920 = 540, and zero or a negative limit still yields
    // a 1 x 1 picture.
    for (const Case c : {Case{1920, 1920, 1080}, Case{5000, 1920, 1080}, Case{960, 960, 540}, Case{1280, 1280, 720},
                         Case{0, 1, 1}, Case{-5, 1, 1}}) {
        const auto frame = capture.captureFrame(c.maxWidth, 0.9);
        ASSERT_TRUE(frame) << c.maxWidth;
        EXPECT_EQ(frame->width, c.width) << c.maxWidth;
        EXPECT_EQ(frame->height, c.height) << c.maxWidth;
        int w = 0;
        int h = 0;
        const auto decoded = decodeJpeg(frame->jpeg, w, h);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        if (c.width == 1920) {
            // meanError pairs bytes by index and knows no widths, so it can be used only where the
            // picture has the pattern's full size.
            EXPECT_LT(meanError(*decoded, pattern), 3.0) << c.maxWidth;
        }
        if (c.width == 960) {
            // Half size: each 32-px block is a flat 16-px block; compare block centres.
            const auto half = blockPattern(960, 540);
            double worst = 0;
            for (int y = 8; y < 540; y += 16)
                for (int x = 8; x < 960; x += 16)
                    for (int ch = 0; ch < 3; ++ch) {
                        const std::size_t i = (static_cast<std::size_t>(y) * 960 + x) * 4 + ch;
                        // Doubling the coordinates leads back to the source: output pixel (8, 8)
                        // is compared with (16, 16), the middle of the first block.
                        const int expected = pattern[(static_cast<std::size_t>(y * 2) * 1920 + x * 2) * 4 + ch];
                        worst = std::max(worst, std::abs(double((*decoded)[i]) - expected));
                    }
            EXPECT_LE(worst, 8.0);
            (void)half;
        }
    }
}

TEST_F(ScreenCaptureTest, PointerTravelsAsFractionsOfTheCapturedDisplay) {
    ScreenCapture capture(std::make_unique<XcbScreenGrabber>(server.display()));
    struct Case {
        int x;
        int y;
        CursorFraction expected;
    };
    // Positions are divided by the display size, not by the size minus one: 810 / 1080 is 0.75,
    // and the last column gives 1919 / 1920, just below 1.
    for (const Case c : {Case{0, 0, {0, 0}}, Case{480, 270, {0.25, 0.25}}, Case{960, 810, {0.5, 0.75}},
                         Case{1919, 1079, {1919.0 / 1920, 1079.0 / 1080}}}) {
        painter->movePointer(c.x, c.y);
        const auto frame = capture.captureFrame(320, 0.5);
        ASSERT_TRUE(frame);
        ASSERT_TRUE(frame->cursor);
        EXPECT_DOUBLE_EQ(frame->cursor->x, c.expected.x);
        EXPECT_DOUBLE_EQ(frame->cursor->y, c.expected.y);
    }
    // The capture made its display the one absolute pointer positions are mapped on.
    const auto monitors = XcbScreenGrabber(server.display()).monitors();
    // A second grabber on a new connection supplies the expected id, so the id has to be the same
    // across grabbers.
    EXPECT_EQ(currentDisplayID(), monitors.at(0).id);
    ASSERT_TRUE(currentDisplay());
    EXPECT_EQ(currentDisplay()->bounds, (PixelRect{0, 0, 1920, 1080}));
}

TEST_F(ScreenCaptureTest, JpegStreamSendsAtOnceAndAgainOnlyWhenTheScreenChanges) {
    ScreenStreamer::Options options;
    const std::string display = server.display();
    options.makeGrabber = [display] { return std::make_unique<XcbScreenGrabber>(display); };
    Inbox inbox;
    ScreenStreamer streamer(options);
    // Each pass of the loop asks for the phone's pending bytes once: that counts the passes.
    auto passes = std::make_shared<std::atomic<int>>(0);
    // The counter is shared with the callback by value, and zero pending bytes mean that no
    // picture is held back for a slow phone.
    streamer.handle({tetherkit::ScreenRequest::Mode::start, 640, 0.6, 30, std::nullopt}, inbox.reply([passes] {
                        ++*passes;
                        return std::size_t{0};
                    }));
    auto frames = inbox.waitFor<tetherkit::message::ScreenFrame>(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 640);
    EXPECT_EQ(frames[0].height, 360);
    EXPECT_TRUE(frames[0].cursorX && frames[0].cursorY);

    // A still screen with a still pointer: several whole passes later, still only that picture.
    const int seen = *passes;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (*passes < seen + 4 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_GE(*passes, seen + 4);  // passes seen + 1 to seen + 3 have ended
    EXPECT_EQ(inbox.all<tetherkit::message::ScreenFrame>().size(), 1u);

    // Seed 5 moves each block five places along the eight colours, so every block changes.
    painter->put(blockPattern(1920, 1080, 5), 1920, 1080);
    frames = inbox.waitFor<tetherkit::message::ScreenFrame>(2);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_NE(frames[0].value, frames[1].value);

    // A `once` request with the video codec still gets one JPEG picture.
    Inbox once;
    // The stream still runs and answers to the other inbox, so its pictures cannot be mistaken for
    // this one.
    streamer.handle({tetherkit::ScreenRequest::Mode::once, 320, 0.5, 0, std::string("h264")}, once.reply());
    const auto single = once.waitFor<tetherkit::message::ScreenFrame>(1);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].width, 320);
    streamer.stop();
    EXPECT_FALSE(streamer.running());
}

}  // namespace
