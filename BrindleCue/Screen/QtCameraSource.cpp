/*
 * Opens a camera on the GUI thread on behalf of a caller that waits for the outcome, and passes
 * its frames and errors to callbacks. The camera, sink and session travel together in one shared
 * block, which open() stores under the mutex and close() takes out again. Closing marks the block
 * first and queues the teardown after, so frames that arrive in between are dropped.
 */
#include "BrindleCue/Screen/QtCameraSource.hpp"

#include <QCamera>
#include <QCameraDevice>
#include <QCoreApplication>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoSink>

#include <cstdlib>
#include <future>
#include <limits>

#include "BrindleCue/Platform/MainThread.hpp"

namespace brindlecue {
namespace {

// Atomic because the count rises on the GUI thread and may be read from another.
std::atomic<int> madeCount{0};

// The format nearest 640 × 480 among those at 30 frames a second or less.
std::optional<QCameraFormat> chooseFormat(const QList<QCameraFormat>& formats) {
    std::optional<QCameraFormat> best;
    long long bestDistance = std::numeric_limits<long long>::max();
    for (const auto& f : formats) {
        // The lowest rate of a format decides, so one that ranges from 15 to 60 passes.
        if (f.minFrameRate() > 30.0f) continue;
        const auto size = f.resolution();
        // Nearness is measured in pixel count, not in sides: 320 × 240 is 230,400 pixels away and
        // beats 1280 × 720, which is 614,400 away. On a tie the earlier format stays.
        const long long distance = std::llabs(static_cast<long long>(size.width()) * size.height() - 640LL * 480);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = f;
        }
    }
    // When every format is faster than 30, the first listed is taken, so none is returned just for
    // an empty list.
    if (!best && !formats.isEmpty()) best = formats.first();
    return best;
}

}  // namespace

// The flag is atomic because close() sets it on the caller's thread while the handlers read it on
// theirs. Members are destroyed in reverse order, so the session goes before the sink and camera
// it points to.
struct QtCameraSource::Objects {
    std::unique_ptr<QCamera> camera;
    std::unique_ptr<QVideoSink> sink;
    std::unique_ptr<QMediaCaptureSession> session;
    std::atomic<bool> closed{false};
};

QtCameraSource::QtCameraSource() = default;

QtCameraSource::~QtCameraSource() { close(); }

int QtCameraSource::camerasMade() { return madeCount.load(); }

CameraSource::OpenResult QtCameraSource::open(Callbacks callbacks) {
    close();
    auto objects = std::make_shared<Objects>();
    std::promise<std::pair<OpenResult, QString>> promise;
    auto answer = promise.get_future();
    // The promise is captured by reference, which holds because open() stays in this call until
    // the answer arrives. Each path through the task must therefore set a value, or the caller
    // would wait forever.
    onMain([&promise, objects, callbacks] {
        QCameraDevice device = QMediaDevices::defaultVideoInput();
        if (device.isNull()) {
            const auto inputs = QMediaDevices::videoInputs();
            if (inputs.isEmpty()) {
                promise.set_value({OpenResult::noDevice, {}});
                return;
            }
            device = inputs.first();
        }
        objects->camera = std::make_unique<QCamera>(device);
        ++madeCount;
        if (objects->camera->error() != QCamera::NoError) {
            promise.set_value({OpenResult::noDevice, {}});
            return;
        }
        const auto format = chooseFormat(device.videoFormats());
        if (!format) {
            promise.set_value({OpenResult::cannotOpen, {}});
            return;
        }
        objects->camera->setCameraFormat(*format);
        objects->sink = std::make_unique<QVideoSink>();
        objects->session = std::make_unique<QMediaCaptureSession>();
        objects->session->setCamera(objects->camera.get());
        objects->session->setVideoSink(objects->sink.get());
        // The handlers hold a weak reference: the block owns the sink and camera, which own these
        // connections, so a strong one would keep the camera alive in a cycle.
        std::weak_ptr<Objects> weak = objects;
        QObject::connect(objects->sink.get(), &QVideoSink::videoFrameChanged, objects->sink.get(),
                         [weak, frame = callbacks.frame](const QVideoFrame& f) {
                             auto alive = weak.lock();
                             if (alive && !alive->closed && f.isValid() && frame) frame(f);
                         });
        QObject::connect(objects->camera.get(), &QCamera::errorOccurred, objects->camera.get(),
                         [weak, error = callbacks.error](QCamera::Error, const QString& text) {
                             auto alive = weak.lock();
                             if (alive && !alive->closed && error) error(text);
                         });
        objects->camera->start();
        // Answered right after the start; a failure reported later comes through the error
        // callback.
        promise.set_value({OpenResult::opened, device.description()});
    });
    auto [result, name] = answer.get();
    // The mutex is taken after the wait, so deviceName() and close() are not held up while the
    // camera opens.
    std::scoped_lock lock(mutex_);
    if (result == OpenResult::opened) {
        objects_ = objects;
        name_ = name;
    } else if (objects->camera) {
        // Released on the GUI thread, where it was made.
        onMain([objects] { objects->camera.reset(); });
    }
    return result;
}

void QtCameraSource::close() {
    std::shared_ptr<Objects> objects;
    {
        std::scoped_lock lock(mutex_);
        // Taking the block out under the lock lets just one of several concurrent calls do the
        // teardown.
        objects = std::move(objects_);
        objects_.reset();
    }
    if (!objects) return;
    objects->closed = true;
    if (QCoreApplication::instance())
        onMain([objects] {
            if (objects->camera) objects->camera->stop();
            objects->session.reset();
            objects->sink.reset();
            objects->camera.reset();
        });
}

QString QtCameraSource::deviceName() const {
    std::scoped_lock lock(mutex_);
    // The name of the last camera opened, which stays after close() and after a failed open().
    return name_;
}

}  // namespace brindlecue
