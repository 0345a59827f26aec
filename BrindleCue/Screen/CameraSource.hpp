#pragma once

#include <QString>
#include <QVideoFrame>

#include <functional>

namespace brindlecue {

/// The computer's camera as the camera streamer sees it: opened and started in one step,
/// delivering frames and runtime errors through callbacks from any thread, closed without
/// waiting. The application uses `QtCameraSource`; tests use a fake.
class CameraSource {
public:
    enum class OpenResult { opened, noDevice, cannotOpen };

    struct Callbacks {
        std::function<void(const QVideoFrame&)> frame;
        std::function<void(const QString&)> error;
    };

    virtual ~CameraSource() = default;

    /// Opens the default camera (else the first) and starts it. Blocks the calling thread,
    /// never the GUI thread's caller.
    virtual OpenResult open(Callbacks callbacks) = 0;
    /// Stops and releases the camera opened last; its callbacks are not called afterwards.
    virtual void close() = 0;
    /// The name of the camera opened last.
    virtual QString deviceName() const = 0;
};

/// Whether the camera may be used, and the system's question to the user where there is one.
class CameraAuthorizer {
public:
    enum class Status { notDetermined, restricted, denied, authorized };
    virtual ~CameraAuthorizer() = default;
    virtual Status status() = 0;
    /// Asks the user; `answer` (granted) may run on any thread.
    virtual void request(std::function<void(bool)> answer) = 0;
};

/// Linux has no camera permission: access follows the device files' rights.
class OpenCameraAuthorizer final : public CameraAuthorizer {
public:
    Status status() override { return Status::authorized; }
    void request(std::function<void(bool)> answer) override { answer(true); }
};

}  // namespace brindlecue
