#include "BrindleCue/Platform/Linux/QtMainQueue.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace brindlecue {

QtMainQueue::QtMainQueue(QObject* context) : context_(context ? context : QCoreApplication::instance()) {}

void QtMainQueue::async(std::function<void()> work) {
    QObject* context = context_.data();
    if (!context) return;
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void QtMainQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    // Timers belong to the GUI thread: hop there first, then start it.
    async([context = context_, delay, work = std::move(work)]() mutable {
        if (context) QTimer::singleShot(delay, context.data(), std::move(work));
    });
}

}  // namespace brindlecue
