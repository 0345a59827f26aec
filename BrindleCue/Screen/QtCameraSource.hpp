#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "BrindleCue/Screen/CameraSource.hpp"

namespace brindlecue {

/// The camera through Qt Multimedia. The camera objects live on the GUI thread: `open` hands the
/// work to it and waits for the answer (the GUI thread never waits for the caller), `close`
/// hands the teardown over without waiting. No device gives `noDevice` before any camera object
/// exists (the backend would otherwise start a test pattern).
class QtCameraSource final : public CameraSource {
public:
    QtCameraSource();
    ~QtCameraSource() override;

    OpenResult open(Callbacks callbacks) override;
    void close() override;
    QString deviceName() const override;

    /// Camera objects made by this process, for the check that none is made without a device.
    static int camerasMade();

private:
    struct Objects;
    mutable std::mutex mutex_;
    std::shared_ptr<Objects> objects_;
    QString name_;
};

}  // namespace brindlecue
