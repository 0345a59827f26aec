#pragma once

#include <QObject>

#include "BrindleCue/Platform/MainQueue.hpp"
#include "BrindleCue/Platform/MainThread.hpp"

namespace brindlecue {

/// The GUI thread's event loop. Work queued after `context` is destroyed is dropped.
class QtMainQueue final : public MainQueue {
public:
    /// `context` lives on the GUI thread; null uses the application object. Made on the GUI thread.
    explicit QtMainQueue(QObject* context = nullptr);
    void async(std::function<void()> work) override;
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
    MainReceiver<QObject> context_;
};

}  // namespace brindlecue
