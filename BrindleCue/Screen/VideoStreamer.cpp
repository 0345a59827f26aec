#include "BrindleCue/Screen/VideoStreamer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BrindleCue/Screen/PictureCap.hpp"
#include "BrindleCue/Screen/ScreenTexts.hpp"
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"
#include "TetherKit/Support/Log.hpp"

namespace brindlecue {

using tetherkit::Clock;
using tetherkit::Reply;
using tetherkit::ScreenRequest;
using tetherkit::TetherMessage;
namespace message = tetherkit::message;

struct VideoStreamer::Stream {
    Monitor display;                 // under the streamer's lock
    StreamConfiguration config;      // under the streamer's lock
    Clock::Duration period{};        // under the streamer's lock
    Clock::TimePoint started;        // fixed
    std::atomic<bool> stopped{false};
    // The rest belongs to the video queue. The stream's own encoder and clock: a new stream
    // starts with a fresh encoder, so with a key frame, at presentation time 0.
    bool capturing = false;          // its first grab succeeded
    std::uint64_t ticks = 0;         // the running chain of ticks; a resumed stream starts anew
    bool sentAny = false;
    std::unique_ptr<VideoEncoder> encoder;
    std::string encoderError;        // the last failure to make `encoder`, logged once
    std::int64_t lastTime = -1;      // presentation time of the newest picture encoded, in ms
    bool forceKeyframe = false;
    // The size of the last picture this stream sent: while the phone has more than that waiting,
    // a picture of this stream still waits. A new stream has sent none, so any bytes still
    // waiting hold it back, however large an earlier stream's pictures were.
    std::size_t lastPictureBytes = 0;
    // The newest picture this stream grabbed, for re-sending at a new size or to a phone that
    // takes the stream over. A new stream has none: another stream's picture may show what the
    // screen no longer shows, or another monitor.
    std::vector<std::uint8_t> lastPixels;
    int lastWidth = 0;
    int lastHeight = 0;
};

namespace {

Clock::Duration periodFor(const StreamConfiguration& config) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(1.0 / config.captureRate));
}

VideoStreamer::Options withDefaults(VideoStreamer::Options options) {
    if (!options.makeGrabber) options.makeGrabber = [] { return std::make_unique<XcbScreenGrabber>(); };
    if (!options.captureAllowed) options.captureAllowed = [] { return XcbScreenGrabber().canCapture(); };
    if (!options.requestCaptureAccess) options.requestCaptureAccess = [] {};
    if (!options.makeEncoder)
        options.makeEncoder = [](const H264Encoder::Settings& settings, std::string& error) -> std::unique_ptr<VideoEncoder> {
            return H264Encoder::create(settings, error);
        };
    if (!options.clock) options.clock = &Clock::steady();
    return options;
}

}  // namespace

VideoStreamer::VideoStreamer() : VideoStreamer(Options{}) {}

VideoStreamer::VideoStreamer(Options options)
    : options_(withDefaults(std::move(options))),
      thread_(std::make_unique<tetherkit::DedicatedThread>("pocketsteer.video")),
      queue_(thread_->queue()) {}

VideoStreamer::~VideoStreamer() {
    stop();
    thread_.reset();  // joins the queue's thread before the fields its work uses go away
}

VideoStreamer::State VideoStreamer::state() {
    std::scoped_lock lock(lock_);
    return {stream_, display_, generation_};
}

void VideoStreamer::advanceGeneration() {
    std::scoped_lock lock(lock_);
    ++generation_;
}

ScreenGrabber& VideoStreamer::grabber() {
    if (!grabber_) grabber_ = options_.makeGrabber();
    return *grabber_;
}

bool VideoStreamer::phoneBusy(const Reply& reply, const Stream& stream) {
    return reply.pendingBytes() > stream.lastPictureBytes;
}

void VideoStreamer::start(const ScreenRequest& request, Reply reply) {
    std::int64_t generation;
    {
        std::scoped_lock lock(lock_);
        generation = ++generation_;
    }
    stop();
    if (!options_.captureAllowed()) {
        if (!options_.captureAllowed()) options_.requestCaptureAccess();
        reply(message::Notice{std::string(screentexts::capturePermission)});
        return;
    }
    queue_.async([this, request, reply = std::move(reply), generation] { startOnQueue(request, reply, generation); });
}

void VideoStreamer::startOnQueue(ScreenRequest request, Reply reply, std::int64_t generation) {
    auto& g = grabber();
    const auto monitors = g.monitors();
    if (monitors.empty()) {
        // A screen without any monitor ends the start quietly; one that cannot be read at all is
        // a failed start.
        if (!g.canCapture()) {
            tetherkit::log("PocketSteer: video failed: the displays cannot be read", tetherkit::LogLevel::error);
            reply(message::Notice{std::string(screentexts::videoFailed)});
        }
        return;
    }
    const auto chosen = displayUnderPointer(monitors, g.pointer());
    const Monitor display = findMonitor(monitors, chosen).value_or(monitors.front());
    {
        std::scoped_lock lock(lock_);
        if (generation_ != generation) return;
    }
    setCurrentDisplay(display);
    auto stream = std::make_shared<Stream>();
    stream->display = display;
    stream->config = streamConfiguration(request.maxWidth, display.bounds.width, display.bounds.height, request.fps);
    stream->period = periodFor(stream->config);
    stream->started = options_.clock->now();
    {
        std::scoped_lock lock(lock_);
        if (generation_ != generation) return;
        stream_ = stream;
        reply_ = reply;
        request_ = request;
        display_ = display.id;
    }
    std::string error;
    if (!g.grab(display.bounds, error)) {
        stream->stopped = true;
        tetherkit::log("PocketSteer: video failed: " + error, tetherkit::LogLevel::error);
        reply(message::Notice{std::string(screentexts::videoFailed)});
        return;
    }
    stream->capturing = true;
    startCursorTimer();
    char line[128];
    std::snprintf(line, sizeof line, "PocketSteer: video started %dx%d @%.0f fps", stream->config.width,
                  stream->config.height, request.fps);
    tetherkit::log(line);
    scheduleTick(stream, options_.clock->now());
}

void VideoStreamer::update(StreamHandle stream, DisplayId display, std::int64_t generation, ScreenRequest request,
                           Reply reply) {
    queue_.async([this, stream = std::move(stream), display, generation, request, reply = std::move(reply)] {
        updateOnQueue(stream, display, generation, request, reply);
    });
}

void VideoStreamer::updateOnQueue(StreamHandle stream, DisplayId display, std::int64_t generation,
                                  ScreenRequest request, Reply reply) {
    auto& g = grabber();
    const auto monitor = findMonitor(g.monitors(), display);
    {
        std::scoped_lock lock(lock_);
        if (generation_ != generation) return;
    }
    if (!monitor || !stream) {
        start(request, reply);
        return;
    }
    // A stream that a failing grab stopped takes the update only when it can grab again; one
    // whose capture never started cannot take it at all. Either refusal restarts the stream.
    bool resume = false;
    if (stream->stopped) {
        std::string error = "the capture never started";
        if (!stream->capturing || !g.grab(monitor->bounds, error)) {
            tetherkit::log("PocketSteer: video update failed, restarting: " + error, tetherkit::LogLevel::error);
            {
                std::scoped_lock lock(lock_);
                if (generation_ != generation) return;
            }
            start(request, reply);
            return;
        }
        resume = true;
    }
    const auto config = streamConfiguration(request.maxWidth, monitor->bounds.width, monitor->bounds.height, request.fps);
    bool newPhone;
    {
        std::scoped_lock lock(lock_);
        if (generation_ != generation || stream_ != stream) return;
        stream->display = *monitor;
        stream->config = config;
        stream->period = periodFor(config);
        newPhone = reply.connection() != reply_.connection();
        request_ = request;
        reply_ = reply;
        if (resume) stream->stopped = false;
    }
    // A phone that takes over the stream has none of its earlier pictures.
    if (newPhone) stream->forceKeyframe = true;
    resendLastFrame(stream);
    if (resume) {
        ++stream->ticks;  // a tick still pending from before the failure ends there
        scheduleTick(stream, options_.clock->now());
    }
}

void VideoStreamer::scheduleTick(StreamHandle stream, Clock::TimePoint deadline) {
    const auto delay = std::max(Clock::Duration::zero(), deadline - options_.clock->now());
    const auto chain = stream->ticks;
    queue_.asyncAfter(delay, [this, stream = std::move(stream), deadline, chain] { tick(stream, deadline, chain); });
}

void VideoStreamer::tick(const StreamHandle& stream, Clock::TimePoint deadline, std::uint64_t chain) {
    if (chain != stream->ticks) return;
    Reply reply;
    Monitor shown;
    Clock::Duration period;
    {
        std::scoped_lock lock(lock_);
        if (stream_ != stream || stream->stopped) return;
        reply = reply_;
        shown = stream->display;
        period = stream->period;
    }
    // The next tick keeps to the stream's rhythm; a late tick never causes a burst.
    const auto now = options_.clock->now();
    auto next = deadline + period;
    if (next <= now) next = now + period;
    scheduleTick(stream, next);

    if (!reply || phoneBusy(reply, *stream)) return;  // an idle tick: nothing grabbed, no reference gap
    auto& g = grabber();
    // The monitor as it is now: the stream follows a change of its mode.
    const auto monitor = findMonitor(g.monitors(), shown.id);
    if (!monitor) {
        streamStopped(stream, "the display is gone");
        return;
    }
    if (monitor->bounds != shown.bounds) followMonitor(stream, *monitor);
    std::string error;
    const auto image = g.grab(monitor->bounds, error);
    if (!image) {
        streamStopped(stream, error);
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(image->stride) * static_cast<std::size_t>(image->height);
    auto& last = stream->lastPixels;
    const bool same = stream->sentAny && stream->lastWidth == image->width && stream->lastHeight == image->height &&
                      last.size() == bytes && std::memcmp(last.data(), image->pixels, bytes) == 0;
    if (same) return;
    last.assign(image->pixels, image->pixels + bytes);
    stream->lastWidth = image->width;
    stream->lastHeight = image->height;
    // Milliseconds since this stream started, always increasing.
    const auto sinceStart =
        std::chrono::duration_cast<std::chrono::milliseconds>(options_.clock->now() - stream->started).count();
    stream->lastTime = std::max<std::int64_t>(stream->lastTime + 1, sinceStart);
    stream->sentAny = true;
    encodeAndSend(stream, BgrxImage{last.data(), stream->lastWidth, stream->lastHeight, stream->lastWidth * 4},
                  stream->lastTime);
}

void VideoStreamer::followMonitor(const StreamHandle& stream, const Monitor& monitor) {
    {
        std::scoped_lock lock(lock_);
        if (stream_ != stream) return;
        stream->display = monitor;
        stream->config = streamConfiguration(request_.maxWidth, monitor.bounds.width, monitor.bounds.height, request_.fps);
        stream->period = periodFor(stream->config);
    }
    // Absolute pointer positions go on landing on this display as it is now.
    if (currentDisplayID() == monitor.id) setCurrentDisplay(monitor);
}

VideoEncoder* VideoStreamer::compressionSession(Stream& stream, int width, int height, double fps) {
    if (stream.encoder && stream.encoder->width() == width && stream.encoder->height() == height)
        return stream.encoder.get();
    stream.encoder.reset();
    H264Encoder::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.rate = std::clamp(fps, 5.0, 60.0);
    settings.bitRate = videoBitRate(width, height, fps);
    settings.keyIntervalMs = options_.keyIntervalMs;
    std::string error;
    stream.encoder = options_.makeEncoder(settings, error);
    // Each tick asks again; the same failure is logged once.
    if (!stream.encoder && error != stream.encoderError)
        tetherkit::log("PocketSteer: video encoder failed: " + error, tetherkit::LogLevel::error);
    stream.encoderError = stream.encoder ? std::string() : error;
    return stream.encoder.get();
}

void VideoStreamer::encodeAndSend(const StreamHandle& stream, const BgrxImage& picture, std::int64_t pts) {
    int width;
    int height;
    double fps;
    {
        std::scoped_lock lock(lock_);
        if (stream_ != stream || stream->stopped) return;
        width = stream->config.width;
        height = stream->config.height;
        fps = request_.fps;
    }
    // The encoder is the stream's own: a stop or a start meanwhile cannot hand it to another.
    VideoEncoder* encoder = compressionSession(*stream, width, height, fps);
    if (!encoder) return;
    const bool forceKey = std::exchange(stream->forceKeyframe, false);
    auto encoded = encoder->encode(picture, pts, forceKey);
    if (!encoded) {
        stream->forceKeyframe = stream->forceKeyframe || forceKey;
        return;
    }
    // Too large for one message: dropped, and the next picture must not refer to it.
    if (encoded->annexB.size() > options_.pictureCap - 1) {
        stream->forceKeyframe = true;
        return;
    }
    Reply reply;
    DisplayId display;
    {
        std::scoped_lock lock(lock_);
        // Stopped or replaced meanwhile: what it encoded goes with it.
        if (stream_ != stream || stream->stopped) return;
        reply = reply_;
        display = display_;
    }
    if (!reply) {
        stream->forceKeyframe = true;
        return;
    }
    stream->lastPictureBytes = encoded->annexB.size();
    const auto cursor = normalizedCursor(display);
    message::VideoFrame frame;
    frame.value = std::move(encoded->annexB);
    frame.width = encoder->width();
    frame.height = encoder->height();
    frame.keyframe = encoded->keyframe;
    if (cursor) {
        frame.cursorX = cursor->x;
        frame.cursorY = cursor->y;
    }
    reply(TetherMessage(std::move(frame)));
}

void VideoStreamer::resendLastFrame(const StreamHandle& stream) {
    // Nothing grabbed yet: its first tick sends the screen as it is then, at the size the
    // stream's configuration already holds.
    if (stream->lastPixels.empty()) return;
    stream->lastTime += 1;
    encodeAndSend(stream,
                  BgrxImage{stream->lastPixels.data(), stream->lastWidth, stream->lastHeight, stream->lastWidth * 4},
                  stream->lastTime);
}

void VideoStreamer::streamStopped(const StreamHandle& stream, const std::string& error) {
    tetherkit::log("PocketSteer: video stream stopped: " + error, tetherkit::LogLevel::error);
    stream->stopped = true;
    ScreenRequest request;
    Reply reply;
    std::int64_t generation;
    {
        std::scoped_lock lock(lock_);
        if (stream_ != stream || !reply_) return;
        request = request_;
        reply = reply_;
        generation = generation_;
    }
    queue_.asyncAfter(options_.retryDelay, [this, request, reply, generation] { retry(request, reply, generation); });
}

void VideoStreamer::retry(ScreenRequest request, Reply reply, std::int64_t generation) {
    StreamHandle stream;
    DisplayId display;
    {
        std::scoped_lock lock(lock_);
        if (generation_ != generation) return;
        stream = stream_;
        display = display_;
        // Another phone may have taken the stream over since it stopped (an update keeps the
        // generation): the retry serves whoever holds the stream now, never the phone it had
        // when it failed. What the failure saw counts only where nothing newer was set.
        if (reply_) {
            request = request_;
            reply = reply_;
        }
    }
    if (!stream)
        start(request, reply);
    else
        updateOnQueue(stream, display, generation, request, reply);
}

void VideoStreamer::stop() {
    // The stream's encoder goes with the stream's last handle (a pending tick holds one).
    StreamHandle old;
    {
        std::scoped_lock lock(lock_);
        old = std::move(stream_);
        stream_.reset();
        if (old) old->stopped = true;
        ++cursorTimer_;
        reply_ = Reply();
    }
}

void VideoStreamer::startCursorTimer() {
    std::uint64_t timer;
    {
        std::scoped_lock lock(lock_);
        timer = ++cursorTimer_;
    }
    queue_.async([this, timer] { cursorTick(timer); });
}

void VideoStreamer::cursorTick(std::uint64_t timer) {
    StreamHandle stream;
    Reply reply;
    DisplayId display;
    std::optional<CursorFraction> last;
    {
        std::scoped_lock lock(lock_);
        if (timer != cursorTimer_) return;
        stream = stream_;
        reply = reply_;
        display = display_;
        last = lastCursor_;
    }
    queue_.asyncAfter(options_.cursorInterval, [this, timer] { cursorTick(timer); });
    if (!stream || !reply || phoneBusy(reply, *stream)) return;
    const auto position = normalizedCursor(display);
    if (!position) return;
    if (last && std::abs(position->x - last->x) < 0.0004 && std::abs(position->y - last->y) < 0.0004) return;
    {
        std::scoped_lock lock(lock_);
        lastCursor_ = position;
    }
    reply(message::CursorPosition{position->x, position->y});
}

std::optional<CursorFraction> VideoStreamer::normalizedCursor(DisplayId display) {
    auto& g = grabber();
    const auto monitor = findMonitor(g.monitors(), display);
    if (!monitor) return std::nullopt;
    return cursorFraction(monitor->bounds, g.pointer());
}

}  // namespace brindlecue
