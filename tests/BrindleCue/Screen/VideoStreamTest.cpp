// The H.264 stream end to end: the streamer's access units decoded by the phone's decoder and
// read by ffprobe; the encoder wrapper's round trip; the size cap with its forced key frame; what
// each stream owns (its clock, its encoder, its first key frame) across restarts and updates; the
// stream's failures, retries and a monitor that changes its mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "BrindleCue/Screen/AnnexB.hpp"
#include "BrindleCue/Screen/H264Encoder.hpp"
#include "BrindleCue/Screen/ScreenStreamer.hpp"
#include "BrindleCue/Screen/ScreenTexts.hpp"
#include "BrindleCue/Screen/StreamConfiguration.hpp"
#include "BrindleCue/Screen/VideoStreamer.hpp"
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"
#include "ScreenTestSupport.hpp"
#include "Support/XvfbServer.hpp"
#include "TetherKit/Client/H264Decoder.hpp"
#include "TetherKit/Support/QueueDrain.hpp"
#include "TetherKit/Support/Log.hpp"
#include "Support/TestPath.hpp"

using namespace brindlecue;
using namespace screentest;
using tetherkit::ScreenRequest;
using tetherkit::message::Notice;
using tetherkit::message::VideoFrame;
using namespace std::chrono_literals;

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
    // The stream's clock moves a fixed step per picture, so the pictures' times (and with them
    // the two-second key-frame rule and the quality the rate control can give) do not depend on
    // how fast this machine decodes, compares and paints. Between steps the clock stands still:
    // the stream's ticks then wait a little longer each time, but they go on.
    tetherkit::ManualClock clock;
    options.video.clock = &clock;
    constexpr auto step = 250ms;  // six pictures span 1.25 s: one key frame, at the start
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
        if (i < 6) {
            clock.advance(step);
            painter->put(texturePattern(1920, 1080, i * 9), 1920, 1080);
        }
    }
    // Nearest-pixel reference against a bilinear scaler: still far above a broken round trip.
    EXPECT_GE(worst, 20.0);
    // Only the first frame is a key frame: the rest lie within the two-second key interval.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].keyframe, i == 0) << i;
        EXPECT_EQ(nalTypes(frames[i].value).front(), frames[i].keyframe ? 7 : 1) << i;
    }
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
    const std::string path = brindlecue::testing::testPath("screen-stream").string() + ".h264";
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
    EXPECT_EQ(keys, "100000");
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

// What the streamer asked of each encoder it made, around the real H.264 encoder. `duringMake`,
// when set, runs once inside the first creation: at the moment the streamer has checked its
// stream and not yet got an encoder.
struct EncoderCalls {
    std::mutex mutex;
    std::vector<std::vector<std::int64_t>> pts;  // per encoder, in the order made
    std::function<void()> duringMake;

    std::vector<std::vector<std::int64_t>> snapshot() {
        std::scoped_lock lock(mutex);
        return pts;
    }
};

class RecordingEncoder final : public VideoEncoder {
public:
    RecordingEncoder(std::unique_ptr<H264Encoder> inner, std::shared_ptr<EncoderCalls> calls, std::size_t index)
        : inner_(std::move(inner)), calls_(std::move(calls)), index_(index) {}
    std::optional<Encoded> encode(const BgrxImage& picture, std::int64_t ptsMs, bool forceKey) override {
        {
            std::scoped_lock lock(calls_->mutex);
            calls_->pts[index_].push_back(ptsMs);
        }
        return inner_->encode(picture, ptsMs, forceKey);
    }
    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }

private:
    std::unique_ptr<H264Encoder> inner_;
    std::shared_ptr<EncoderCalls> calls_;
    std::size_t index_;
};

VideoStreamer::Options fakeVideo(const std::shared_ptr<FakeGrabber::Screen>& screen,
                                 const std::shared_ptr<EncoderCalls>& calls) {
    VideoStreamer::Options options;
    options.makeGrabber = [screen] { return std::make_unique<FakeGrabber>(screen); };
    options.captureAllowed = [] { return true; };
    options.makeEncoder = [calls](const H264Encoder::Settings& settings, std::string& error) -> std::unique_ptr<VideoEncoder> {
        std::function<void()> during;
        {
            std::scoped_lock lock(calls->mutex);
            during = std::exchange(calls->duringMake, nullptr);
        }
        if (during) during();
        auto inner = H264Encoder::create(settings, error);
        if (!inner) return nullptr;
        std::scoped_lock lock(calls->mutex);
        calls->pts.emplace_back();
        return std::make_unique<RecordingEncoder>(std::move(inner), calls, calls->pts.size() - 1);
    };
    return options;
}

void showNext(FakeGrabber::Screen& screen, std::vector<std::uint8_t> pixels) {
    std::scoped_lock lock(screen.mutex);
    screen.script.push_back(std::move(pixels));
}

std::vector<std::size_t> keyFrameIndices(const std::vector<VideoFrame>& frames) {
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].keyframe) keys.push_back(i);
    return keys;
}

const ScreenRequest videoRequest{ScreenRequest::Mode::start, 1280, 0.6, 30, std::string("h264")};

TEST(VideoStreamer, RestartedStreamRunsOnItsOwnClockWithKeyFramesEveryInterval) {
    tetherkit::ManualClock clock;
    auto screen = std::make_shared<FakeGrabber::Screen>();
    screen->pixels = texturePattern(640, 360, 0);
    auto calls = std::make_shared<EncoderCalls>();
    auto options = fakeVideo(screen, calls);
    options.clock = &clock;
    VideoStreamer video(options);

    // A first stream of 30 s: a picture at its start and one at its end.
    Inbox first;
    video.start(videoRequest, first.reply());
    ASSERT_EQ(first.waitFor<VideoFrame>(1).size(), 1u);
    clock.advance(30s);
    showNext(*screen, texturePattern(640, 360, 4));
    ASSERT_EQ(first.waitFor<VideoFrame>(2).size(), 2u);
    video.advanceGeneration();  // a stop as the screen streamer makes it
    video.stop();

    // A second stream of 5 s with the screen changing twice a second.
    Inbox second;
    video.start(videoRequest, second.reply());
    ASSERT_EQ(second.waitFor<VideoFrame>(1).size(), 1u);
    for (std::size_t i = 1; i < 10; ++i) {
        clock.advance(500ms);
        showNext(*screen, texturePattern(640, 360, static_cast<int>(i) * 6));
        ASSERT_EQ(second.waitFor<VideoFrame>(i + 1).size(), i + 1) << i;
    }
    video.stop();

    // Its pictures are stamped from its own start, so the two-second rule gives key frames at
    // 0, 2 and 4 s.
    const auto encoders = calls->snapshot();
    ASSERT_EQ(encoders.size(), 2u) << "each stream has its own encoder";
    EXPECT_EQ(encoders[0], (std::vector<std::int64_t>{0, 30'000}));
    EXPECT_EQ(encoders[1], (std::vector<std::int64_t>{0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500}));
    EXPECT_EQ(keyFrameIndices(second.all<VideoFrame>()), (std::vector<std::size_t>{0, 4, 8}));
}

TEST(VideoStreamer, RestartWhileTheEncoderIsMadeLeavesTheNewStreamItsOwnKeyFrame) {
    auto screen = std::make_shared<FakeGrabber::Screen>();
    screen->pixels = texturePattern(640, 360, 0);
    auto calls = std::make_shared<EncoderCalls>();
    VideoStreamer* streamer = nullptr;
    Inbox first;
    Inbox second;
    std::atomic<bool> restarted{false};
    // The second phone's start lands after the first stream's tick chose its stream and before it
    // has an encoder.
    calls->duringMake = [&] {
        streamer->start(videoRequest, second.reply());
        restarted = true;
    };
    auto options = fakeVideo(screen, calls);
    options.keyIntervalMs = 3'600'000;  // only the stream's own reasons make key frames here
    VideoStreamer video(options);
    streamer = &video;
    video.start(videoRequest, first.reply());

    const auto frames = second.waitFor<VideoFrame>(1);
    ASSERT_TRUE(restarted);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].keyframe) << "the first frame a phone receives must be a key frame";
    EXPECT_EQ(nalTypes(frames[0].value).front(), 7);
    tetherkit::H264Decoder decoder;
    EXPECT_TRUE(decodeOne(decoder, frames[0].value)) << "a fresh decoder must show the first frame";
    video.stop();
    EXPECT_TRUE(first.all<VideoFrame>().empty()) << "the first stream ended before it sent anything";
    const auto encoders = calls->snapshot();
    ASSERT_EQ(encoders.size(), 2u) << "the new stream must not reuse the old stream's encoder";
}

TEST(VideoStreamer, AnotherPhoneTakingTheRunningStreamGetsAKeyFrameFirst) {
    auto screen = std::make_shared<FakeGrabber::Screen>();
    screen->pixels = texturePattern(640, 360, 0);
    auto calls = std::make_shared<EncoderCalls>();
    auto options = fakeVideo(screen, calls);
    options.keyIntervalMs = 3'600'000;  // only the stream's own reasons make key frames here
    VideoStreamer video(options);
    Inbox first;
    video.start(videoRequest, first.reply());
    ASSERT_EQ(first.waitFor<VideoFrame>(1).size(), 1u);
    showNext(*screen, texturePattern(640, 360, 5));
    const auto before = first.waitFor<VideoFrame>(2);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_FALSE(before[1].keyframe);

    // Same size, another rate: the encoder stays, and the stream goes on to the second phone.
    Inbox second;
    auto request = videoRequest;
    request.fps = 20;
    const auto state = video.state();
    ASSERT_TRUE(state.stream);
    video.update(state.stream, state.display, state.generation, request, second.reply());
    const auto frames = second.waitFor<VideoFrame>(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].keyframe);
    tetherkit::H264Decoder decoder;
    EXPECT_TRUE(decodeOne(decoder, frames[0].value));
    // The same phone updating its own stream needs no key frame.
    request.fps = 25;
    const auto again = video.state();
    video.update(again.stream, again.display, again.generation, request, second.reply());
    const auto more = second.waitFor<VideoFrame>(2);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_FALSE(more[1].keyframe);
    video.stop();
    EXPECT_EQ(calls->snapshot().size(), 1u);
}

std::vector<std::uint8_t> flatColour(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = b;
        pixels[i + 1] = g;
        pixels[i + 2] = r;
    }
    return pixels;
}

TEST(VideoStreamer, ANewStreamNeverSendsThePictureOfAnEarlierOne) {
    auto screen = std::make_shared<FakeGrabber::Screen>();
    screen->pixels = flatColour(640, 360, 0, 0, 255);  // red
    ScreenStreamer::Options options;
    options.makeGrabber = [screen] { return std::make_unique<FakeGrabber>(screen); };
    ScreenStreamer streamer(options);
    const ScreenRequest large{ScreenRequest::Mode::start, 640, 0.6, 30, std::string("h264")};

    // A first stream shows the red screen, then ends.
    Inbox earlier;
    streamer.handle(large, earlier.reply());
    ASSERT_EQ(earlier.waitFor<VideoFrame>(1).size(), 1u);
    streamer.handle({ScreenRequest::Mode::stop, 0, 0, 0, std::nullopt}, earlier.reply());
    {
        std::scoped_lock lock(screen->mutex);
        screen->pixels = flatColour(640, 360, 255, 0, 0);  // blue from now on
    }

    // A second stream for a phone that still has much to read: its ticks take no picture. A new
    // size arrives before its first one.
    Inbox later;
    std::atomic<std::size_t> pending{50'000'000};
    streamer.handle(large, later.reply([&] { return pending.load(); }));
    tetherkit::drain(streamer.video().queue());  // the stream has started
    ASSERT_TRUE(streamer.video().state().stream);
    auto smaller = large;
    smaller.maxWidth = 320;
    streamer.handle(smaller, later.reply());
    tetherkit::drain(streamer.video().queue());  // the update has run
    EXPECT_TRUE(later.all<VideoFrame>().empty()) << "a stream without a picture of its own has nothing to re-send";

    // Once the phone has read, the first picture it gets is the screen as it is now.
    pending = 0;
    const auto frames = later.waitFor<VideoFrame>(1);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames[0].keyframe);
    tetherkit::H264Decoder decoder;
    const auto picture = decodeOne(decoder, frames[0].value);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 320);
    ASSERT_EQ(picture->height, 180);
    const auto* centre = &picture->bgra[(90 * 320 + 160) * 4];
    EXPECT_NEAR(centre[0], 255, 8) << "blue";
    EXPECT_NEAR(centre[1], 0, 8);
    EXPECT_NEAR(centre[2], 0, 8) << "red: the earlier stream's last picture";
    streamer.stop();
}

// Waits until `done` holds, spinning; false after a bound that only guards against a hang.
template <class Done>
bool spinUntil(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(VideoStreamer, ANewStreamWaitsForAPhoneThatHasBytesQueuedWhateverAnEarlierStreamSent) {
    auto screen = std::make_shared<FakeGrabber::Screen>();
    screen->pixels = texturePattern(640, 360, 0);
    VideoStreamer video(fakeVideo(screen, std::make_shared<EncoderCalls>()));

    // A first stream sends one picture, then ends.
    Inbox earlier;
    video.start(videoRequest, earlier.reply());
    const auto sent = earlier.waitFor<VideoFrame>(1);
    ASSERT_EQ(sent.size(), 1u);
    const std::size_t earlierPicture = sent[0].value.size();
    ASSERT_GT(earlierPicture, 1u);
    video.advanceGeneration();  // a stop as the screen streamer makes it
    video.stop();

    // A new stream for a phone that still has bytes to read, fewer than that picture: the new
    // stream has sent nothing the phone could be reading, so it takes no picture yet.
    Inbox later;
    std::atomic<std::size_t> pending{earlierPicture / 2};
    std::atomic<int> asked{0};
    video.start(videoRequest, later.reply([&] {
                    ++asked;
                    return pending.load();
                }));
    // The ticks and cursor checks all run on the video queue, so by the tenth question any
    // picture a tick took has been sent.
    ASSERT_TRUE(spinUntil([&] { return asked >= 10; }));
    EXPECT_TRUE(later.all<VideoFrame>().empty()) << "judged by the earlier stream's picture size";

    // Once the phone has read, the stream starts with a key frame.
    pending = 0;
    const auto frames = later.waitFor<VideoFrame>(1);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames[0].keyframe);
    tetherkit::H264Decoder decoder;
    EXPECT_TRUE(decodeOne(decoder, frames[0].value));
    video.stop();
}

TEST(VideoStreamer, StartWithoutMonitorsEndsSilentlyUnlessTheScreenCannotBeRead) {
    struct Case {
        const char* name;
        bool readable;
        bool notice;
    };
    for (const Case c : {Case{"no monitor", true, false}, Case{"screen unreadable", false, true}}) {
        auto screen = std::make_shared<FakeGrabber::Screen>();
        screen->hasMonitor = false;
        screen->allowed = c.readable;
        tetherkit::CapturingLogSink logs;
        VideoStreamer video(fakeVideo(screen, std::make_shared<EncoderCalls>()));
        Inbox inbox;
        video.start(videoRequest, inbox.reply());
        tetherkit::drain(video.queue());  // the start's work on the queue has ended
        const auto notices = inbox.all<Notice>();
        if (c.notice) {
            ASSERT_EQ(notices.size(), 1u) << c.name;
            EXPECT_EQ(notices[0].value, screentexts::videoFailed) << c.name;
            EXPECT_EQ(logs.linesStartingWith("PocketSteer: video failed: ").size(), 1u) << c.name;
        } else {
            EXPECT_TRUE(notices.empty()) << c.name;
            EXPECT_TRUE(logs.linesStartingWith("PocketSteer: video failed").empty()) << c.name;
        }
        EXPECT_TRUE(inbox.all<VideoFrame>().empty()) << c.name;
        video.stop();
    }
}

// A stream on the fake screen that retries at once after a failing grab, with its logs.
struct RetryingStream {
    std::shared_ptr<FakeGrabber::Screen> screen = std::make_shared<FakeGrabber::Screen>();
    std::shared_ptr<EncoderCalls> calls = std::make_shared<EncoderCalls>();
    tetherkit::CapturingLogSink logs;
    Inbox inbox;
    std::unique_ptr<VideoStreamer> video;

    RetryingStream() {
        screen->pixels = texturePattern(640, 360, 0);
        auto options = fakeVideo(screen, calls);
        options.retryDelay = 1ms;
        options.keyIntervalMs = 3'600'000;  // only the stream's own reasons make key frames here
        video = std::make_unique<VideoStreamer>(options);
        video->start(videoRequest, inbox.reply());
    }
    std::size_t logged(std::string_view prefix) const { return logs.linesStartingWith(prefix).size(); }
};

TEST(VideoStreamer, RetryResumesTheStreamAndLogsARestartOnlyWhenTheUpdateIsRefused) {
    // A grab that fails once: the retry takes the same stream up again, without a restart.
    {
        RetryingStream s;
        ASSERT_EQ(s.inbox.waitFor<VideoFrame>(1).size(), 1u);
        {
            std::scoped_lock lock(s.screen->mutex);
            s.screen->failGrabs = 1;
        }
        ASSERT_EQ(s.inbox.waitFor<VideoFrame>(2).size(), 2u);  // the last picture again, after the retry
        showNext(*s.screen, texturePattern(640, 360, 8));
        const auto frames = s.inbox.waitFor<VideoFrame>(3);
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_FALSE(frames[2].keyframe) << "the same stream goes on";
        s.video->stop();
        EXPECT_EQ(s.logged("PocketSteer: video stream stopped: lost"), 1u);
        EXPECT_EQ(s.logged("PocketSteer: video update failed"), 0u);
        EXPECT_EQ(s.logged("PocketSteer: video started"), 1u) << "no restart";
        EXPECT_EQ(s.calls->snapshot().size(), 1u);
        EXPECT_TRUE(s.inbox.all<Notice>().empty());
    }
    // Grabs refused for good: the retry's update is refused, logged, and the restart fails with
    // the notice.
    {
        RetryingStream s;
        ASSERT_EQ(s.inbox.waitFor<VideoFrame>(1).size(), 1u);
        {
            std::scoped_lock lock(s.screen->mutex);
            s.screen->allowed = false;
        }
        const auto notices = s.inbox.waitFor<Notice>(1);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].value, screentexts::videoFailed);
        s.video->stop();
        EXPECT_EQ(s.logged("PocketSteer: video stream stopped: refused"), 1u);
        EXPECT_EQ(s.logged("PocketSteer: video update failed, restarting: refused"), 1u);
        EXPECT_EQ(s.logged("PocketSteer: video failed: refused"), 1u);
    }
}

// The fake screen, with a hook that runs once on the video queue right after a grab failed,
// before the streamer has reacted to the failure.
class HookedGrabber final : public ScreenGrabber {
public:
    HookedGrabber(std::shared_ptr<FakeGrabber::Screen> screen, std::shared_ptr<std::function<void()>> onFailedGrab)
        : inner_(std::move(screen)), onFailedGrab_(std::move(onFailedGrab)) {}
    std::vector<Monitor> monitors() override { return inner_.monitors(); }
    std::optional<PointerPosition> pointer() override { return inner_.pointer(); }
    std::optional<BgrxImage> grab(const PixelRect& rect, std::string& error) override {
        auto image = inner_.grab(rect, error);
        if (!image && *onFailedGrab_) std::exchange(*onFailedGrab_, nullptr)();
        return image;
    }
    bool canCapture() override { return inner_.canCapture(); }

private:
    FakeGrabber inner_;
    std::shared_ptr<std::function<void()>> onFailedGrab_;
};

TEST(VideoStreamer, PendingRetryServesThePhoneThatTookTheStreamOver) {
    auto screen = std::make_shared<FakeGrabber::Screen>();
    screen->pixels = texturePattern(640, 360, 0);
    auto hook = std::make_shared<std::function<void()>>();
    auto options = fakeVideo(screen, std::make_shared<EncoderCalls>());
    options.makeGrabber = [screen, hook] { return std::make_unique<HookedGrabber>(screen, hook); };
    options.retryDelay = 1ms;
    options.keyIntervalMs = 3'600'000;  // only the stream's own reasons make key frames here
    VideoStreamer video(options);
    Inbox first;
    Inbox second;
    video.start(videoRequest, first.reply());
    ASSERT_EQ(first.waitFor<VideoFrame>(1).size(), 1u);

    // A grab fails; the second phone's request, arriving meanwhile, reaches the queue before the
    // retry does and takes the stream over (an update keeps the generation).
    *hook = [&] {
        const auto state = video.state();
        video.update(state.stream, state.display, state.generation, videoRequest, second.reply());
    };
    {
        std::scoped_lock lock(screen->mutex);
        screen->failGrabs = 1;
    }
    // The take-over's picture; the retry's may have followed it already.
    ASSERT_FALSE(second.waitFor<VideoFrame>(1).empty());

    // The retry re-sends the last picture to whoever holds the stream when it runs.
    ASSERT_TRUE(spinUntil([&] { return first.all<VideoFrame>().size() > 1 || second.all<VideoFrame>().size() > 1; }));
    ASSERT_EQ(first.all<VideoFrame>().size(), 1u) << "the retry handed the stream back to the first phone";
    showNext(*screen, texturePattern(640, 360, 8));
    const auto frames = second.waitFor<VideoFrame>(3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(first.all<VideoFrame>().size(), 1u);
    EXPECT_EQ(keyFrameIndices(frames), (std::vector<std::size_t>{0}));
    tetherkit::H264Decoder decoder;
    for (const auto& f : frames) EXPECT_TRUE(decodeOne(decoder, f.value));
    video.stop();
}

TEST(VideoStreamer, RunningStreamFollowsAMonitorWhoseModeChanged) {
    auto screen = std::make_shared<FakeGrabber::Screen>();
    screen->pixels = texturePattern(640, 360, 0);
    tetherkit::CapturingLogSink logs;
    VideoStreamer video(fakeVideo(screen, std::make_shared<EncoderCalls>()));
    Inbox inbox;
    video.start(videoRequest, inbox.reply());
    ASSERT_EQ(inbox.waitFor<VideoFrame>(1).size(), 1u);
    tetherkit::H264Decoder decoder;
    ASSERT_TRUE(decodeOne(decoder, inbox.all<VideoFrame>()[0].value));

    struct Mode {
        int width;
        int height;
    };
    std::size_t count = 1;
    for (const Mode m : {Mode{1280, 720}, Mode{320, 180}}) {  // larger, then smaller than before
        const auto shown = texturePattern(m.width, m.height, m.width / 40);
        // Between two pieces of the queue's work, as a mode change never lands inside a grab.
        video.queue().sync([&] {
            std::scoped_lock lock(screen->mutex);
            screen->width = m.width;
            screen->height = m.height;
            screen->pixels = shown;
        });
        const auto frames = inbox.waitFor<VideoFrame>(++count);
        ASSERT_EQ(frames.size(), count) << m.width;
        const auto& f = frames.back();
        EXPECT_EQ(f.width, m.width);
        EXPECT_EQ(f.height, m.height);
        EXPECT_TRUE(f.keyframe) << m.width;
        const auto picture = decodeOne(decoder, f.value);
        ASSERT_TRUE(picture) << m.width;
        ASSERT_EQ(picture->width, m.width);
        EXPECT_GE(lumaPsnr(shown.data(), m.width * 4, picture->bgra.data(), m.width * 4, m.width, m.height), 20.0)
            << "the whole new screen, not the old rectangle";
        ASSERT_TRUE(currentDisplay());
        EXPECT_EQ(currentDisplay()->bounds, (PixelRect{0, 0, m.width, m.height}));
    }
    video.stop();
    EXPECT_TRUE(logs.linesStartingWith("PocketSteer: video stream stopped").empty());
    EXPECT_EQ(logs.linesStartingWith("PocketSteer: video started").size(), 1u);
}

}  // namespace
