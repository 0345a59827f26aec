#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Screen/ScreenCapture.hpp"
#include "BrindleCue/Screen/VideoStreamer.hpp"
#include "TetherKit/Link/Reply.hpp"
#include "TetherKit/Protocol/ScreenRequest.hpp"
#include "TetherKit/Support/Bytes.hpp"
#include "TetherKit/Support/Clock.hpp"
#include "TetherKit/Support/DedicatedThread.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

namespace brindlecue {

/// Answers the phone's screen requests: one JPEG picture, a JPEG stream that sends a picture
/// only when the screen or the pointer changed (faster for a moment after each input command),
/// or H.264 video through its `VideoStreamer`.
///
/// The JPEG stream runs on a thread of its own with its own grabber; `once` pictures are taken
/// one at a time on one worker thread. Starting a stream is one step under a start lock, so two
/// phones starting streams together leave exactly one loop, the stored one. The running request
/// again from the same connection changes nothing; from another connection it moves the stream
/// there (a new JPEG loop, or the video stream handed over with a key frame first). `lock` guards
/// `task`, `running`, the running request's connection and `boostUntil` for short reads and
/// writes only; it is never held together with the video streamer's lock.
class ScreenStreamer final : public ScreenStreaming {
public:
    struct Options {
        /// Makes a grabber for each capturing thread (the JPEG loop, the `once` worker).
        std::function<std::unique_ptr<ScreenGrabber>()> makeGrabber;
        /// Asks the system for the capture permission again (nothing to do on X11).
        std::function<void()> requestCaptureAccess;
        const tetherkit::Clock* clock = &tetherkit::Clock::steady();
        VideoStreamer::Options video;
    };

    ScreenStreamer();
    explicit ScreenStreamer(Options options);
    ~ScreenStreamer() override;
    ScreenStreamer(const ScreenStreamer&) = delete;
    ScreenStreamer& operator=(const ScreenStreamer&) = delete;

    /// Runs on the requesting phone's callback thread; captures nothing itself.
    void handle(const tetherkit::ScreenRequest& request, tetherkit::Reply reply) override;

    /// Ends the JPEG stream and the video stream.
    void stop() override;

    /// While the current time is before this point, the JPEG stream waits at most 0.15 s.
    void setBoostUntil(tetherkit::Clock::TimePoint until) override;
    /// The host model's call on every input command: boost for 1.6 s from now.
    void boost();

    VideoStreamer& video() { return *video_; }

    /// The request the current stream serves, JPEG or H.264.
    std::optional<tetherkit::ScreenRequest> running();
    /// JPEG loops started and not yet cancelled; at most 1 whatever the callers do.
    int liveLoops();

    /// One picture of the display under the pointer through the process's one-shot grabber, or
    /// none. Sends nothing and never asks for permission. Any thread.
    static std::optional<CapturedFrame> captureFrame(std::int64_t maxWidth, double quality);

    /// The JPEG stream's wait after a pass.
    static tetherkit::Clock::Duration pollWait(double fps, bool boosted);
    /// What the JPEG stream remembers of a picture: a hash of the JPEG plus the pointer's cell.
    static std::uint64_t frameSignature(tetherkit::ByteView jpeg, std::optional<CursorFraction> cursor);

private:
    struct Core;
    static void pollLoop(const std::shared_ptr<Core>& core, const tetherkit::ScreenRequest& request,
                         const tetherkit::Reply& reply, std::stop_token token);
    void startJpeg(const tetherkit::ScreenRequest& request, tetherkit::Reply reply);
    void startVideo(const tetherkit::ScreenRequest& request, tetherkit::Reply reply);

    std::shared_ptr<Core> core_;
    std::shared_ptr<VideoStreamer> video_;
    std::mutex startLock_;
    std::unique_ptr<tetherkit::DedicatedThread> onceThread_;
    const tetherkit::SerialQueue& onceQueue_;  // owned by the thread
    std::unique_ptr<ScreenCapture> onceCapture_;  // the once worker's own
};

}  // namespace brindlecue
