#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "BrindleCue/Screen/Displays.hpp"
#include "BrindleCue/Screen/H264Encoder.hpp"
#include "BrindleCue/Screen/PictureCap.hpp"
#include "BrindleCue/Screen/ScreenGrabber.hpp"
#include "BrindleCue/Screen/StreamConfiguration.hpp"
#include "BrindleCue/Screen/VideoEncoder.hpp"
#include "TetherKit/Link/Reply.hpp"
#include "TetherKit/Protocol/ScreenRequest.hpp"
#include "TetherKit/Support/Clock.hpp"
#include "TetherKit/Support/DedicatedThread.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

namespace brindlecue {

/// Streams one display to the phone as H.264 video. The serial queue "pocketsteer.video", on a
/// thread of its own, grabs the display at the stream's rate, skips pictures identical to the
/// previous one (a still screen costs no encoding and no traffic), converts and encodes the rest
/// and sends each access unit as `videoFrame`; a 16 ms timer on the same queue sends the pointer
/// as `cursorPosition` when it moved. A running stream takes a new size and rate without a
/// restart and follows its monitor when the monitor's mode changes; a failing grab stops it, and
/// 1.5 s later it resumes or, when it cannot grab again, starts anew, for the phone that holds
/// the stream by then (another phone may have taken it over meanwhile).
///
/// `generation` orders starts, updates, retries and stops: deferred work of an older generation
/// does nothing. `lock` guards the fields below and is never held across a grab, an encode or a
/// call of `reply`.
///
/// Each stream owns its encoder, its clock (presentation times count from its own start), its
/// last picture and that picture's encoded size, so nothing of one stream leaks into the next:
/// the first frame any phone receives from a stream is a key frame, also when another phone takes
/// over a running stream, and a stream re-sends only a picture it grabbed itself. An access unit
/// of `maxPictureBytes` or more is dropped and the next picture is a forced key frame, so the
/// phone never decodes against a missing reference; while the phone still has a picture waiting
/// (the reply's pending bytes exceed the size of the last picture the stream sent, none for a
/// stream that has sent nothing yet) a tick is idle and the cursor timer waits too.
class VideoStreamer {
public:
    struct Options {
        /// Makes the queue's grabber (once, on the queue).
        std::function<std::unique_ptr<ScreenGrabber>()> makeGrabber;
        /// Whether the screen may be captured; asked on the caller's thread at each start.
        std::function<bool()> captureAllowed;
        /// Asks the system for the capture permission again (nothing to do on X11).
        std::function<void()> requestCaptureAccess;
        /// Opens an encoder (on the queue); none with `error` set when it cannot. H.264 by default.
        std::function<std::unique_ptr<VideoEncoder>(const H264Encoder::Settings&, std::string& error)> makeEncoder;
        const tetherkit::Clock* clock = &tetherkit::Clock::steady();
        tetherkit::Clock::Duration retryDelay = tetherkit::seconds(1.5);
        tetherkit::Clock::Duration cursorInterval = std::chrono::milliseconds(16);
        std::int64_t keyIntervalMs = 2000;
        /// Access units of this many bytes or more are not sent.
        std::size_t pictureCap = maxPictureBytes;
    };

    /// A running capture of one display: the handle compared by deferred work.
    struct Stream;
    using StreamHandle = std::shared_ptr<Stream>;

    /// What `ScreenStreamer` reads together under `lock`.
    struct State {
        StreamHandle stream;
        DisplayId display = 0;
        std::int64_t generation = 0;
    };

    VideoStreamer();
    explicit VideoStreamer(Options options);
    ~VideoStreamer();
    VideoStreamer(const VideoStreamer&) = delete;
    VideoStreamer& operator=(const VideoStreamer&) = delete;

    /// Starts a stream of the display under the pointer, ending any earlier one. The permission
    /// check runs on the caller's thread; the rest on the video queue.
    void start(const tetherkit::ScreenRequest& request, tetherkit::Reply reply);

    /// Gives the running stream the request's size and rate (on the video queue), re-sending the
    /// last picture at the new size; starts anew when the display is gone or the stream failed.
    void update(StreamHandle stream, DisplayId display, std::int64_t generation, tetherkit::ScreenRequest request,
                tetherkit::Reply reply);

    /// Ends capture and encoding and drops `reply` and the cursor timer. Callers first advance
    /// the generation (`start` does so itself).
    void stop();

    State state();
    void advanceGeneration();

    /// The queue's label, for tests that check where work ran.
    const tetherkit::SerialQueue& queue() const { return queue_; }

private:
    void startOnQueue(tetherkit::ScreenRequest request, tetherkit::Reply reply, std::int64_t generation);
    void updateOnQueue(StreamHandle stream, DisplayId display, std::int64_t generation, tetherkit::ScreenRequest request,
                       tetherkit::Reply reply);
    void scheduleTick(StreamHandle stream, tetherkit::Clock::TimePoint deadline);
    void tick(const StreamHandle& stream, tetherkit::Clock::TimePoint deadline, std::uint64_t chain);
    void streamStopped(const StreamHandle& stream, const std::string& error);
    void retry(tetherkit::ScreenRequest request, tetherkit::Reply reply, std::int64_t generation);
    void followMonitor(const StreamHandle& stream, const Monitor& monitor);
    void resendLastFrame(const StreamHandle& stream);
    VideoEncoder* compressionSession(Stream& stream, int width, int height, double fps);
    void encodeAndSend(const StreamHandle& stream, const BgrxImage& picture, std::int64_t pts);
    void startCursorTimer();
    void cursorTick(std::uint64_t timer);
    std::optional<CursorFraction> normalizedCursor(DisplayId display);
    ScreenGrabber& grabber();
    /// The phone still has a picture of `stream` waiting; on the video queue.
    bool phoneBusy(const tetherkit::Reply& reply, const Stream& stream);

    Options options_;

    std::mutex lock_;
    StreamHandle stream_;
    tetherkit::Reply reply_;
    tetherkit::ScreenRequest request_{tetherkit::ScreenRequest::Mode::stop, 1280, 0.6, 3.0, std::nullopt};
    DisplayId display_ = 0;
    std::int64_t generation_ = 0;
    std::uint64_t cursorTimer_ = 0;
    std::optional<CursorFraction> lastCursor_;

    std::unique_ptr<ScreenGrabber> grabber_;  // the video queue's own

    std::unique_ptr<tetherkit::DedicatedThread> thread_;
    const tetherkit::SerialQueue& queue_;  // owned by the thread
};

}  // namespace brindlecue
