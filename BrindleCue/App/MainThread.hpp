#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <functional>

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

}  // namespace brindlecue
