#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace brindlecue {

/// Queues `work` to the GUI thread and returns at once. Never blocks the caller.
inline void onMain(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

/// Queues `work` to the GUI thread with `context` as its owner: if `context` is destroyed
/// before the work runs, the work is dropped (a weak hold on the receiver).
inline void onMain(QObject* context, std::function<void()> work) {
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

/// Work queued to the GUI thread from busy threads, taken there in batches: the first item
/// queued while none is waiting posts one event, and that event runs, in order, every item
/// queued before it runs. Under load the GUI thread is woken once per batch instead of once
/// per item. `post` may be called from any thread and never blocks on the GUI thread; the
/// items are dropped unrun if `context` is destroyed first.
class MainBatch {
public:
    explicit MainBatch(QObject* context) : context_(context), shared_(std::make_shared<Shared>()) {}

    void post(std::function<void()> work) const {
        QObject* context = context_.data();
        if (!context) return;
        bool wake = false;
        {
            std::scoped_lock lock(shared_->lock);
            shared_->items.push_back(std::move(work));
            wake = !std::exchange(shared_->posted, true);
        }
        if (!wake) return;
        onMain(context, [shared = shared_] {
            std::vector<std::function<void()>> items;
            {
                std::scoped_lock lock(shared->lock);
                items.swap(shared->items);
                shared->posted = false;
            }
            for (auto& item : items) item();
        });
    }

private:
    struct Shared {
        std::mutex lock;
        std::vector<std::function<void()>> items;
        bool posted = false;
    };
    QPointer<QObject> context_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace brindlecue
