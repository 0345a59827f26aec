// The screen streamer's bookkeeping with a fake screen: concurrent starts, equal and different
// requests, `once` requests, the permission path, the phone that reads slowly.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "BrindleCue/Screen/ScreenStreamer.hpp"
#include "BrindleCue/Screen/ScreenTexts.hpp"
#include "ScreenTestSupport.hpp"

using namespace brindlecue;
using namespace screentest;
using tetherkit::ScreenRequest;
using tetherkit::message::Notice;
using tetherkit::message::ScreenFrame;

namespace {

// Runs the streamer against a FakeGrabber, whose Screen the tests can change while loops are
// running. The factory captures the shared pointer, so each grabber the streamer makes sees the
// same pixels, permission flag and grab count as the test. Requests go in through handle, answers
// collect in an Inbox, and liveLoops and running show the state left behind. Tests wait for a
// picture before they change the screen or send the next request, so that the stream is known to
// be working by then.
ScreenStreamer::Options fakeScreen(const std::shared_ptr<FakeGrabber::Screen>& screen) {
    ScreenStreamer::Options options;
    options.makeGrabber = [screen] { return std::make_unique<FakeGrabber>(screen); };
    return options;
}

TEST(ScreenStreamer, TwoPhonesStartingTogetherLeaveExactlyOneLoop) {
    auto screen = std::make_shared<FakeGrabber::Screen>();
    Inbox first;
    Inbox second;
    ScreenStreamer streamer(fakeScreen(screen));
    for (int round = 0; round < 200; ++round) {
        // The barrier releases both threads together, so that the two handle calls overlap as
        // often as possible; 200 rounds give many different interleavings.
        std::barrier together(2);
        const ScreenRequest a{ScreenRequest::Mode::start, 320 + round, 0.5, 1, std::nullopt};
        // Within a round the widths differ, so neither start equals the other. This width is also
        // the first thread's in the next round, so a start may meet an equal stream that is
        // already running.
        const ScreenRequest b{ScreenRequest::Mode::start, 321 + round, 0.5, 1, std::nullopt};
        std::thread one([&] {
            together.arrive_and_wait();
            streamer.handle(a, first.reply());
        });
        std::thread two([&] {
            together.arrive_and_wait();
            streamer.handle(b, second.reply());
        });
        one.join();
        two.join();
        ASSERT_EQ(streamer.liveLoops(), 1) << "round " << round;
        const auto running = streamer.running();
        ASSERT_TRUE(running);
        // Either phone may win the race, but the stored request must be one of the two as a whole,
        // not a mixture.
        EXPECT_TRUE(*running == a || *running == b);
    }
    streamer.stop();
    EXPECT_EQ(streamer.liveLoops(), 0);
}

TEST(ScreenStreamer, EqualStartKeepsTheLoopAnyDifferenceRestartsIt) {
    auto screen = std::make_shared<FakeGrabber::Screen>();
    Inbox inbox;
    ScreenStreamer streamer(fakeScreen(screen));
    // At a rate of 0.5 the loop waits two seconds between passes, and the fake screen stays
    // unchanged, so a further picture points to a new loop.
    const ScreenRequest request{ScreenRequest::Mode::start, 320, 0.5, 0.5, std::nullopt};
    streamer.handle(request, inbox.reply());
    ASSERT_EQ(inbox.waitFor<ScreenFrame>(1).size(), 1u);
    streamer.handle(request, inbox.reply());
    EXPECT_EQ(streamer.liveLoops(), 1);
    EXPECT_EQ(inbox.all<ScreenFrame>().size(), 1u) << "an equal start sends nothing";
    // Only the quality differs: a new loop sends its first picture at once, though nothing changed.
    auto changed = request;
    changed.quality = 0.6;
    streamer.handle(changed, inbox.reply());
    EXPECT_EQ(inbox.waitFor<ScreenFrame>(2).size(), 2u);
    EXPECT_EQ(streamer.running(), changed);
    // A codec that only looks like "h264" starts a JPEG stream.
    auto almost = request;
    // The comparison with the codec name is case-sensitive.
    almost.codec = "H264";
    streamer.handle(almost, inbox.reply());
    EXPECT_EQ(inbox.waitFor<ScreenFrame>(3).size(), 3u);
    EXPECT_EQ(streamer.liveLoops(), 1);
    streamer.handle({ScreenRequest::Mode::stop, 0, 0, 0, std::nullopt}, inbox.reply());
    EXPECT_EQ(streamer.liveLoops(), 0);
    EXPECT_FALSE(streamer.running());
}

TEST(ScreenStreamer, OnceRequestsEachGetAPictureOneAtATime) {
    auto screen = std::make_shared<FakeGrabber::Screen>();
    Inbox inbox;
    ScreenStreamer streamer(fakeScreen(screen));
    for (int i = 0; i < 8; ++i) streamer.handle({ScreenRequest::Mode::once, 160, 0.5, 0, std::nullopt}, inbox.reply());
    const auto frames = inbox.waitFor<ScreenFrame>(8);
    EXPECT_EQ(frames.size(), 8u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.width, 160);
        EXPECT_EQ(f.height, 90);
        // The fake pointer stands at (10, 10) on a screen 640 wide.
        EXPECT_DOUBLE_EQ(*f.cursorX, 10.0 / 640);
    }
    EXPECT_EQ(streamer.liveLoops(), 0);
    EXPECT_FALSE(streamer.running()) << "once requests change no state";
}

TEST(ScreenStreamer, WithoutCapturePermissionNoticeAndStop) {
    auto screen = std::make_shared<FakeGrabber::Screen>();
    int asked = 0;
    auto options = fakeScreen(screen);
    options.requestCaptureAccess = [&] { ++asked; };
    Inbox inbox;
    ScreenStreamer streamer(options);
    streamer.handle({ScreenRequest::Mode::start, 320, 0.5, 1, std::nullopt}, inbox.reply());
    ASSERT_EQ(inbox.waitFor<ScreenFrame>(1).size(), 1u);
    {
        // The grabber reads the flag under this same mutex, possibly on a streamer thread.
        std::scoped_lock lock(screen->mutex);
        screen->allowed = false;
    }
    Inbox once;
    streamer.handle({ScreenRequest::Mode::once, 320, 0.5, 1, std::nullopt}, once.reply());
    const auto notices = once.waitFor<Notice>(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].value, screentexts::capturePermission);
    EXPECT_TRUE(once.all<ScreenFrame>().empty());
    EXPECT_EQ(streamer.liveLoops(), 0) << "a once request without permission ends the running stream";
    EXPECT_FALSE(streamer.running());
    EXPECT_GE(asked, 1);
}

TEST(ScreenStreamer, SkipsPicturesWhileThePhoneStillHasOneWaiting) {
    auto screen = std::make_shared<FakeGrabber::Screen>();
    Inbox inbox;
    ScreenStreamer streamer(fakeScreen(screen));
    std::atomic<std::size_t> pending{0};
    std::atomic<int> asked{0};
    // The callback answers with whatever pending holds at that moment, so the test can block and
    // release the phone while the stream runs.
    streamer.handle({ScreenRequest::Mode::start, 320, 0.5, 8, std::nullopt}, inbox.reply([&] {
                        ++asked;
                        return pending.load();
                    }));
    ASSERT_EQ(inbox.waitFor<ScreenFrame>(1).size(), 1u);
    pending = 10'000'000;
    int grabsBefore;
    {
        std::scoped_lock lock(screen->mutex);
        grabsBefore = screen->grabs;
        // The new pixels would make a new picture due, so what holds it back is the pending bytes
        // and not an unchanged screen.
        screen->pixels.assign(screen->pixels.size(), 200);  // the screen changed
    }
    const int askedBefore = asked;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (asked < askedBefore + 3 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    {
        std::scoped_lock lock(screen->mutex);
        // One extra grab is allowed because a pass may have asked for the pending bytes just
        // before they were raised. Its picture is also why two frames are accepted below.
        EXPECT_LE(screen->grabs, grabsBefore + 1) << "no picture is taken while one waits";
    }
    EXPECT_LE(inbox.all<ScreenFrame>().size(), 2u);
    pending = 0;
    EXPECT_GE(inbox.waitFor<ScreenFrame>(2).size(), 2u);
    // The callback refers to pending and asked, which are destroyed before the streamer because
    // they are declared after it, so the loop has to end while both still exist.
    streamer.stop();
}

}  // namespace
