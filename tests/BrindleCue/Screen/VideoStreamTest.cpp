// The H.264 stream end to end: the streamer's access units decoded by the phone's decoder and
// read by ffprobe; the encoder wrapper's round trip; the size cap with its forced key frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>

#include "BrindleCue/Screen/AnnexB.hpp"
#include "BrindleCue/Screen/H264Encoder.hpp"
#include "BrindleCue/Screen/ScreenStreamer.hpp"
#include "BrindleCue/Screen/StreamConfiguration.hpp"
#include "BrindleCue/Screen/VideoStreamer.hpp"
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"
#include "ScreenTestSupport.hpp"
#include "Support/XvfbServer.hpp"
#include "TetherKit/Client/H264Decoder.hpp"
#include "TetherKit/Support/QueueDrain.hpp"
#include "TetherKit/Support/Log.hpp"

using namespace brindlecue;
using namespace screentest;
using tetherkit::ScreenRequest;
using tetherkit::message::VideoFrame;

namespace {

std::vector<int> nalTypes(const tetherkit::Bytes& accessUnit) {
    std::vector<int> types;
    for (auto unit : nalUnits(accessUnit))
        if (!unit.empty()) types.push_back(std::to_integer<int>(unit[0]) & 0x1f);
    return types;
}

bool startsWithFourByteCode(const tetherkit::Bytes& b) {
    return b.size() > 4 && b[0] == std::byte{0} && b[1] == std::byte{0} && b[2] == std::byte{0} && b[3] == std::byte{1};
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
};

// Decodes one access unit and waits for the queue, so the answer is complete.
std::optional<Decoded> decodeOne(tetherkit::H264Decoder& decoder, const tetherkit::Bytes& unit) {
    std::optional<Decoded> out;
    decoder.decode(unit, [&](const tetherkit::DecodedPicture& p) {
        out = Decoded{p.width, p.height, std::vector<std::uint8_t>(p.bgra.begin(), p.bgra.end())};
    });
    tetherkit::drain(decoder.queue());
    return out;
}

std::string runCommand(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

TEST(H264RoundTrip, TexturedMotionSurvivesEncoderAnnexBAndDecoder) {
    std::string error;
    auto encoder = H264Encoder::create({640, 360, 30, videoBitRate(640, 360, 30), 2000}, error);
    ASSERT_TRUE(encoder) << error;
    tetherkit::H264Decoder decoder;
    double worst = 99;
    for (int i = 0; i < 20; ++i) {
        const auto source = texturePattern(640, 360, i * 7);
        const auto encoded = encoder->encode({source.data(), 640, 360, 640 * 4}, i * 33, false);
        ASSERT_TRUE(encoded);
        ASSERT_TRUE(startsWithFourByteCode(encoded->annexB));
        const auto types = nalTypes(encoded->annexB);
        if (i == 0) {
            EXPECT_TRUE(encoded->keyframe);
            ASSERT_GE(types.size(), 3u);
            EXPECT_EQ(types[0], 7);
            EXPECT_EQ(types[1], 8);
            EXPECT_EQ(types.back(), 5);
        } else {
            EXPECT_FALSE(encoded->keyframe) << i;
            EXPECT_EQ(types.front(), 1) << i;
        }
        const auto picture = decodeOne(decoder, encoded->annexB);
        ASSERT_TRUE(picture) << i;
        ASSERT_EQ(picture->width, 640);
        ASSERT_EQ(picture->height, 360);
        worst = std::min(worst, lumaPsnr(source.data(), 640 * 4, picture->bgra.data(), 640 * 4, 640, 360));
    }
    EXPECT_GE(worst, 25.0);

    // Flat colours come back within a few levels (a matrix or range mix-up moves them by ~20).
    struct Colour {
        std::uint8_t b, g, r;
    };
    for (const Colour c : {Colour{0, 0, 255}, Colour{0, 255, 0}, Colour{255, 0, 0}, Colour{255, 255, 255},
                           Colour{0, 0, 0}}) {
        std::vector<std::uint8_t> flat(640 * 360 * 4);
        for (std::size_t i = 0; i < flat.size(); i += 4) {
            flat[i] = c.b;
            flat[i + 1] = c.g;
            flat[i + 2] = c.r;
        }
        const auto encoded = encoder->encode({flat.data(), 640, 360, 640 * 4}, 10'000 + c.r + c.g * 3 + c.b * 7, true);
        ASSERT_TRUE(encoded);
        EXPECT_TRUE(encoded->keyframe);
        const auto picture = decodeOne(decoder, encoded->annexB);
        ASSERT_TRUE(picture);
        const auto* centre = &picture->bgra[(180 * 640 + 320) * 4];
        EXPECT_NEAR(centre[0], c.b, 8);
        EXPECT_NEAR(centre[1], c.g, 8);
        EXPECT_NEAR(centre[2], c.r, 8);
    }
}

TEST(H264RoundTrip, KeyFrameAtLeastEveryKeyInterval) {
    std::string error;
    auto encoder = H264Encoder::create({320, 180, 30, 600'000, 2000}, error);
    ASSERT_TRUE(encoder) << error;
    std::vector<int> keyTimes;
    for (int t = 0; t <= 4500; t += 250) {
        const auto source = texturePattern(320, 180, t / 50);
        const auto encoded = encoder->encode({source.data(), 320, 180, 320 * 4}, t, false);
        ASSERT_TRUE(encoded);
        if (encoded->keyframe) keyTimes.push_back(t);
    }
    EXPECT_EQ(keyTimes, (std::vector<int>{0, 2000, 4000}));
}

class VideoOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.running()) GTEST_SKIP() << "Xvfb could not be started";
        painter = std::make_unique<testsupport::RootPainter>(server.display());
        painter->put(texturePattern(1920, 1080, 0), 1920, 1080);
        painter->movePointer(960, 540);
    }
    testsupport::XvfbServer server{1920, 1080};
    std::unique_ptr<testsupport::RootPainter> painter;
};

TEST_F(VideoOnXvfb, StreamDecodesWithOurDecoderAndWithFfprobe) {
    ScreenStreamer::Options options;
    const std::string display = server.display();
    options.makeGrabber = [display] { return std::make_unique<XcbScreenGrabber>(display); };
    tetherkit::CapturingLogSink logs;
    Inbox inbox;
    ScreenStreamer streamer(options);
    streamer.handle({ScreenRequest::Mode::start, 1280, 0.6, 30, std::string("h264")}, inbox.reply());

    tetherkit::H264Decoder decoder;
    std::vector<VideoFrame> frames;
    double worst = 99;
    for (int i = 1; i <= 6; ++i) {
        frames = inbox.waitFor<VideoFrame>(static_cast<std::size_t>(i));
        ASSERT_GE(frames.size(), static_cast<std::size_t>(i)) << "no picture after change " << i;
        // One picture per change (the painter draws in one request).
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(i));
        const auto& f = frames.back();
        EXPECT_EQ(f.width, 1280);
        EXPECT_EQ(f.height, 720);
        ASSERT_TRUE(f.cursorX && f.cursorY);
        EXPECT_DOUBLE_EQ(*f.cursorX, 0.5);
        EXPECT_DOUBLE_EQ(*f.cursorY, 0.5);
        const auto picture = decodeOne(decoder, f.value);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 1280);
        EXPECT_EQ(picture->height, 720);
        // The source at the stream's size: the texture drawn, scaled the way the test expects.
        const auto drawn = texturePattern(1920, 1080, (i - 1) * 9);
        std::vector<std::uint8_t> scaled(1280 * 720 * 4);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x)
                for (int c = 0; c < 4; ++c)
                    scaled[(y * 1280 + x) * 4 + c] = drawn[((y * 3 / 2) * 1920 + x * 3 / 2) * 4 + c];
        worst = std::min(worst, lumaPsnr(scaled.data(), 1280 * 4, picture->bgra.data(), 1280 * 4, 1280, 720));
        // No change after the last picture: the next frame is then the one the new size asks for.
        if (i < 6) painter->put(texturePattern(1920, 1080, i * 9), 1920, 1080);
    }
    // Nearest-pixel reference against a bilinear scaler: still far above a broken round trip.
    EXPECT_GE(worst, 20.0);
    // The first frame is a key frame; later ones may be too once the two-second key interval has
    // passed on a slow machine, so each frame is checked against its own flag.
    EXPECT_TRUE(frames[0].keyframe);
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(nalTypes(frames[i].value).front(), frames[i].keyframe ? 7 : 1) << i;
    for (const auto& f : frames) EXPECT_TRUE(startsWithFourByteCode(f.value));

    // A new size on request: the running stream re-sends the last picture as a key frame.
    streamer.handle({ScreenRequest::Mode::start, 640, 0.6, 30, std::string("h264")}, inbox.reply());
    frames = inbox.waitFor<VideoFrame>(7);
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_TRUE(frames[6].keyframe);
    EXPECT_EQ(frames[6].width, 640);
    EXPECT_EQ(frames[6].height, 360);
    ASSERT_TRUE(decodeOne(decoder, frames[6].value));
    streamer.stop();
    EXPECT_FALSE(logs.linesStartingWith("PocketSteer: video started 1280x720 @30 fps").empty());

    // An independent reader: ffprobe sees Main profile, the size and the key frames.
    const std::string path = ::testing::TempDir() + "/screen-stream.h264";
    {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < 6; ++i)
            out.write(reinterpret_cast<const char*>(frames[i].value.data()), static_cast<std::streamsize>(frames[i].value.size()));
    }
    const auto stream = runCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                   "stream=profile,width,height,color_range,color_space -of csv=p=0 '" + path + "'");
    EXPECT_EQ(stream, "Main,1280,720,tv,bt709\n");
    const auto probed = runCommand("ffprobe -v error -show_entries frame=key_frame -of csv=p=0 '" + path + "'");
    std::string keys;  // the key flag of each frame; ffprobe adds empty side-data lines
    for (char c : probed)
        if (c == '0' || c == '1') keys += c;
    std::string flagged;  // what the stream itself marked
    for (std::size_t i = 0; i < 6; ++i) flagged += frames[i].keyframe ? '1' : '0';
    EXPECT_EQ(keys, flagged);
    EXPECT_TRUE(!keys.empty() && keys.front() == '1');
    std::remove(path.c_str());
}

TEST(VideoStreamer, DroppedOversizedFrameForcesTheNextKeyFrame) {
    auto screen = std::make_shared<FakeGrabber::Screen>();
    auto flat = [](std::uint8_t v) { return std::vector<std::uint8_t>(640 * 360 * 4, v); };
    std::vector<std::uint8_t> noise(640 * 360 * 4);
    std::uint32_t state = 12345;
    for (auto& b : noise) b = static_cast<std::uint8_t>((state = state * 1664525 + 1013904223) >> 24);
    screen->pixels = flat(30);
    VideoStreamer::Options options;
    options.makeGrabber = [screen] { return std::make_unique<FakeGrabber>(screen); };
    options.captureAllowed = [] { return true; };
    options.pictureCap = 20'000;
    VideoStreamer video(options);
    Inbox inbox;
    // 1: flat key frame (fits); 2: noise (too large, dropped); 3: flat again, changed.
    video.start({ScreenRequest::Mode::start, 640, 0.6, 30, std::string("h264")}, inbox.reply());
    auto frames = inbox.waitFor<VideoFrame>(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].keyframe);
    {
        std::scoped_lock lock(screen->mutex);
        screen->script.push_back(noise);
        screen->script.push_back(flat(90));
    }
    frames = inbox.waitFor<VideoFrame>(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[1].keyframe) << "the frame after a dropped one must not refer to it";
    EXPECT_LT(frames[1].value.size(), 20'000u);
    video.stop();
}

TEST(VideoStreamer, WaitsWhileThePhoneHasAPictureQueued) {
    auto screen = std::make_shared<FakeGrabber::Screen>();
    screen->pixels = texturePattern(640, 360, 0);
    VideoStreamer::Options options;
    options.makeGrabber = [screen] { return std::make_unique<FakeGrabber>(screen); };
    options.captureAllowed = [] { return true; };
    VideoStreamer video(options);
    Inbox inbox;
    std::atomic<std::size_t> pending{0};
    std::atomic<int> asked{0};
    video.start({ScreenRequest::Mode::start, 640, 0.6, 60, std::string("h264")}, inbox.reply([&] {
                    ++asked;
                    return pending.load();
                }));
    ASSERT_EQ(inbox.waitFor<VideoFrame>(1).size(), 1u);
    pending = 50'000'000;  // far more than one picture
    int grabsBefore;
    {
        std::scoped_lock lock(screen->mutex);
        grabsBefore = screen->grabs;
        for (int i = 1; i <= 5; ++i) screen->script.push_back(texturePattern(640, 360, i * 5));
    }
    const int askedBefore = asked;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (asked < askedBefore + 10 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();  // ten ticks or cursor checks passed
    {
        std::scoped_lock lock(screen->mutex);
        EXPECT_LE(screen->grabs, grabsBefore + 1);  // a tick already past the check may finish
    }
    const auto whileBusy = inbox.all<VideoFrame>().size();
    EXPECT_LE(whileBusy, 2u);
    pending = 0;
    // A picture from the tick that was already past the check may still land after whileBusy was
    // counted, so only "more than before" proves the stream resumed.
    const auto frames = inbox.waitFor<VideoFrame>(whileBusy + 1);
    EXPECT_GT(frames.size(), whileBusy);
    video.stop();
}

}  // namespace
