#include "BrindleCue/Platform/Linux/QtMainQueue.hpp"

#include <QCoreApplication>
#include <QTimer>

namespace brindlecue {

QtMainQueue::QtMainQueue(QObject* context) : context_(context ? context : QCoreApplication::instance()) {}

void QtMainQueue::async(std::function<void()> work) {
    context_.post([work = std::move(work)](QObject&) { work(); });
}

void QtMainQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    // Timers belong to the GUI thread: hop there first, then start it.
    context_.post([delay, work = std::move(work)](QObject& context) { QTimer::singleShot(delay, &context, work); });
}

}  // namespace brindlecue
