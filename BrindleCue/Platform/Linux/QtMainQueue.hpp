#pragma once

#include <QObject>
#include <QPointer>

#include "BrindleCue/Platform/MainQueue.hpp"

namespace brindlecue {

/// The GUI thread's event loop. Work queued after `context` is destroyed is dropped.
class QtMainQueue final : public MainQueue {
public:
    /// `context` lives on the GUI thread; null uses the application object.
    explicit QtMainQueue(QObject* context = nullptr);
    void async(std::function<void()> work) override;
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
    QPointer<QObject> context_;
};

}  // namespace brindlecue
