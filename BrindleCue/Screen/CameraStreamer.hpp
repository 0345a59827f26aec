#pragma once

#include <QVideoFrame>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "BrindleCue/Host/HostComponents.hpp"
#include "BrindleCue/Screen/BgrxScaler.hpp"
#include "BrindleCue/Screen/CameraSource.hpp"
#include "BrindleCue/Screen/JpegEncoder.hpp"
#include "TetherKit/Link/Reply.hpp"
#include "TetherKit/Protocol/ScreenRequest.hpp"
#include "TetherKit/Support/Clock.hpp"
#include "TetherKit/Support/DedicatedThread.hpp"
#include "TetherKit/Support/SerialQueue.hpp"

namespace brindlecue {

/// Sends pictures of the computer's camera to the phone as `cameraFrame` messages: `start` keeps
/// them coming at the request's rate (at most 15 a second, at least 1 s apart at rates of 1 or
/// less), `once` sends one and closes the camera, `stop` closes it. The camera closes itself
/// 20 to 23 seconds after the last request. All state lives on the serial queue
/// "pocketsteer.camera" (a thread of its own); only `lastRequest` is read elsewhere.
///
/// Beyond the bare stream: a runtime error closes the session (the next request opens the camera
/// anew), a new session never starts over a running one, every picture stays under the picture
/// cap (three shrinking attempts), and a frame is skipped while the phone still has a picture
/// waiting.
class CameraStreamer final : public CameraStreaming {
public:
    struct Options {
        std::shared_ptr<CameraSource> source;          // default: Qt Multimedia
        std::shared_ptr<CameraAuthorizer> authorizer;  // default: always authorised
        const tetherkit::Clock* clock = &tetherkit::Clock::steady();
        tetherkit::Clock::Duration watchdogInterval = tetherkit::seconds(3);
        tetherkit::Clock::Duration idleLimit = tetherkit::seconds(20);
    };

    CameraStreamer();
    explicit CameraStreamer(Options options);
    ~CameraStreamer() override;
    CameraStreamer(const CameraStreamer&) = delete;
    CameraStreamer& operator=(const CameraStreamer&) = delete;

    /// Queues the request and returns at once.
    void handle(const tetherkit::ScreenRequest& request, tetherkit::Reply reply) override;

    /// Whether a camera session is open (asked on the queue).
    bool sessionOpen();

    /// The interval between pictures at `fps`.
    static tetherkit::Clock::Duration frameInterval(double fps);

    const tetherkit::SerialQueue& queue() const { return queue_; }

private:
    void apply(const tetherkit::ScreenRequest& request, tetherkit::Reply reply);
    void start(const tetherkit::Reply& reply);
    void stop();
    void frameArrived(const QVideoFrame& frame, std::uint64_t session);
    void sendFrame(const QVideoFrame& frame);
    void reportError(const QString& text, const tetherkit::Reply& reply, std::uint64_t session);
    void scheduleWatchdog(std::uint64_t watchdog);

    Options options_;

    // Queue only.
    bool session_ = false;
    std::uint64_t sessionNumber_ = 0;
    tetherkit::Reply reply_;
    tetherkit::ScreenRequest req_{tetherkit::ScreenRequest::Mode::stop, 1280, 0.6, 3.0, std::nullopt};
    tetherkit::Clock::TimePoint lastSent_ = tetherkit::Clock::TimePoint::min();
    std::uint64_t watchdog_ = 0;
    std::size_t lastPictureBytes_ = 0;
    BgrxScaler scaler_;
    JpegEncoder encoder_;

    std::atomic<tetherkit::Clock::Duration::rep> lastRequest_;

    // The newest frame not yet taken by the queue; older ones are replaced.
    std::mutex pendingMutex_;
    std::optional<QVideoFrame> pending_;

    std::unique_ptr<tetherkit::DedicatedThread> thread_;
    const tetherkit::SerialQueue& queue_;  // owned by the thread
};

}  // namespace brindlecue
