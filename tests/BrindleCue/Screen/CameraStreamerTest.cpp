// The camera stream through a fake camera (no device exists in CI) and a manual clock; the Qt
// camera source's no-device path on the real Qt Multimedia.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QVideoFrameFormat>

#include <atomic>
#include <mutex>

#include "BrindleCue/Screen/CameraStreamer.hpp"
#include "BrindleCue/Screen/QtCameraSource.hpp"
#include "BrindleCue/Screen/ScreenTexts.hpp"
#include "ScreenTestSupport.hpp"
#include "TetherKit/Support/QueueDrain.hpp"
#include "TetherKit/Support/Log.hpp"

using namespace brindlecue;
using namespace screentest;
using tetherkit::ScreenRequest;
using tetherkit::message::CameraFrame;
using tetherkit::message::Notice;

namespace {

// Runs the camera streamer against a fake camera, a fake permission and a clock moved by hand. A
// request opens the fake camera on the streamer's queue, the test delivers frames through the
// callbacks stored there, and pictures or notices arrive in the inbox. Draining the queue after
// each step makes the outcome settled before it is checked. The watchdog test and the one with the
// Qt source instead poll against a real time limit, as their results come without a drain.
QVideoFrame videoFrame(int width, int height, QRgb colour) {
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_BGRX8888));
    // The pixel memory is reachable only while the frame is mapped, so writing has to happen
    // before the unmap.
    frame.map(QVideoFrame::WriteOnly);
    for (int y = 0; y < height; ++y) {
        // Steps by the frame's own row length, which may be larger than width × 4.
        auto* row = reinterpret_cast<std::uint32_t*>(frame.bits(0) + y * frame.bytesPerLine(0));
        // On a little-endian machine 0xff3366cc is stored as cc, 66, 33, ff, which is the blue,
        // green, red, x order of this format.
        for (int x = 0; x < width; ++x) row[x] = colour;
    }
    frame.unmap();
    return frame;
}

// Counts opens and closes, and keeps the callbacks of the open session so that a test can play the
// device. The mutex guards the callbacks, since tests deliver from their own thread while the
// streamer opens and closes on its queue.
class FakeCamera final : public CameraSource {
public:
    OpenResult result = OpenResult::opened;
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> openNow{0};
    std::atomic<int> mostOpenAtOnce{0};

    OpenResult open(Callbacks callbacks) override {
        // Counts attempts, failed ones included; openNow below rises just for successful ones.
        ++opens;
        if (result != OpenResult::opened) return result;
        // Remembers the highest number of sessions open together, which would reach 2 if a reopen
        // came before the close.
        mostOpenAtOnce = std::max(mostOpenAtOnce.load(), ++openNow);
        std::scoped_lock lock(mutex_);
        callbacks_ = std::move(callbacks);
        return result;
    }
    void close() override {
        ++closes;
        --openNow;
        std::scoped_lock lock(mutex_);
        // With the callbacks cleared, frames delivered after a close go nowhere.
        callbacks_ = {};
    }
    QString deviceName() const override { return QStringLiteral("Câmera de teste"); }

    // Copies the callback under the lock and calls it after the lock is released. A callback that
    // led to close() on this thread would otherwise lock the same mutex twice.
    void deliver(const QVideoFrame& frame) {
        std::function<void(const QVideoFrame&)> f;
        {
            std::scoped_lock lock(mutex_);
            f = callbacks_.frame;
        }
        if (f) f(frame);
    }
    void fail(const QString& text) {
        std::function<void(const QString&)> f;
        {
            std::scoped_lock lock(mutex_);
            f = callbacks_.error;
        }
        if (f) f(text);
    }

private:
    std::mutex mutex_;
    Callbacks callbacks_;
};

// Answers a permission request at once, inside the call, with no dialog and no second thread.
class Authorizer final : public CameraAuthorizer {
public:
    Status answer = Status::authorized;
    bool grant = true;
    Status status() override { return answer; }
    void request(std::function<void(bool)> reply) override {
        // Updated before the reply, so code that asks for the status from inside the reply sees
        // the new answer.
        answer = grant ? Status::authorized : Status::denied;
        reply(grant);
    }
};

struct CameraFixture {
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
    std::shared_ptr<Authorizer> authorizer = std::make_shared<Authorizer>();
    // The streamer holds a pointer to this clock, so the clock is declared first and destroyed
    // after it.
    tetherkit::ManualClock clock;
    std::unique_ptr<CameraStreamer> streamer;
    Inbox inbox;

    explicit CameraFixture(tetherkit::Clock::Duration watchdog = tetherkit::seconds(3)) {
        CameraStreamer::Options options;
        options.source = camera;
        options.authorizer = authorizer;
        options.clock = &clock;
        options.watchdogInterval = watchdog;
        streamer = std::make_unique<CameraStreamer>(options);
    }
    void request(ScreenRequest::Mode mode, std::int64_t maxWidth = 1280, double fps = 10) {
        // The arguments left to the caller are mode, width limit and rate; the others are the same
        // for all tests that use this helper.
        streamer->handle({mode, maxWidth, 0.6, fps, std::nullopt}, inbox.reply());
        tetherkit::drain(streamer->queue());
    }
    // Delivers a frame and waits until the camera queue has handled it.
    void frame(int width = 1920, int height = 1080) {
        camera->deliver(videoFrame(width, height, 0xff3366cc));
        tetherkit::drain(streamer->queue());
    }
};

TEST(CameraStreamer, StartFramesSizesAndStop) {
    CameraFixture f;
    tetherkit::CapturingLogSink logs;
    struct Case {
        std::int64_t maxWidth;
        int width;
        int height;
    };
    int expected = 0;
    // The width limit is held between 240 and 1280, and the height follows the 1920 × 1080 source:
    // 5000 becomes 1280 × 720, and 100 becomes 240 × 135.
    for (const Case c : {Case{5000, 1280, 720}, Case{1280, 1280, 720}, Case{640, 640, 360}, Case{100, 240, 135}}) {
        f.request(ScreenRequest::Mode::start, c.maxWidth);
        // One second is well past the 100 ms between frames at the default rate of 10, so
        // throttling cannot drop this frame.
        f.clock.advance(tetherkit::seconds(1));
        f.frame();
        // The inbox keeps earlier pictures, so the number waited for grows by one with each case.
        const auto frames = f.inbox.waitFor<CameraFrame>(static_cast<std::size_t>(++expected));
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(expected));
        EXPECT_EQ(frames.back().width, c.width) << c.maxWidth;
        EXPECT_EQ(frames.back().height, c.height) << c.maxWidth;
        int w = 0;
        int h = 0;
        const auto decoded = decodeJpeg(frames.back().value, w, h);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(w, c.width);
        // Steps to the middle pixel, at 4 bytes per pixel. Its bytes come as blue, green, red, and
        // the tolerance of 6 allows for JPEG loss.
        const auto* centre = &(*decoded)[(static_cast<std::size_t>(h / 2) * w + w / 2) * 4];
        EXPECT_NEAR(centre[0], 0xcc, 6);
        EXPECT_NEAR(centre[1], 0x66, 6);
        EXPECT_NEAR(centre[2], 0x33, 6);
    }
    // A picture within the limit keeps its own size.
    f.clock.advance(tetherkit::seconds(1));
    // The last request set the limit to 240, so a picture 200 wide is sent as it is and not
    // enlarged.
    f.frame(200, 100);
    EXPECT_EQ(f.inbox.waitFor<CameraFrame>(5).back().width, 200);
    EXPECT_EQ(f.camera->opens, 1) << "repeated starts keep the one session";
    EXPECT_EQ(logs.linesStartingWith("PocketSteer: camera session started (Câmera de teste)").size(), 1u);
    f.request(ScreenRequest::Mode::stop);
    EXPECT_FALSE(f.streamer->sessionOpen());
    EXPECT_EQ(f.camera->closes, 1);
    // Delivered after the stop; the count below stays at 5, from four cases and the small picture.
    f.frame();
    EXPECT_EQ(f.inbox.all<CameraFrame>().size(), 5u);
}

TEST(CameraStreamer, ThrottleByRate) {
    struct Case {
        double fps;
        std::chrono::milliseconds interval;
    };
    for (const Case c : {Case{0, std::chrono::milliseconds(1000)}, Case{0.5, std::chrono::milliseconds(1000)},
                         Case{1, std::chrono::milliseconds(1000)}, Case{10, std::chrono::milliseconds(100)}}) {
        // A new fixture for each rate, so the time of the last frame sent does not carry over.
        CameraFixture f;
        f.request(ScreenRequest::Mode::start, 320, c.fps);
        // The first frame goes out without any wait.
        f.frame();
        f.clock.advance(c.interval - std::chrono::milliseconds(1));
        f.frame();  // too soon
        f.clock.advance(std::chrono::milliseconds(1));
        f.frame();
        // The first and third frames were sent. Rates of 0 and 0.5 behave like 1, so the longest
        // interval is one second.
        EXPECT_EQ(f.inbox.all<CameraFrame>().size(), 2u) << c.fps;
    }
    // At the other end the rate stops at 15 per second, even when 30 is asked for.
    EXPECT_EQ(CameraStreamer::frameInterval(30), tetherkit::seconds(1.0 / 15));
}

TEST(CameraStreamer, OnceSendsOnePictureAndCloses) {
    CameraFixture f;
    f.request(ScreenRequest::Mode::once);
    // The session stays open until a picture has been sent, as there is none at the time of the
    // request.
    EXPECT_TRUE(f.streamer->sessionOpen());
    f.frame();
    EXPECT_EQ(f.inbox.waitFor<CameraFrame>(1).size(), 1u);
    EXPECT_FALSE(f.streamer->sessionOpen());
    EXPECT_EQ(f.camera->closes, 1);
}

TEST(CameraStreamer, ClosesItselfAfterTheLastRequest) {
    // A short watchdog interval, so the check for an old request comes round quickly in real time.
    CameraFixture f(std::chrono::milliseconds(1));
    f.request(ScreenRequest::Mode::start);
    f.clock.advance(tetherkit::seconds(19));
    f.request(ScreenRequest::Mode::start);  // the phone repeats its request
    f.clock.advance(tetherkit::seconds(19));
    tetherkit::drain(f.streamer->queue());
    // The clock is now 38 seconds past the first request but 19 past the second. Being open here
    // shows that the time counts from the latest request.
    EXPECT_TRUE(f.streamer->sessionOpen());
    // Now 21 seconds since the last request, which is past the limit.
    f.clock.advance(tetherkit::seconds(2));
    // The watchdog acts by itself, so the test waits in real time. The 60 seconds just keep a
    // failing test from hanging.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (f.streamer->sessionOpen() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_FALSE(f.streamer->sessionOpen());
    EXPECT_EQ(f.camera->closes, 1);
}

TEST(CameraStreamer, NoticesForEveryWayTheCameraIsUnavailable) {
    struct Case {
        CameraAuthorizer::Status status;
        bool grant;
        CameraSource::OpenResult open;
        std::vector<std::string_view> notices;
        bool opened;
    };
    using S = CameraAuthorizer::Status;
    using R = CameraSource::OpenResult;
    // A permission not yet decided gives the asking notice first, then a second one if it is
    // refused. The last two cases have permission, so their notice comes from the result of
    // opening the camera.
    const Case cases[] = {
        {S::denied, true, R::opened, {screentexts::cameraPermission}, false},
        {S::restricted, true, R::opened, {screentexts::cameraPermission}, false},
        {S::notDetermined, false, R::opened, {screentexts::cameraAsking, screentexts::cameraPermission}, false},
        {S::notDetermined, true, R::opened, {screentexts::cameraAsking}, true},
        {S::authorized, true, R::noDevice, {screentexts::cameraMissing}, false},
        {S::authorized, true, R::cannotOpen, {screentexts::cameraCannotOpen}, false},
    };
    for (const auto& c : cases) {
        CameraFixture f;
        f.authorizer->answer = c.status;
        f.authorizer->grant = c.grant;
        f.camera->result = c.open;
        f.request(ScreenRequest::Mode::start);
        // Picks up work that the permission reply may have queued behind the request itself.
        tetherkit::drain(f.streamer->queue());
        const auto notices = f.inbox.all<Notice>();
        // Stops here when the counts differ, because the loop below indexes both lists together.
        ASSERT_EQ(notices.size(), c.notices.size());
        for (std::size_t i = 0; i < notices.size(); ++i) EXPECT_EQ(notices[i].value, c.notices[i]);
        EXPECT_EQ(f.streamer->sessionOpen(), c.opened);
    }
}

TEST(CameraStreamer, RuntimeErrorClosesTheSessionSoTheNextRequestReopens) {
    CameraFixture f;
    tetherkit::CapturingLogSink logs;
    f.request(ScreenRequest::Mode::start);
    f.camera->fail(QStringLiteral("device busy"));
    // The error is handled on the streamer's queue, and fail() does not wait for that.
    tetherkit::drain(f.streamer->queue());
    EXPECT_EQ(logs.linesStartingWith("PocketSteer camera error: device busy").size(), 1u);
    const auto notices = f.inbox.all<Notice>();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].value, screentexts::cameraRuntimeError);
    EXPECT_FALSE(f.streamer->sessionOpen());
    f.request(ScreenRequest::Mode::start);
    EXPECT_TRUE(f.streamer->sessionOpen());
    EXPECT_EQ(f.camera->opens, 2);
    // Two opens with a peak of one show that the failed session was closed before the new one
    // began.
    EXPECT_EQ(f.camera->mostOpenAtOnce, 1);
}

// Uses the real source with the default authorizer and clock, and relies on the machine having no
// camera.
TEST(QtCameraSource, NoDeviceGivesTheNoticeAndMakesNoCamera) {
    auto source = std::make_shared<QtCameraSource>();
    CameraStreamer::Options options;
    options.source = source;
    Inbox inbox;
    CameraStreamer streamer(options);
    streamer.handle({ScreenRequest::Mode::start, 640, 0.6, 10, std::nullopt}, inbox.reply());
    // The source asks the GUI thread, which is this one.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Runs the event loop while waiting: blocking this thread would also block the answer it is
    // waiting for.
    while (inbox.all<Notice>().empty() && std::chrono::steady_clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const auto notices = inbox.all<Notice>();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].value, screentexts::cameraMissing);
    EXPECT_EQ(QtCameraSource::camerasMade(), 0);
    EXPECT_FALSE(streamer.sessionOpen());
}

TEST(CameraStreamer, SkipsFramesWhileThePhoneStillHasAPictureWaiting) {
    CameraFixture f;
    std::atomic<std::size_t> pending{0};
    // Calls the streamer directly because the fixture's helper cannot pass a count of waiting
    // bytes. The lambda reads the variable anew at each call, so the test can change the backlog
    // later.
    f.streamer->handle({ScreenRequest::Mode::start, 640, 0.6, 10, std::nullopt}, f.inbox.reply([&] { return pending.load(); }));
    tetherkit::drain(f.streamer->queue());
    f.clock.advance(tetherkit::seconds(1));
    f.frame();
    const auto first = f.inbox.waitFor<CameraFrame>(1);
    ASSERT_EQ(first.size(), 1u);
    // More than the last picture waits behind the socket: frames are dropped before encoding.
    pending = first[0].value.size() + 1;
    // Moving the clock a full second per frame rules out the rate limit, so the backlog must be
    // what drops these frames.
    for (int i = 0; i < 3; ++i) {
        f.clock.advance(tetherkit::seconds(1));
        f.frame();
    }
    EXPECT_EQ(f.inbox.all<CameraFrame>().size(), 1u);
    // At most the last picture waits: the next frame goes.
    pending = first[0].value.size();
    // Equal to the last picture's size is still allowed, while one byte more was not.
    f.clock.advance(tetherkit::seconds(1));
    f.frame();
    EXPECT_EQ(f.inbox.waitFor<CameraFrame>(2).size(), 2u);
    // Ends the session while the backlog variable still exists. It is destroyed before the
    // fixture, and the reply's lambda refers to it.
    f.request(ScreenRequest::Mode::stop);
}

}  // namespace
