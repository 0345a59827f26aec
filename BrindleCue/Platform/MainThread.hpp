#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace brindlecue {

/// Queues `work` to the GUI thread and returns at once; any thread. Never blocks the caller.
/// The work travels through the application object, which outlives every other object of the
/// GUI thread.
inline void onMain(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

/// How any thread hands work to an object of the GUI thread: the one way a worker's result
/// reaches a receiver there. Made on the GUI thread, then copied and used on any thread.
///
/// Other threads never look at the receiver: a `QPointer` read on a worker can say "alive" an
/// instant before the GUI thread frees the object, and posting to it then writes to freed
/// memory. So the work travels through the application object, and the receiver is checked
/// there, on the GUI thread, which is the only thread that destroys it. Work for a receiver
/// that is gone is dropped unrun.
template <class T>
class MainReceiver {
public:
    /// No receiver: work is dropped.
    MainReceiver() = default;
    /// GUI thread. Implicit: it stands for the receiver wherever one is handed on.
    MainReceiver(T* receiver) : receiver_(receiver) {}

    /// Any thread: runs `work` with the receiver on the GUI thread, if it still exists then.
    void post(std::function<void(T&)> work) const {
        // Copying the guard on this thread only counts a reference on its shared block, which
        // outlives the receiver; it is read on the GUI thread alone.
        onMain([receiver = receiver_, work = std::move(work)] {
            if (T* alive = receiver.data()) work(*alive);
        });
    }

    /// GUI thread only, for work already running there (inside `onMain`) that must act at
    /// once: the receiver, or null once it is gone.
    T* get() const {
        Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
        return receiver_.data();
    }

private:
    QPointer<T> receiver_;
};

/// Work handed from busy threads to a receiver on the GUI thread, taken there in batches: the
/// first item given while none is waiting posts one event, and that event runs, in order,
/// every item given before it runs. Under load the GUI thread is woken once per batch instead of
/// once per item. `post` may be called from any thread and never blocks on the GUI thread. Once
/// the receiver is destroyed, no item runs any more: those given are kept, unrun, until the batch
/// itself goes (its poster stops with the receiver, so they are few). An item must not destroy
/// the receiver: the items after it in the batch run with it.
template <class T>
class MainBatch {
public:
    /// GUI thread.
    explicit MainBatch(T* receiver) : receiver_(receiver), shared_(std::make_shared<Shared>()) {}

    void post(std::function<void(T&)> work) const {
        bool wake = false;
        {
            std::scoped_lock lock(shared_->lock);
            shared_->items.push_back(std::move(work));
            wake = !std::exchange(shared_->posted, true);
        }
        if (!wake) return;
        receiver_.post([shared = shared_](T& receiver) {
            std::vector<std::function<void(T&)>> items;
            {
                std::scoped_lock lock(shared->lock);
                items.swap(shared->items);
                shared->posted = false;
            }
            for (auto& item : items) item(receiver);
        });
    }

private:
    struct Shared {
        std::mutex lock;
        std::vector<std::function<void(T&)>> items;
        bool posted = false;
    };
    MainReceiver<T> receiver_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace brindlecue
