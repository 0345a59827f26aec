/*
 * Turns the phone's camera requests into JPEG pictures sent back through the request's reply.
 * Requests, permission answers, device errors and timer ticks are posted to one serial queue, so
 * session state needs no lock; frames cross over through a one-place slot guarded by a mutex. A
 * request opens the source, each frame taken from the slot is rate-limited, scaled, encoded and
 * sent, and a repeating watchdog closes the source once requests cease. Session and watchdog
 * numbers let queued frames and ticks notice that they belong to an earlier session.
 */
#include "BrindleCue/Screen/CameraStreamer.hpp"

#include <QImage>

#include <algorithm>
#include <future>

#include "BrindleCue/Screen/QtCameraSource.hpp"
#include "BrindleCue/Screen/ScreenTexts.hpp"
#include "BrindleCue/Screen/ShrinkingJpeg.hpp"
#include "TetherKit/Support/Log.hpp"

namespace brindlecue {

using tetherkit::Clock;
using tetherkit::Reply;
using tetherkit::ScreenRequest;
namespace message = tetherkit::message;

namespace {

void notice(const Reply& reply, std::string_view text) { reply(message::Notice{std::string(text)}); }

}  // namespace

CameraStreamer::CameraStreamer() : CameraStreamer(Options{}) {}

CameraStreamer::CameraStreamer(Options options)
    : options_(std::move(options)),
      lastRequest_(Clock::TimePoint::min().time_since_epoch().count()),
      thread_(std::make_unique<tetherkit::DedicatedThread>("pocketsteer.camera")),
      queue_(thread_->queue()) {
    if (!options_.source) options_.source = std::make_shared<QtCameraSource>();
    if (!options_.authorizer) options_.authorizer = std::make_shared<OpenCameraAuthorizer>();
    if (!options_.clock) options_.clock = &Clock::steady();
}

// Waits for a last stop on the queue, so the source is closed there before members go. It must not
// run on the queue itself, where it would wait for a task that cannot start. The promise is shared
// because the task may still be inside set_value when the waiter wakes.
CameraStreamer::~CameraStreamer() {
    auto done = std::make_shared<std::promise<void>>();
    auto stopped = done->get_future();
    queue_.async([this, done] {
        stop();
        done->set_value();
    });
    stopped.wait();
    thread_.reset();
}

// A rate of 0.5 gives 1 s, 4 gives 250 ms and 30 is cut to 15, about 67 ms. Testing low rates
// first keeps zero and negative values out of the division.
Clock::Duration CameraStreamer::frameInterval(double fps) {
    const double seconds = fps <= 1.0 ? 1.0 : 1.0 / std::min(fps, 15.0);
    return tetherkit::seconds(seconds);
}

void CameraStreamer::handle(const ScreenRequest& request, Reply reply) {
    queue_.async([this, request, reply = std::move(reply)] { apply(request, reply); });
}

// Blocks until the queue reaches this task; a call from the queue itself would deadlock.
bool CameraStreamer::sessionOpen() {
    auto answer = std::make_shared<std::promise<bool>>();
    auto open = answer->get_future();
    queue_.async([this, answer] { answer->set_value(session_); });
    return open.get();
}

void CameraStreamer::apply(const ScreenRequest& request, Reply reply) {
    if (request.mode == ScreenRequest::Mode::stop) {
        stop();
        return;
    }
    req_ = request;
    reply_ = reply;
    // Stored before start, since the first watchdog tick would otherwise measure idleness from an
    // older request.
    lastRequest_ = options_.clock->now().time_since_epoch().count();
    // With a session open, a request only replaces the settings and the reply, which apply from
    // the next frame on.
    if (!session_) start(reply);
}

void CameraStreamer::start(const Reply& reply) {
    switch (options_.authorizer->status()) {
    case CameraAuthorizer::Status::notDetermined:
        notice(reply, screentexts::cameraAsking);
        // The answer is posted back to the queue and runs start again, which then sees the new
        // status.
        options_.authorizer->request([this, reply](bool granted) {
            queue_.async([this, reply, granted] {
                if (granted)
                    start(reply);
                else
                    notice(reply, screentexts::cameraPermission);
            });
        });
        return;
    case CameraAuthorizer::Status::restricted:
    case CameraAuthorizer::Status::denied:
        notice(reply, screentexts::cameraPermission);
        return;
    case CameraAuthorizer::Status::authorized:
        break;
    }
    // A session never starts over another: the device would stay busy.
    if (session_) {
        // Reached when a permission answer arrives after another request has already opened a
        // session.
        options_.source->close();
        session_ = false;
    }
    // Raised before the open attempt, so frames of earlier sessions stop matching even if this one
    // fails.
    const std::uint64_t number = ++sessionNumber_;
    CameraSource::Callbacks callbacks;
    callbacks.frame = [this, number](const QVideoFrame& frame) { frameArrived(frame, number); };
    callbacks.error = [this, reply, number](const QString& text) {
        queue_.async([this, text, reply, number] { reportError(text, reply, number); });
    };
    // A failed open leaves session_ false and starts no watchdog, so the next request tries again.
    switch (options_.source->open(std::move(callbacks))) {
    case CameraSource::OpenResult::noDevice:
        notice(reply, screentexts::cameraMissing);
        return;
    case CameraSource::OpenResult::cannotOpen:
        notice(reply, screentexts::cameraCannotOpen);
        return;
    case CameraSource::OpenResult::opened:
        break;
    }
    session_ = true;
    tetherkit::log("PocketSteer: camera session started (" + options_.source->deviceName().toStdString() + ")");
    scheduleWatchdog(++watchdog_);
}

// Each tick schedules the next while its number is current. With the default 3 s interval and 20 s
// limit, a session started at 0 s without further requests passes the tick at 18 s and closes at
// the one at 21 s.
void CameraStreamer::scheduleWatchdog(std::uint64_t watchdog) {
    queue_.asyncAfter(options_.watchdogInterval, [this, watchdog] {
        if (watchdog != watchdog_) return;
        const Clock::TimePoint last{Clock::Duration(lastRequest_.load())};
        if (options_.clock->now() - last > options_.idleLimit) {
            stop();
            return;
        }
        scheduleWatchdog(watchdog);
    });
}

void CameraStreamer::stop() {
    // The tick already scheduled finds another number and ends its chain.
    ++watchdog_;
    if (session_) options_.source->close();
    session_ = false;
    reply_ = Reply();
    std::scoped_lock lock(pendingMutex_);
    pending_.reset();
}

// Called straight from the source's callback, so it touches only the slot and the queue. If three
// frames arrive before the queue runs, the first posts a task, the others replace the frame, and
// the task takes the third.
void CameraStreamer::frameArrived(const QVideoFrame& frame, std::uint64_t session) {
    bool queued;
    {
        std::scoped_lock lock(pendingMutex_);
        queued = pending_.has_value();
        pending_ = frame;
    }
    if (queued) return;  // the queued item takes the newest frame
    queue_.async([this, session] {
        std::optional<QVideoFrame> frame;
        {
            std::scoped_lock lock(pendingMutex_);
            // Emptying the slot under the lock lets the next arrival post a new task, while
            // encoding runs without holding up the source.
            frame.swap(pending_);
        }
        if (frame && session_ && session == sessionNumber_) sendFrame(*frame);
    });
}

void CameraStreamer::sendFrame(const QVideoFrame& frame) {
    const auto now = options_.clock->now();
    // The first picture skips the rate test, because subtracting the smallest time point from now
    // would overflow.
    if (lastSent_ != Clock::TimePoint::min() && now - lastSent_ < frameInterval(req_.fps)) return;
    if (!reply_) return;
    // A backlog up to the size of the last picture is accepted; before the first picture that size
    // is 0, so any backlog skips the frame.
    if (reply_.pendingBytes() > lastPictureBytes_) return;  // the phone still has a picture waiting
    QImage image = frame.toImage();
    if (image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_ARGB32_Premultiplied &&
        image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    // This points into the pixels of image, which must live until encoding ends.
    const BgrxImage source{image.constBits(), image.width(), image.height(), static_cast<int>(image.bytesPerLine())};
    const int longer = std::max(image.width(), image.height());
    // A requested width of 100 becomes 240, and 4000 becomes 1280.
    const std::int64_t limit = std::clamp<std::int64_t>(req_.maxWidth, 240, 1280);
    auto jpeg = encodeShrinking(image.width(), image.height(), longer, limit, req_.quality,
                                [&](int w, int h, double q) -> std::optional<tetherkit::Bytes> {
                                    const auto scaled = scaler_.scale(source, w, h);
                                    if (!scaled) return std::nullopt;
                                    return encoder_.encode(scaled->pixels, scaled->width, scaled->height,
                                                           scaled->stride, JpegEncoder::Layout::bgra, q);
                                });
    if (!jpeg) return;
    // The time was taken before encoding, so encoding time does not lengthen the interval; skipped
    // or failed frames leave it unchanged.
    lastSent_ = now;
    lastPictureBytes_ = jpeg->jpeg.size();
    message::CameraFrame m;
    m.value = std::move(jpeg->jpeg);
    m.width = jpeg->width;
    m.height = jpeg->height;
    reply_(m);
    // A single-picture request closes the camera only here, so skipped frames keep it open until
    // one is sent.
    if (req_.mode == ScreenRequest::Mode::once) stop();
}

// The notice goes to the reply that opened the session, not to reply_, which may have changed
// since. A late error from an earlier session is still reported but does not close the current
// one.
void CameraStreamer::reportError(const QString& text, const Reply& reply, std::uint64_t session) {
    tetherkit::log("PocketSteer camera error: " + (text.isEmpty() ? std::string("(none)") : text.toStdString()),
                   tetherkit::LogLevel::error);
    notice(reply, screentexts::cameraRuntimeError);
    // The failed session is closed, so the next request opens the camera anew.
    if (session_ && session == sessionNumber_) stop();
}

}  // namespace brindlecue
