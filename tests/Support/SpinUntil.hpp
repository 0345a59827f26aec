#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace brindlecue::testing {

/// Runs the GUI thread's events until `done` holds; false after 20 s of real time, a bound that
/// only guards against a hang.
template <class Done>
bool spinUntil(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace brindlecue::testing
