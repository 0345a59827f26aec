#include "BrindleCue/Screen/ScreenStreamer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "BrindleCue/Screen/ScreenTexts.hpp"
#include "BrindleCue/Screen/XcbScreenGrabber.hpp"

namespace brindlecue {

using tetherkit::Clock;
using tetherkit::Reply;
using tetherkit::ScreenRequest;
using tetherkit::TetherMessage;
namespace message = tetherkit::message;

struct ScreenStreamer::Core {
    Options options;
    std::shared_ptr<VideoStreamer> video;

    std::mutex lock;  // guards task, running, runningFor, boostUntil
    std::optional<std::stop_source> task;
    std::optional<ScreenRequest> running;
    // The connection whose request `running` is: the same request from another connection is
    // a new caller, not a repeat.
    tetherkit::ConnectionId runningFor{};
    Clock::TimePoint boostUntil = Clock::TimePoint::min();

    std::mutex loopsMutex;  // guards the two counts
    std::condition_variable loopsEnded;
    int threads = 0;  // loop threads still running
    int live = 0;     // loops started and not cancelled

    void stop() {
        {
            std::scoped_lock guard(lock);
            if (task) {
                task->request_stop();
                std::scoped_lock loops(loopsMutex);
                --live;
            }
            task.reset();
            running.reset();
            runningFor = {};
        }
        video->advanceGeneration();
        video->stop();
    }

    bool boosted() {
        std::scoped_lock guard(lock);
        return options.clock->now() < boostUntil;
    }

    // The permission path of a stream or a `once` request.
    // The stream ends before the notice leaves, so a phone that reads the notice finds it ended.
    void permissionMissing(const Reply& reply) {
        options.requestCaptureAccess();
        stop();
        reply(message::Notice{std::string(screentexts::capturePermission)});
    }
};

namespace {

TetherMessage screenFrameMessage(CapturedFrame frame) {
    message::ScreenFrame m;
    m.value = std::move(frame.jpeg);
    m.width = frame.width;
    m.height = frame.height;
    if (frame.cursor) {
        m.cursorX = frame.cursor->x;
        m.cursorY = frame.cursor->y;
    }
    return m;
}

}  // namespace

ScreenStreamer::ScreenStreamer() : ScreenStreamer(Options{}) {}

ScreenStreamer::ScreenStreamer(Options options)
    : core_(std::make_shared<Core>()),
      onceThread_(std::make_unique<tetherkit::DedicatedThread>("pocketsteer.screen.once")),
      onceQueue_(onceThread_->queue()) {
    if (!options.makeGrabber) options.makeGrabber = [] { return std::make_unique<XcbScreenGrabber>(); };
    if (!options.requestCaptureAccess) options.requestCaptureAccess = [] {};
    if (!options.clock) options.clock = &Clock::steady();
    if (!options.video.makeGrabber) options.video.makeGrabber = options.makeGrabber;
    if (!options.video.requestCaptureAccess) options.video.requestCaptureAccess = options.requestCaptureAccess;
    if (!options.video.captureAllowed) {
        auto make = options.makeGrabber;
        options.video.captureAllowed = [make] { return make()->canCapture(); };
    }
    video_ = std::make_shared<VideoStreamer>(options.video);
    core_->options = std::move(options);
    core_->video = video_;
}

ScreenStreamer::~ScreenStreamer() {
    stop();
    onceThread_.reset();
    std::unique_lock loops(core_->loopsMutex);
    core_->loopsEnded.wait(loops, [&] { return core_->threads == 0; });
}

void ScreenStreamer::handle(const ScreenRequest& request, Reply reply) {
    switch (request.mode) {
    case ScreenRequest::Mode::stop:
        stop();
        return;
    case ScreenRequest::Mode::once:
        // One at a time on one worker: a burst of requests never grabs and encodes in parallel.
        onceQueue_.async([this, request, reply = std::move(reply)] {
            if (!onceCapture_) onceCapture_ = std::make_unique<ScreenCapture>(core_->options.makeGrabber());
            if (!onceCapture_->canCapture()) {
                core_->permissionMissing(reply);
                return;
            }
            if (auto frame = onceCapture_->captureFrame(request.maxWidth, request.quality))
                reply(screenFrameMessage(std::move(*frame)));
        });
        return;
    case ScreenRequest::Mode::start:
        break;
    }
    // Each start branch is one step, so concurrent starts cannot leave a loop unstored.
    std::scoped_lock start(startLock_);
    if (request.codec && *request.codec == "h264")
        startVideo(request, std::move(reply));
    else
        startJpeg(request, std::move(reply));
}

void ScreenStreamer::startJpeg(const ScreenRequest& request, Reply reply) {
    const auto connection = reply.connection();
    {
        std::scoped_lock guard(core_->lock);
        // The loop's replies go to one connection: from another, the same request needs a loop
        // of its own, which sends its first picture at once.
        if (core_->running == request && core_->runningFor == connection && core_->task) return;
    }
    stop();
    std::stop_source source;
    {
        std::scoped_lock loops(core_->loopsMutex);
        ++core_->threads;
        ++core_->live;
    }
    std::thread([core = core_, request, reply = std::move(reply), token = source.get_token()] {
        pollLoop(core, request, reply, token);
        std::scoped_lock loops(core->loopsMutex);
        --core->threads;
        core->loopsEnded.notify_all();
    }).detach();
    std::scoped_lock guard(core_->lock);
    core_->task = source;
    core_->running = request;
    core_->runningFor = connection;
}

void ScreenStreamer::startVideo(const ScreenRequest& request, Reply reply) {
    const auto connection = reply.connection();
    bool same;
    bool videoRunning;
    {
        std::scoped_lock guard(core_->lock);
        same = core_->running == request && core_->runningFor == connection;
        videoRunning = core_->running && core_->running->codec && *core_->running->codec == "h264";
    }
    if (same) return;
    // From another connection the running request is a take-over: the update below hands the
    // stream to the new connection, whose first frame is then a key frame.
    if (!videoRunning) stop();
    {
        std::scoped_lock guard(core_->lock);
        core_->running = request;
        core_->runningFor = connection;
    }
    auto state = video_->state();
    if (!state.stream)
        video_->start(request, std::move(reply));
    else
        video_->update(state.stream, state.display, state.generation, request, std::move(reply));
}

void ScreenStreamer::stop() { core_->stop(); }

void ScreenStreamer::setBoostUntil(Clock::TimePoint until) {
    std::scoped_lock guard(core_->lock);
    core_->boostUntil = until;
}

void ScreenStreamer::boost() { setBoostUntil(core_->options.clock->now() + tetherkit::seconds(1.6)); }

std::optional<ScreenRequest> ScreenStreamer::running() {
    std::scoped_lock guard(core_->lock);
    return core_->running;
}

int ScreenStreamer::liveLoops() {
    std::scoped_lock loops(core_->loopsMutex);
    return core_->live;
}

std::optional<CapturedFrame> ScreenStreamer::captureFrame(std::int64_t maxWidth, double quality) {
    static std::mutex mutex;
    static std::unique_ptr<ScreenCapture> capture;
    std::scoped_lock guard(mutex);
    if (!capture) capture = std::make_unique<ScreenCapture>(std::make_unique<XcbScreenGrabber>());
    return capture->captureFrame(maxWidth, quality);
}

Clock::Duration ScreenStreamer::pollWait(double fps, bool boosted) {
    const double wait = fps <= 0.5 ? 2.0 : 1.0 / std::min(fps, 8.0);
    const double chosen = boosted ? std::min(wait, 0.15) : wait;
    return std::chrono::duration_cast<Clock::Duration>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::floor(chosen * 1e9))));
}

std::uint64_t ScreenStreamer::frameSignature(tetherkit::ByteView jpeg, std::optional<CursorFraction> cursor) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a, 64 bits
    for (auto b : jpeg) {
        hash ^= std::to_integer<std::uint8_t>(b);
        hash *= 1099511628211ull;
    }
    std::int64_t term = 0;
    if (cursor)
        term = static_cast<std::int64_t>(cursor->x * 400) * 1000 + static_cast<std::int64_t>(cursor->y * 400);
    return hash + static_cast<std::uint64_t>(term);
}

void ScreenStreamer::pollLoop(const std::shared_ptr<Core>& core, const ScreenRequest& request, const Reply& reply,
                              std::stop_token token) {
    ScreenCapture capture(core->options.makeGrabber());
    bool haveLast = false;  // no picture sent yet, or the permission path forgot it
    std::uint64_t last = 0;
    std::size_t lastSize = 0;
    std::mutex waitMutex;
    std::condition_variable_any wake;
    while (!token.stop_requested()) {
        if (capture.canCapture()) {
            // While the phone still has a picture waiting, this pass takes none.
            if (reply.pendingBytes() <= lastSize) {
                if (auto frame = capture.captureFrame(request.maxWidth, request.quality)) {
                    const auto signature = ScreenStreamer::frameSignature(frame->jpeg, frame->cursor);
                    if (!haveLast || last != signature) {
                        haveLast = true;
                        last = signature;
                        lastSize = frame->jpeg.size();
                        reply(screenFrameMessage(std::move(*frame)));
                    }
                }
            }
        } else {
            core->permissionMissing(reply);
            haveLast = false;
        }
        const auto wait = ScreenStreamer::pollWait(request.fps, core->boosted());
        std::unique_lock lock(waitMutex);
        wake.wait_for(lock, token, wait, [] { return false; });
    }
}

}  // namespace brindlecue
